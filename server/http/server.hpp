#pragma once
// The HTTP side of morvalen-server: one listener per service line, each connection served by a
// coroutine on its own strand of the I/O context.
//
// Threading: connections (reading, writing, timeouts, WebSocket frames of modules that take over a
// connection) run on the I/O context; request handlers run on the worker pool, so a slow handler
// (password hashing, a database write, SMTP) never stalls other connections.
//
// Per request: the header is read first (limit 16 KiB), then the route decides the body limit
// (413 before the body is read when the declared length is too large), Origin is checked (a
// browser request from a foreign origin that could change data is refused with 403), the handler
// runs, CORS headers are added. Every read and write has a time limit, so slow or silent clients
// only hold their own connection. A body may take as long as it needs while bytes keep coming;
// only a pause longer than the body timeout ends it. A request carrying a Transfer-Encoding other
// than exactly "chunked", or one together with a Content-Length, is refused (400): two readings of
// where a body ends are how requests get smuggled past a proxy.
//
// Streamed routes (uploads) are admitted from the header alone on the worker pool; the body is
// read only after that and handed to the route's sink piece by piece.
//
// Connections: at most `max_connections` in total and `max_connections_per_address` from one
// client address (WebSockets included, see ConnectionLimits); a connection past either is answered
// 503 and closed at once, so the accept queue never fills and /health keeps answering others.
//
// Stop: no new connections; idle keep-alive connections close at once; a request under way is
// finished and answered, then its connection closes. Upgraded connections belong to their module.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/connection_limits.hpp"
#include "http/cors.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace morvalen::http {

struct Listen {
    std::string id;
    std::string host;
    std::uint16_t port = 0;  // 0: any free port (tests), see Server::endpoints()
};

struct ServerOptions {
    std::vector<Listen> listens;
    std::chrono::seconds idle_timeout{60};   // waiting for (the rest of) a request header
    std::chrono::seconds body_timeout{30};   // longest pause between two pieces of a body
    std::chrono::seconds write_timeout{60};  // writing one response
    std::size_t header_limit = 16 * 1024;
    std::size_t max_connections = 10000;            // 0: no limit
    std::size_t max_connections_per_address = 256;  // 0: no limit
};

class Server {
  public:
    Server(boost::asio::io_context& io, boost::asio::thread_pool& workers, const Router& router,
           const CorsPolicy& cors, std::optional<StaticFiles> static_files, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds every listener and starts accepting. Throws std::runtime_error naming the line and the
    // address when one cannot be bound (in use, no permission, unknown host).
    void start();
    // Thread-safe; see the header comment for what a stop does.
    void stop();

    // Connections currently open (not counting those handed to a module by an upgrade).
    std::size_t open_connections();

    // Bound addresses by line id, in the order of the options (actual ports when 0 was asked).
    std::vector<std::pair<std::string, boost::asio::ip::tcp::endpoint>> endpoints() const;

    class Session;  // one connection

  private:
    friend class Session;
    struct Listener;
    void forget(Session* session);
    void refuse(boost::asio::ip::tcp::socket socket, ConnectionLimits::Verdict verdict);

    boost::asio::io_context& io_;
    boost::asio::thread_pool& workers_;
    const Router& router_;
    const CorsPolicy& cors_;
    std::optional<StaticFiles> static_files_;
    ServerOptions options_;
    ConnectionLimits limits_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::atomic<bool> stopping_{false};
    std::mutex sessions_mutex_;
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
};

}  // namespace morvalen::http
