// Longer than our usual file: one connection's request cycle (header, admission, body, handler,
// answer) is one coroutine class whose steps share the connection's state; split across files it
// would be harder to follow which step may touch the stream when.
#include "http/server.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "http/json.hpp"
#include "http/request_checks.hpp"

namespace morvalen::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The answer to a request whose header could not be read goes out as HTTP/1.1.
constexpr unsigned kHttp11 = 11;
// After refusing a request, what the client still sends is read away for at most this long and
// this much (see write_and_close).
constexpr auto kDrainTime = std::chrono::seconds(2);
// Each drain read takes at most 16 KiB. The total is checked between reads, so it can pass 4 MiB
// by less than one buffer.
constexpr std::size_t kDrainBufferBytes = 16 * 1024;
constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;
// Pause before accepting again after accept failed (out of descriptors and the like).
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// An upload is read and handed on in pieces of this size.
constexpr std::size_t kUploadPieceBytes = 64 * 1024;

// json_response() takes just the version from its request, so an empty one stands in; this also
// works where no request could be parsed.
StringResponse error_response(unsigned version, bhttp::status status, std::string_view message) {
    Request dummy;
    dummy.version(version);
    return json_response(dummy, status, nlohmann::json{{"success", false}, {"message", message}});
}

// What a refused connection is told; written straight to the socket, it needs no session.
constexpr std::string_view kTooManyInTotal =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Connection: close\r\nRetry-After: 5\r\nContent-Length: 83\r\n\r\n"
    "{\"success\":false,\"message\":\"The server has too many open connections; try again.\"}";
constexpr std::string_view kTooManyFromAddress =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Connection: close\r\nRetry-After: 5\r\nContent-Length: 87\r\n\r\n"
    "{\"success\":false,\"message\":\"Too many open connections from your address; close some.\"}";
// A refused client that does not read its answer is dropped after this long.
constexpr auto kRefusalWriteTime = std::chrono::seconds(2);

// Requests with these three methods skip the origin check before routing. A foreign page may send
// a GET, but without an allow header its browser withholds the answer; a GET handler must
// therefore not change data.
bool may_change_data(bhttp::verb method) {
    return method != bhttp::verb::get && method != bhttp::verb::head &&
           method != bhttp::verb::options;
}

}  // namespace

// One listening address. The server holds listeners by unique_ptr, so the raw pointer in each
// accept coroutine stays valid while the list grows.
struct Server::Listener {
    Listen spec;
    tcp::acceptor acceptor;
    Listener(asio::io_context& io, Listen s) : spec(std::move(s)), acceptor(io) {}
};

