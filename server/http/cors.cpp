/*
 * Keeps the set of origins that may call the server and answers preflights from it. Start-up calls
 * fill the set and extend the header list; after that is_allowed() compares a request's origin
 * with the stored strings exactly, scheme and port included. Preflight answers differ by origin,
 * so they carry Vary.
 */
#include "http/cors.hpp"

#include <fmt/format.h>

namespace morvalen::http {

CorsPolicy::CorsPolicy() : allowed_headers_("signature, Content-Type") {
    origins_.emplace("morvalen://app");
}

void CorsPolicy::allow_development_origins() {
    origins_.emplace("http://localhost:5173");
    origins_.emplace("http://127.0.0.1:5173");
}

void CorsPolicy::allow_origin(std::string origin) {
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    origins_.emplace(std::move(origin));
}

void CorsPolicy::allow_served_origin(std::string_view host, unsigned port) {
    const std::string suffix = fmt::format(":{}", port);
    const bool ipv6 = host.find(':') != std::string_view::npos;
    const std::string shown = ipv6 ? fmt::format("[{}]", host) : std::string(host);
    origins_.emplace("http://" + shown + suffix);
    // Loopback and wildcard hosts can be reached under all three loopback names; the set swallows
    // the repeat.
    if (host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "0.0.0.0" ||
        host == "::") {
        origins_.emplace("http://127.0.0.1" + suffix);
        origins_.emplace("http://localhost" + suffix);
        origins_.emplace("http://[::1]" + suffix);
    }
}

void CorsPolicy::allow_header(std::string header) {
    allowed_headers_ += ", ";
    allowed_headers_ += header;
}

bool CorsPolicy::is_allowed(std::string_view origin) const {
    return origins_.contains(origin);
}

StringResponse CorsPolicy::preflight(const Request& request) const {
    const auto origin = request[bhttp::field::origin];
    StringResponse response;
    response.version(request.version());
    response.set(bhttp::field::vary, "Origin");
    if (origin.empty() || !is_allowed(origin)) {
        response.result(bhttp::status::forbidden);
        response.prepare_payload();
        return response;
    }
    // A 204 carries no body, so no payload is prepared.
    response.result(bhttp::status::no_content);
    response.set(bhttp::field::access_control_allow_origin, origin);
    response.set(bhttp::field::access_control_allow_methods,
                 "GET, HEAD, POST, PUT, DELETE, OPTIONS");
    response.set(bhttp::field::access_control_allow_headers, allowed_headers_);
    response.set(bhttp::field::access_control_max_age, "600");
    return response;
}

}  // namespace morvalen::http
