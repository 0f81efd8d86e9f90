/*
 * Offers two helpers that need the request just for its HTTP version and return a response with
 * Content-Length already set.
 */
#pragma once
// Building JSON and plain responses.

#include <nlohmann/json.hpp>
#include <string_view>

#include "http/types.hpp"

namespace morvalen::http {

StringResponse json_response(const Request& request, bhttp::status status,
                             const nlohmann::json& body);
StringResponse text_response(const Request& request, bhttp::status status, std::string_view text);

}  // namespace morvalen::http
