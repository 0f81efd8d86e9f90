#include "http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>

namespace morvalen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

nlohmann::json HttpResult::json() const {
    return nlohmann::json::parse(body, nullptr, false);
}

std::string HttpResult::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

HttpResult http_request(std::uint16_t port, const HttpRequest& request) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(request.method), request.target,
                                           11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [k, v] : request.headers)
        req.set(k, v);
    req.body() = request.body;
    if (!request.body.empty() || request.method == "POST")
        req.prepare_payload();
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (request.method == "HEAD")
        parser.skip(true);
    // Asynchronous steps under one deadline: a server that never answers fails the test with a
    // timeout instead of hanging it (synchronous reads would wait forever).
    constexpr auto kDeadline = std::chrono::seconds(30);
    beast::error_code failure;
    stream.expires_after(kDeadline);
    stream.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
            if (ec) {
                failure = ec;
                return;
            }
            bhttp::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
                if (wec) {
                    failure = wec;
                    return;
                }
                bhttp::async_read(stream, buffer, parser,
                                  [&](beast::error_code rec, std::size_t) { failure = rec; });
            });
        });
    io.run();
    if (failure)
        throw beast::system_error(failure, "HTTP " + request.method + " " + request.target);
    auto res = parser.release();
    HttpResult result;
    result.status = res.result_int();
    for (const auto& field : res) {
        std::string name(field.name_string());
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        result.headers[name] = std::string(field.value());
    }
    result.body = std::move(res.body());
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return result;
}

HttpResult post_json(std::uint16_t port, const std::string& path, const nlohmann::json& body,
                     const std::string& token) {
    HttpRequest request{"POST", path, {{"Content-Type", "application/json"}}, body.dump()};
    if (!token.empty())
        request.headers["signature"] = token;
    return http_request(port, request);
}

HttpResult get(std::uint16_t port, const std::string& path) {
    return http_request(port, HttpRequest{"GET", path, {}, {}});
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, int timeout_ms) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
    std::string answer;
    std::array<char, 4096> chunk{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    socket.non_blocking(true);
    while (std::chrono::steady_clock::now() < deadline) {
        beast::error_code ec;
        const auto n = socket.read_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (ec)
            break;
        answer.append(chunk.data(), n);
    }
    return answer;
}

}  // namespace morvalen::testing
