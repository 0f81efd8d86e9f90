#pragma once
// Building JSON and plain responses.

#include <nlohmann/json.hpp>
#include <string_view>

#include "http/types.hpp"

namespace morvalen::http {

StringResponse json_response(const Request& request, bhttp::status status,
                             const nlohmann::json& body);
StringResponse text_response(const Request& request, bhttp::status status, std::string_view text);

// The value of `name` in a query string ("a=1&b=2"), percent-decoded; empty when absent.
std::string query_parameter(std::string_view query, std::string_view name);
std::string percent_decode(std::string_view text);

}  // namespace morvalen::http
