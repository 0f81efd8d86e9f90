/*
 * Listens on a loopback port with one background thread and answers each connection on a detached
 * thread of its own, using a table of handlers keyed by request target. Test threads and answering
 * threads share routes_ and requests_, both guarded by mutex_. Routes can be added or replaced
 * while the server runs.
 */
#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace morvalen::testing {

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() reads it back below, before the
    // thread starts.
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Set before shutdown(), so that when the blocked accept() fails the loop sees the flag and
    // ends, letting join() return.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
}

void LoopbackHttpServer::route(const std::string& path, Route answer) {
    const std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
}

void LoopbackHttpServer::serve(const std::string& path, int status, std::string body,
                               std::string content_type) {
    route(path, [status, body = std::move(body), content_type](int s) {
        write_all(s, "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Type: " +
                         content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body);
    });
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::write_all(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would kill the test process.
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

void LoopbackHttpServer::accept_loop() {
    while (!stopping_) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        std::thread([this, client] { answer(client); }).detach();
    }
}

void LoopbackHttpServer::answer(int client) {
    std::string head;
    char buffer[4096];
    // Searches the whole head each time, as the blank line may be split across two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /a?x=1 HTTP/1.1" has spaces at 3 and 10, giving the 6 characters "/a?x=1". With fewer
    // than two spaces the path is empty.
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    const std::string path = sp1 == std::string::npos || sp2 == std::string::npos
                                 ? ""
                                 : head.substr(sp1 + 1, sp2 - sp1 - 1);
    // Copied under the lock but called after its release, so a slow handler holds up no other
    // request and may itself call route() or requests().
    Route route;
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(head);
        if (const auto it = routes_.find(path); it != routes_.end())
            route = it->second;
    }
    if (route) {
        route(client);
    } else {
        write_all(client,
                  "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

}  // namespace morvalen::testing
