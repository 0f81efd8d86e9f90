#pragma once
// A small blocking HTTP/1.1 client for tests: one request per connection unless a Connection is
// kept.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace morvalen::testing {

struct HttpResult {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    nlohmann::json json() const;  // parse error: a JSON null
    std::string header(const std::string& name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::map<std::string, std::string> headers;
    std::string body;
};

// Sends `request` to 127.0.0.1:port and reads the whole answer. Throws on connection errors.
HttpResult http_request(std::uint16_t port, const HttpRequest& request);

// POST a JSON body (Content-Type: application/json), with the "signature" header when not empty.
HttpResult post_json(std::uint16_t port, const std::string& path, const nlohmann::json& body,
                     const std::string& token = "");
HttpResult get(std::uint16_t port, const std::string& path);

// Sends raw bytes and returns what the server answered before closing (or after `timeout_ms`).
std::string raw_exchange(std::uint16_t port, const std::string& bytes, int timeout_ms = 3000);

}  // namespace morvalen::testing