// One accepted connection. run() drives serve(), which reads a header and passes it to handle();
// that one takes the upgrade, streamed or ordinary path, and its result says whether serve() loops
// for another request. Finished requests go out through answer(), which may keep the connection;
// refusals that can leave input unread go through write_and_close(), which ends it. The session's
// own steps run on its strand, which is what lets them use stream_ and idle_ without a lock, while
// route handlers run on the worker pool.
class Server::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Server& server, tcp::socket socket, tcp::endpoint client, std::string line_id,
            ConnectionSlot slot)
        : server_(server),
          stream_(std::move(socket)),
          line_id_(std::move(line_id)),
          client_(std::move(client)),
          slot_(std::move(slot)) {}

    // Static, with the owner passed by value: the coroutine frame keeps the session alive, since
    // the server's map has just a weak pointer.
    static asio::awaitable<void> run(std::shared_ptr<Session> self) {
        try {
            co_await self->serve();
        } catch (const boost::system::system_error& e) {
            // Peers that vanish, time out or are closed at stop end up here; nothing to report.
            spdlog::trace("http: connection from {} ended: {}", self->client_.address().to_string(),
                          e.code().message());
        } catch (const std::exception& e) {
            spdlog::error("http: connection from {} failed: {}",
                          self->client_.address().to_string(), e.what());
        }
        // Reached after a normal end and after either catch, so a finished session does not stay
        // in the server's map.
        self->server_.forget(self.get());
    }

    // On the session's strand.
    void stop_if_idle() {
        // A connection in the middle of a request is left to finish. The flag is also false once
        // an upgrade has moved the stream away, so a module's socket is not closed here.
        if (!idle_)
            return;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        // Closing ends the pending header read with an error, and serve() returns.
        stream_.socket().close(ec);
    }

    asio::any_io_executor executor() { return stream_.get_executor(); }

  private:
    asio::awaitable<void> serve() {
        // Kept across requests: bytes read past one request belong to the next one on the same
        // connection.
        beast::flat_buffer buffer;
        for (;;) {
            // Stays true until a whole header has arrived, so stop() also cuts off a client that
            // has sent half of one.
            idle_ = true;
            // A stop while the last answer was being written found the connection busy and left it
            // open; this check catches it.
            if (server_.stopping_)
                co_return;
            // One deadline for the wait and the whole header, so sending a header byte by byte
            // does not extend it.
            stream_.expires_after(server_.options_.idle_timeout);
            bhttp::request_parser<bhttp::empty_body> head;
            head.header_limit(static_cast<std::uint32_t>(server_.options_.header_limit));
            // The route decides the body limit once the header is known (see handle()).
            head.body_limit(std::numeric_limits<std::uint64_t>::max());
            beast::error_code ec;
            co_await bhttp::async_read_header(stream_, buffer, head,
                                              asio::redirect_error(asio::use_awaitable, ec));
            idle_ = false;
            // These codes mean that the client left, was too slow or was closed by stop(); the
            // connection ends without an answer.
            if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
                ec == beast::error::timeout || ec == asio::error::connection_reset ||
                ec == asio::error::eof || ec == asio::error::bad_descriptor) {
                co_return;
            }
            if (ec) {
                // 431 for a header past the limit, 400 for one that does not parse.
                const auto status = ec == bhttp::error::header_limit
                                        ? bhttp::status::request_header_fields_too_large
                                        : bhttp::status::bad_request;
                co_await write_and_close(error_response(kHttp11, status, "请求格式错误"));
                co_return;
            }
            const bool keep_going = co_await handle(buffer, head);
            if (!keep_going)
                co_return;
        }
    }

    // Reads the body and answers one request. Returns false when the connection must end.
    asio::awaitable<bool> handle(beast::flat_buffer& buffer,
                                 bhttp::request_parser<bhttp::empty_body>& head) {
        // header, target and path_view look into head, so they must not be used once head has been
        // moved into a body parser below.
        const auto& header = head.get();
        const unsigned version = header.version();
        const std::string_view target = header.target();
        // Refusals made before the body is read also close the connection, because the unread rest
        // would be taken for the next request.
        if (!acceptable_framing(header)) {
            co_await write_and_close(error_response(
                version, bhttp::status::bad_request,
                "Transfer-Encoding must be exactly \"chunked\" and never with Content-Length"));
            co_return false;
        }
        if (!acceptable_target(target)) {
            co_await write_and_close(
                error_response(version, bhttp::status::bad_request, "请求地址无效"));
            co_return false;
        }
        const auto question = target.find('?');
        const std::string_view path_view = target.substr(0, question);
        // Copied because the answer needs it, after head has been moved from.
        const std::string origin(header[bhttp::field::origin]);
        const auto method = header.method();

        // A WebSocket handshake for a module that takes over the connection.
        if (beast::websocket::is_upgrade(header)) {
            // Upgrades have a table of their own; an ordinary route at the same path does not
            // accept a handshake.
            const UpgradeHandler* upgrade = server_.router_.find_upgrade(path_view);
            if (upgrade == nullptr) {
                co_await write_and_close(
                    error_response(version, bhttp::status::not_found, "接口不存在"));
                co_return false;
            }
            // Browsers do not apply CORS to WebSocket handshakes, so a foreign page is stopped
            // here. A client that sends no Origin, as is usual outside a browser, passes.
            if (!origin.empty() && !server_.cors_.is_allowed(origin)) {
                co_await write_and_close(
                    error_response(version, bhttp::status::forbidden, "来源不被允许"));
                co_return false;
            }
            // The module gets a complete message, so the header moves into a string-body parser
            // that is read to its end. A failure here throws and ends in run() without an answer.
            bhttp::request_parser<bhttp::string_body> full{std::move(head)};
            full.body_limit(0);
            stream_.expires_after(server_.options_.body_timeout);
            co_await bhttp::async_read(stream_, buffer, full, asio::use_awaitable);
            // The body deadline would otherwise go on running on the stream that the module
            // receives.
            stream_.expires_never();
            // Bytes already buffered past the header would be lost; a client must wait for the
            // handshake answer before sending frames, so there are none.
            (*upgrade)(
                Upgrade{line_id_, client_, full.release(), std::move(stream_), std::move(slot_)});
            // stream_ and slot_ have been moved into the upgrade; false makes serve() return
            // without touching them again.
            co_return false;
        }

        std::size_t body_limit = kDefaultBodyLimit;
        auto body_timeout = server_.options_.body_timeout;
        std::optional<StringResponse> early;  // an answer decided before the handler
        Router::Lookup lookup;
        // OPTIONS without Access-Control-Request-Method is no preflight and goes to the router
        // like other methods.
        const bool preflight = method == bhttp::verb::options &&
                               !header[bhttp::field::access_control_request_method].empty();
        if (preflight) {
            early = server_.cors_.preflight(Request{header.base()});
        } else if (may_change_data(method) && !origin.empty() &&
                   !server_.cors_.is_allowed(origin)) {
            // Decided before routing, so the handler does not run for a page from a foreign
            // origin. Requests without an Origin are not held up by this check.
            early = error_response(version, bhttp::status::forbidden, "来源不被允许");
        } else {
            // When no route is found, the body limit stays at the default.
            lookup = server_.router_.find(method, path_view);
            if (lookup.outcome == Router::Outcome::found)
                body_limit = lookup.match.max_body;
        }

        // Beast checks a declared length against the limit only while parsing the header, which
        // happened under no limit; so refuse it here, before reading a byte of the body.
        // (A streamed route answers an oversize declaration itself, in its own words.)
        if (!early && lookup.match.body_handler == nullptr && head.content_length() &&
            *head.content_length() > body_limit) {
            // With a limit of 1000 bytes, a declared length of 1001 ends here and 1000 goes on.
            co_await write_and_close(
                error_response(version, bhttp::status::payload_too_large, "请求内容过大"));
            co_return false;
        }
        // A default lookup has a null body_handler, so a set one implies that the route was found.
        if (!early && lookup.match.body_handler != nullptr)
            co_return co_await handle_streamed(buffer, head, lookup, origin);
        bhttp::request_parser<bhttp::string_body> parser{std::move(head)};
        parser.body_limit(early ? std::uint64_t{0} : std::uint64_t{body_limit});
        // Must come before the reads: a client that sent "Expect: 100-continue" may hold its body
        // back until it gets this.
        if (!early && lookup.outcome == Router::Outcome::found)
            co_await send_continue(parser.get());
        beast::error_code ec;
        // A request without a body is done already and skips the loop. The deadline is renewed for
        // each read, so it limits the silence between pieces, not the whole transfer.
        while (!ec && !parser.is_done()) {
            stream_.expires_after(body_timeout);
            co_await bhttp::async_read_some(stream_, buffer, parser,
                                            asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec == bhttp::error::body_limit) {
            // The request was decided before its body was read, so the client gets that answer and
            // not a 413.
            if (early) {
                co_await write_and_close(std::move(*early));
            } else {
                co_await write_and_close(
                    error_response(version, bhttp::status::payload_too_large, "请求内容过大"));
            }
            co_return false;
        }
        if (co_await body_failed(ec, version))
            co_return false;
        Request request = parser.release();
        Response response;
        if (early) {
            response = std::move(*early);
        } else {
            // Split again from the released request, since path_view looked into the moved head.
            // parts lives in this frame, so the references that respond() takes hold until it
            // returns.
            const auto parts = split_target(request.target());
            response = co_await respond(request, lookup, parts.first, parts.second);
        }
        co_return co_await answer(request, std::move(response), origin);
    }

    // An upload: admitted from the header on the worker pool, then its body goes to the route's
    // sink as it arrives, never whole into memory.
    asio::awaitable<bool> handle_streamed(beast::flat_buffer& buffer,
                                          bhttp::request_parser<bhttp::empty_body>& head,
                                          const Router::Lookup& lookup, const std::string& origin) {
        // A copy of the header for the admission step; head itself is moved into the body parser
        // below.
        const Request header_only{head.get().base()};
        const unsigned version = header_only.version();
        const auto target = split_target(header_only.target());
        const std::string& path = target.first;
        const std::string& query = target.second;
        const RequestContext context{line_id_, client_.address(), header_only, path, query};
        const BodyHandler& admit = *lookup.match.body_handler;
        // The lambdas may capture by reference because this coroutine, which owns what they use,
        // stays suspended until the worker is done.
        Admission admission = co_await on_workers<Admission>(
            [&] { return admit(context); },
            [&] {
                Admission failed;
                failed.refusal = error_response(version, bhttp::status::internal_server_error,
                                                "服务器内部错误，请稍后重试");
                return failed;
            });
        // A route that gives neither a refusal nor a sink counts as a refusal with 403.
        if (admission.refusal || !admission.sink) {
            auto refusal = admission.refusal
                               ? std::move(*admission.refusal)
                               : error_response(version, bhttp::status::forbidden, "请求被拒绝");
            // Without the CORS header a browser would hide the reason for the refusal from the
            // page.
            server_.cors_.decorate(refusal, origin);
            co_await write_and_close(std::move(refusal));
            co_return false;
        }
        bhttp::request_parser<bhttp::buffer_body> parser{std::move(head)};
        // Also holds a chunked body, which declares no length, to the route's limit; passing it
        // ends in the 413 from body_failed().
        parser.body_limit(lookup.match.max_body);
        // Sent after admission, so a client that waits for it does not upload a body that was
        // refused from its header.
        co_await send_continue(parser.get());
        std::array<char, kUploadPieceBytes> piece{};
        beast::error_code ec;
        while (!ec && !parser.is_done()) {
            // The parser changes these two as it fills the buffer, so they are set afresh before
            // each read.
            parser.get().body().data = piece.data();
            parser.get().body().size = piece.size();
            stream_.expires_after(server_.options_.body_timeout);
            co_await bhttp::async_read_some(stream_, buffer, parser,
                                            asio::redirect_error(asio::use_awaitable, ec));
            // need_buffer says that the piece is full, not that reading failed; the loop goes on
            // and reuses the buffer.
            if (ec == bhttp::error::need_buffer)
                ec = {};
            // size now holds the room left: 65536 minus 60000 left means 5536 new bytes.
            const std::size_t got = piece.size() - parser.get().body().size;
            // Runs on the connection's strand, not on the pool, and the next read waits for it, so
            // a slow sink slows the upload down. An exception goes to run(), which logs it and
            // ends the connection.
            if (got != 0)
                admission.sink->write(std::span<const char>(piece.data(), got));
        }
        // finish() is not called for a broken upload; the admission, sink included, goes away with
        // this frame.
        if (co_await body_failed(ec, version))
            co_return false;
        // Carries the header alone; the body has already gone to the sink.
        Request request{parser.get().base()};
        auto& sink = *admission.sink;
        Response response = co_await on_workers<Response>(
            [&] {
                return sink.finish(
                    RequestContext{line_id_, client_.address(), request, path, query});
            },
            [&] {
                return Response{error_response(version, bhttp::status::internal_server_error,
                                               "服务器内部错误，请稍后重试")};
            });
        admission.sink.reset();  // releases what the upload held (a temporary file, its place)
        co_return co_await answer(request, std::move(response), origin);
    }

    // Runs `work` on the worker pool and comes back to this connection's strand; an exception is
    // logged and replaced by what `on_error` makes.
    template <class T, class Work, class OnError>
    asio::awaitable<T> on_workers(Work work, OnError on_error) {
        // The inner coroutine runs on a pool thread, and awaiting it resumes this one on its own
        // executor, so code after the call may use stream_ again.
        co_return co_await asio::co_spawn(
            server_.workers_.get_executor(),
            [&]() -> asio::awaitable<T> {
                // The try lies inside the pool's coroutine, so a throwing handler costs one error
                // answer and not the connection.
                try {
                    co_return work();
                } catch (const std::exception& e) {
                    spdlog::error("http: handler failed: {}", e.what());
                }
                co_return on_error();
            },
            asio::use_awaitable);
    }

    // The same for work that is itself a coroutine: it starts on the worker pool and gives its
    // thread back at each co_await.
    template <class T, class Work, class OnError>
    asio::awaitable<T> on_workers_async(Work work, OnError on_error) {
        co_return co_await asio::co_spawn(
            server_.workers_.get_executor(),
            [&]() -> asio::awaitable<T> {
                try {
                    // Awaited inside the try, so an exception after a suspension is caught as well
                    // as one from the first call.
                    co_return co_await work();
                } catch (const std::exception& e) {
                    spdlog::error("http: handler failed: {}", e.what());
                }
                co_return on_error();
            },
            asio::use_awaitable);
    }

    template <class Fields>
    asio::awaitable<void> send_continue(const bhttp::request_header<Fields>& header) {
        if (header[bhttp::field::expect] != "100-continue")
            co_return;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        // Covers just this short write; the read loops set their own deadline afterwards.
        stream_.expires_after(server_.options_.write_timeout);
        co_await asio::async_write(stream_, asio::buffer(kContinue), asio::use_awaitable);
    }

    // After reading a body: true when the connection must end (answered or not).
    asio::awaitable<bool> body_failed(beast::error_code ec, unsigned version) {
        if (!ec)
            co_return false;
        if (ec == bhttp::error::body_limit) {
            co_await write_and_close(
                error_response(version, bhttp::status::payload_too_large, "请求内容过大"));
        } else if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream ||
                   ec == asio::error::eof || ec == asio::error::connection_reset ||
                   ec == asio::error::operation_aborted) {
            // A client that stopped sending or went away gets no answer.
        } else {
            // What remains is input that does not parse, such as a broken chunk size.
            co_await write_and_close(
                error_response(version, bhttp::status::bad_request, "请求格式错误"));
        }
        co_return true;
    }

    // Decorates and writes one answer. Returns false when the connection must end.
    asio::awaitable<bool> answer(const Request& request, Response response,
                                 const std::string& origin) {
        // When the server is stopping, this answer is the last one, and its header tells the
        // client so.
        const bool keep_alive = request.keep_alive() && !server_.stopping_;
        const bool is_head = request.method() == bhttp::verb::head;
        std::visit(
            [&](auto& r) {
                if constexpr (std::is_same_v<std::decay_t<decltype(r)>, StringResponse>) {
                    // Sets Content-Length from the body; a FileResponse keeps the length it came
                    // with.
                    r.prepare_payload();
                }
                server_.cors_.decorate(r, origin);
                r.set(bhttp::field::server, "morvalen-server");
                r.keep_alive(keep_alive);
            },
            response);
        if (is_head) {
            if (auto* file = std::get_if<FileResponse>(&response)) {
                // Takes over the header alone, so the file's contents are not sent while the
                // fields that describe it stay.
                StringResponse head_only{std::move(file->base())};
                response = std::move(head_only);
            } else {
                auto& s = std::get<StringResponse>(response);
                // Read before clear(): HEAD reports the size that GET would send, for example 120
                // with an empty body.
                const auto length = s.body().size();
                s.body().clear();
                s.content_length(length);
            }
        }
        // One deadline for the whole answer, not one for each piece written.
        stream_.expires_after(server_.options_.write_timeout);
        co_await std::visit(
            [&](auto& r) -> asio::awaitable<void> {
                if (is_head) {
                    // Writes the header and stops there, since the length announced for HEAD is
                    // not followed by any bytes.
                    bhttp::response_serializer<typename std::decay_t<decltype(r)>::body_type> sr{r};
                    co_await bhttp::async_write_header(stream_, sr, asio::use_awaitable);
                } else {
                    co_await bhttp::async_write(stream_, r, asio::use_awaitable);
                }
            },
            response);
        // The request was read to its end, so this path does not drain as write_and_close() does.
        if (!keep_alive) {
            close();
            co_return false;
        }
        co_return true;
    }

    // Decides who answers: the route's handler, a 405, a static file or a 404. Streamed routes
    // have left through handle_streamed(), so a found route has a plain or an asynchronous handler
    // here.
    asio::awaitable<Response> respond(const Request& request, const Router::Lookup& lookup,
                                      const std::string& path, const std::string& query) {
        switch (lookup.outcome) {
            case Router::Outcome::found: {
                const RequestContext context{line_id_, client_.address(), request, path, query};
                const auto failed = [&] {
                    return Response{error_response(request.version(),
                                                   bhttp::status::internal_server_error,
                                                   "服务器内部错误，请稍后重试")};
                };
                if (lookup.match.async_handler != nullptr) {
                    const AsyncHandler& handler = *lookup.match.async_handler;
                    co_return co_await on_workers_async<Response>([&] { return handler(context); },
                                                                  failed);
                }
                const Handler& handler = *lookup.match.handler;
                co_return co_await on_workers<Response>([&] { return handler(context); }, failed);
            }
            case Router::Outcome::method_not_allowed: {
                auto r = error_response(request.version(), bhttp::status::method_not_allowed,
                                        "请求方法不被支持");
                // HTTP requires a 405 to name the methods that the path does accept.
                r.set(bhttp::field::allow, lookup.allow);
                co_return r;
            }
            case Router::Outcome::not_found:
                break;
        }
        const auto method = request.method();
        // Reached for unknown paths only: a path with other methods has already returned its 405.
        // When serve() has no file for the path, the 404 below answers.
        if ((method == bhttp::verb::get || method == bhttp::verb::head) && server_.static_files_) {
            if (auto file = server_.static_files_->serve(request, path))
                co_return std::move(*file);
        }
        co_return error_response(request.version(), bhttp::status::not_found, "接口不存在");
    }

    // Sends a last answer while input may still be unread. The order matters: write, end the
    // sending side so that the client sees the answer is complete, then read away the rest.
    asio::awaitable<void> write_and_close(StringResponse response) {
        response.keep_alive(false);
        response.set(bhttp::field::server, "morvalen-server");
        response.prepare_payload();
        stream_.expires_after(server_.options_.write_timeout);
        beast::error_code ec;
        // A failed write is kept in ec and not thrown; it also keeps the drain loop below from
        // starting.
        co_await bhttp::async_write(stream_, response,
                                    asio::redirect_error(asio::use_awaitable, ec));
        close();
        // Read away what the client is still sending (a refused body) for a moment: closing with
        // unread data makes the kernel reset the connection, and the client may lose our answer.
        stream_.expires_after(kDrainTime);
        std::array<char, kDrainBufferBytes> sink{};
        std::size_t drained = 0;
        // Ends at end of stream, another error, the timeout or the byte cap, whichever comes
        // first.
        while (!ec && drained < kMaxDrainBytes) {
            drained += co_await stream_.async_read_some(
                asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    // Ends the sending side alone, so the receiving side can still be drained; the socket itself
    // closes with the session. The error is ignored because the client may be gone already.
    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    // A plain reference, so the server must outlive its sessions and their coroutines.
    Server& server_;
    beast::tcp_stream stream_;
    std::string line_id_;
    tcp::endpoint client_;
    // Gives the connection's place back with the session or, after an upgrade, when its new holder
    // lets it go.
    ConnectionSlot slot_;
    bool idle_ = true;  // waiting for a request header; only touched on the strand
};

// io and workers cannot be copied, so both must outlive the server. limits_ reads the member
// options_ and not the moved-from parameter, which needs options_ to be declared before it in the
// class.
Server::Server(asio::io_context& io, asio::thread_pool& workers, const Router& router,
               const CorsPolicy& cors, std::optional<StaticFiles> static_files,
               ServerOptions options)
    : io_(io),
      workers_(workers),
      router_(router),
      cors_(cors),
      static_files_(std::move(static_files)),
      options_(std::move(options)),
      limits_(options_.max_connections, options_.max_connections_per_address) {}

// Defined here, where Listener is complete, because destroying the unique_ptrs in listeners_ needs
// its full type.
Server::~Server() = default;

// Works in two passes: bind every line, then start accepting. If one address fails, this throws
// before a connection has been accepted on any line.
void Server::start() {
    for (const auto& spec : options_.listens) {
        auto listener = std::make_unique<Listener>(io_, spec);
        try {
            tcp::resolver resolver(io_);
            const auto results =
                resolver.resolve(spec.host, std::to_string(spec.port),
                                 tcp::resolver::passive | tcp::resolver::numeric_service);
            // Takes the first resolved address: a name with both an IPv4 and an IPv6 address
            // listens on one of them.
            const tcp::endpoint endpoint = results.begin()->endpoint();
            listener->acceptor.open(endpoint.protocol());
            // Lets a restarted server bind while old connections on the port still sit in
            // TIME_WAIT.
            listener->acceptor.set_option(asio::socket_base::reuse_address(true));
            listener->acceptor.bind(endpoint);
            listener->acceptor.listen(asio::socket_base::max_listen_connections);
        } catch (const boost::system::system_error& e) {
            throw std::runtime_error("cannot listen on " + spec.host + ":" +
                                     std::to_string(spec.port) + " for line \"" + spec.id +
                                     "\": " + e.code().message());
        }
        listeners_.push_back(std::move(listener));
    }
    for (auto& listener : listeners_) {
        // The port comes from the acceptor, not from the spec: with port 0 the system picks one,
        // and the log shows it.
        spdlog::info("http: line \"{}\" listening on {}:{}", listener->spec.id,
                     listener->acceptor.local_endpoint().address().to_string(),
                     listener->acceptor.local_endpoint().port());
        asio::co_spawn(
            listener->acceptor.get_executor(),
            [this, l = listener.get()]() -> asio::awaitable<void> {
                for (;;) {
                    beast::error_code ec;
                    // Each socket gets a strand of its own, so a session's steps run one after
                    // another even with several threads on io_.
                    tcp::socket socket = co_await l->acceptor.async_accept(
                        asio::make_strand(io_), asio::redirect_error(asio::use_awaitable, ec));
                    // stop() closes the acceptor, which ends this loop; is_open() also catches a
                    // close that came while another error was reported.
                    if (ec == asio::error::operation_aborted || !l->acceptor.is_open())
                        co_return;
                    if (ec) {
                        // Out of descriptors and the like: back off instead of spinning.
                        spdlog::warn("http: accept on line \"{}\" failed: {}", l->spec.id,
                                     ec.message());
                        asio::steady_timer pause(l->acceptor.get_executor(), kAcceptRetryPause);
                        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                        continue;
                    }
                    // Can fail when the client has left since connecting; without its address it
                    // cannot be counted.
                    tcp::endpoint client = socket.remote_endpoint(ec);
                    if (ec)
                        continue;  // gone already
                    // The slot of an admitted client moves on into the session and gives its place
                    // back when its holder goes.
                    auto taken = limits_.take(client.address());
                    if (taken.verdict != ConnectionLimits::Verdict::admitted) {
                        // refuse() does not wait for its write, so the accept loop goes straight
                        // on.
                        refuse(std::move(socket), taken.verdict);
                        continue;
                    }
                    // Small writes go out at once instead of waiting to be merged; a failure costs
                    // speed at most and is ignored.
                    socket.set_option(tcp::no_delay(true), ec);
                    auto session = std::make_shared<Session>(*this, std::move(socket), client,
                                                             l->spec.id, std::move(taken.slot));
                    {
                        // stop() sets stopping_ before it takes this lock, so a new session is
                        // either dropped here or already in the map when stop() collects it.
                        const std::lock_guard lock(sessions_mutex_);
                        if (stopping_)
                            continue;
                        sessions_.emplace(session.get(), session);
                    }
                    // Fetched first because the next call moves session away, and the order in
                    // which arguments are evaluated is not fixed.
                    const auto executor = session->executor();
                    asio::co_spawn(executor, Session::run(std::move(session)), asio::detached);
                }
            },
            asio::detached);
    }
}

// Starts the shutdown and returns without waiting: listeners and idle connections are closed, busy
// ones may send their answer first. stopping_ has to be set before the rest, since sessions and
// accept loops test it.
void Server::stop() {
    stopping_ = true;
    for (auto& listener : listeners_) {
        asio::post(listener->acceptor.get_executor(), [l = listener.get()] {
            beast::error_code ec;
            l->acceptor.close(ec);
        });
    }
    // Strong pointers are gathered under the lock and used after it, so posting does not hold up
    // forget() or an accept loop.
    std::vector<std::shared_ptr<Session>> open;
    {
        const std::lock_guard lock(sessions_mutex_);
        for (auto& [_, weak] : sessions_)
            if (auto s = weak.lock())
                open.push_back(std::move(s));
    }
    // Posted to the session's strand because idle_ belongs to it; the lambda's copy keeps the
    // session alive until it runs.
    for (auto& session : open)
        asio::post(session->executor(), [session] { session->stop_if_idle(); });
}

// Counts running sessions. An upgraded connection leaves the map when its session ends, though its
// slot still counts towards the limits.
std::size_t Server::open_connections() {
    const std::lock_guard lock(sessions_mutex_);
    return sessions_.size();
}

void Server::refuse(tcp::socket socket, ConnectionLimits::Verdict verdict) {
    static std::atomic<unsigned> refused{0};
    // Logs refusals 1, 1001, 2001 and so on, so a flood does not fill the log. The reason named is
    // that of the logged one.
    if (refused++ % 1000 == 0) {
        spdlog::warn(
            "http: refusing connections: {} (see --max-connections and "
            "--max-connections-per-address)",
            verdict == ConnectionLimits::Verdict::too_many_in_total
                ? "too many open in total"
                : "too many open from one address");
    }
    // A view of a constant literal, so the coroutine may go on using it after this call has
    // returned.
    const auto text = verdict == ConnectionLimits::Verdict::too_many_in_total ? kTooManyInTotal
                                                                              : kTooManyFromAddress;
    // Taken before the socket is moved into the lambda.
    auto executor = socket.get_executor();
    asio::co_spawn(
        executor,
        [stream = beast::tcp_stream(std::move(socket)), text]() mutable -> asio::awaitable<void> {
            beast::error_code ec;
            stream.expires_after(kRefusalWriteTime);
            co_await asio::async_write(stream, asio::buffer(text),
                                       asio::redirect_error(asio::use_awaitable, ec));
            stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            stream.socket().close(ec);
        },
        asio::detached);
}

// Uses the pointer as a key and does not follow it. run() calls this while it still owns the
// session, so a new session cannot have the same address yet.
void Server::forget(Session* session) {
    const std::lock_guard lock(sessions_mutex_);
    sessions_.erase(session);
}

// Reports the bound ports, so a caller that asked for port 0 learns the real one. A closed
// acceptor yields a default endpoint instead of an exception.
std::vector<std::pair<std::string, tcp::endpoint>> Server::endpoints() const {
    std::vector<std::pair<std::string, tcp::endpoint>> result;
    for (const auto& l : listeners_) {
        beast::error_code ec;
        result.emplace_back(l->spec.id, l->acceptor.local_endpoint(ec));
    }
    return result;
}

}  // namespace morvalen::http
