#pragma once
// The request/response vocabulary shared by every HTTP handler of the server.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace morvalen::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

using Request = bhttp::request<bhttp::string_body>;
using StringResponse = bhttp::response<bhttp::string_body>;
// For files that should be streamed from disk rather than read into memory (media, static files).
using FileResponse = bhttp::response<bhttp::file_body>;
using Response = std::variant<StringResponse, FileResponse>;

// What a handler learns about the request besides the request itself.
struct RequestContext {
    std::string_view line_id;  // the service line (listener) that received it
    boost::asio::ip::address client_address;
    const Request& request;
    std::string_view path;   // target without the query string, percent-encoding kept
    std::string_view query;  // after '?', empty when there is none
};

// Handlers run on the worker pool, never on the connection threads, so they may block on the store,
// hash passwords or send mail. They answer every failure with a response; an exception escaping a
// handler is logged and answered with a bare 500.
using Handler = std::function<Response(const RequestContext&)>;
// A handler that waits for work done elsewhere (a password hash on its own threads) without
// holding a worker thread: it starts on the worker pool, and each co_await lets the thread go.
using AsyncHandler = std::function<boost::asio::awaitable<Response>(const RequestContext&)>;

// A route that receives large bodies (uploads) decides from the header alone whether it takes the
// body at all, so a refused client never makes the server hold or read what it sends. The sink then
// gets the body piece by piece as it arrives; nothing holds the whole body in memory.
class BodySink {
  public:
    virtual ~BodySink() = default;
    // On the connection's strand, for each piece in order; must not block for long.
    virtual void write(std::span<const char> piece) = 0;
    // On the worker pool once the whole body arrived; `request` has the header and an empty body.
    virtual Response finish(const RequestContext& request) = 0;
};
// Either a refusal, answered before a byte of the body is read, or the sink that takes the body.
struct Admission {
    std::optional<StringResponse> refusal;
    std::unique_ptr<BodySink> sink;
};
// Runs on the worker pool with the header only (the request's body is empty).
using BodyHandler = std::function<Admission(const RequestContext&)>;

// Held as long as a connection is open; releasing it frees the connection's place under the
// server's connection limits (see ServerOptions).
using ConnectionSlot = std::shared_ptr<void>;

// A connection whose request asked for a protocol upgrade (WebSocket) and matched an upgrade
// route. The receiving module owns the stream from then on; the HTTP layer forgets it. The stream
// has no timeout set when it is handed over.
struct Upgrade {
    std::string line_id;
    boost::asio::ip::tcp::endpoint client;
    Request request;
    beast::tcp_stream stream;
    ConnectionSlot slot;  // keep it for as long as the connection is open
};
// Called on the connection's strand; must not block (start asynchronous work and return).
using UpgradeHandler = std::function<void(Upgrade&&)>;

inline constexpr std::size_t kDefaultBodyLimit = 64 * 1024;

}  // namespace morvalen::http
