// A small HTTP/1.1 server on 127.0.0.1 for tests: each route answers with raw bytes, so tests can
// send well-formed answers as well as broken ones (a body cut short, a connection dropped).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvalen::testing {

class LoopbackHttpServer {
  public:
    // Writes the raw answer for a request path (query included) to the connection; return
    // without writing to drop the connection.
    using Route = std::function<void(int socket)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void route(const std::string& path_and_query, Route answer);
    // A complete answer with Content-Length.
    void serve(const std::string& path_and_query, int status, std::string body,
               std::string content_type = "application/octet-stream");

    std::string url(const std::string& path_and_query) const;
    // Header blocks of the requests received so far.
    std::vector<std::string> requests() const;

    static void write_all(int socket, const std::string& bytes);

  private:
    void accept_loop();
    void answer(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace morvalen::testing
