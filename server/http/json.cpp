/*
 * Builds complete string responses that take their HTTP version from the request and nothing else.
 * Content-Length is set last, from the finished body. JSON answers also forbid caching; text
 * answers leave that to the caller.
 */
#include "http/json.hpp"

namespace morvalen::http {

StringResponse json_response(const Request& request, bhttp::status status,
                             const nlohmann::json& body) {
    StringResponse response{status, request.version()};
    response.set(bhttp::field::content_type, "application/json; charset=utf-8");
    response.set(bhttp::field::cache_control, "no-store");
    // Replace rather than throw on invalid UTF-8 that slipped into a value.
    response.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    response.prepare_payload();
    return response;
}

StringResponse text_response(const Request& request, bhttp::status status, std::string_view text) {
    StringResponse response{status, request.version()};
    response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(text);
    response.prepare_payload();
    return response;
}

}  // namespace morvalen::http
