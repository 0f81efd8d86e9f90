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

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string query_parameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string()
                                                : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace morvalen::http
