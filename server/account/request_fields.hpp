#pragma once
// Strict reading of member API requests: a JSON object whose fields are all known, each of the
// expected type and within its length. Anything else is refused before a handler looks at it.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace morvalen::account {

// A refusal with the message shown to the user. `malformed` marks requests that no correct client
// sends (bad JSON, unknown fields, wrong types); those always keep their 4xx status.
class ApiError : public std::runtime_error {
  public:
    ApiError(http::bhttp::status status, const std::string& message, bool malformed = false)
        : std::runtime_error(message), status_(status), malformed_(malformed) {}
    http::bhttp::status status() const { return status_; }
    bool malformed() const { return malformed_; }

  private:
    http::bhttp::status status_;
    bool malformed_;
};

class RequestFields {
  public:
    // GET requests and empty bodies read as {}. Throws ApiError.
    RequestFields(const http::Request& request, std::initializer_list<std::string_view> allowed);

    // A string field; required unless `optional`. `max_length` counts bytes.
    std::string text(std::string_view name, std::size_t max_length) const;
    std::optional<std::string> optional_text(std::string_view name, std::size_t max_length) const;
    bool boolean(std::string_view name) const;
    bool has(std::string_view name) const;
    // An optional whole number; absent reads as `fallback`.
    std::int64_t optional_integer(std::string_view name, std::int64_t fallback) const;
    // An optional list of strings (absent: empty), each at most `max_length` bytes.
    std::vector<std::string> optional_text_list(std::string_view name, std::size_t max_items,
                                                std::size_t max_length) const;

  private:
    nlohmann::json body_;
};

// `^[^\s@]+@[^\s@]+\.[^\s@]+$`, the rule the interface applies, plus a length limit.
bool is_email(std::string_view text);
// Unicode code points in valid UTF-8 text.
std::size_t code_points(std::string_view text);

}  // namespace morvalen::account
