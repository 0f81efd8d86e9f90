// HTTP GET over libcurl (curl_library.hpp) for the native commands: a fresh client per request, the
// program's user agent, redirects followed, and no time limit of our own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

inline constexpr std::string_view kUserAgent = "Morvalen/1.0";

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string_view reason_phrase(long status);

struct HttpResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    bool success() const { return status >= 200 && status <= 299; }
};

enum class HttpOutcome {
    completed,    // the whole body arrived
    send_failed,  // no response at all (DNS, connect, TLS, ...); `error` says why
    body_failed,  // the response started but its body broke off; `error` says why
    stopped,      // a callback asked to stop
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::completed;
    HttpResponseHead head;
    std::string error;
};

struct HttpCallbacks {
    // Called once, when the final response's headers are complete. Return false to stop.
    std::function<bool(const HttpResponseHead&)> on_head;
    // Called for each piece of the body as it arrives. Return false to stop.
    std::function<bool(std::string_view chunk)> on_chunk;
};

// Blocks the calling thread until the transfer ends. Safe to call from several threads at once.
HttpResult http_get(const std::string& url, const HttpCallbacks& callbacks);

}  // namespace morvalen
