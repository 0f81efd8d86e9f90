#pragma once
// The checks a request's header passes before any route sees it, apart from the connection that
// read it (the fuzz targets drive them with made-up requests).

#include <string>
#include <string_view>
#include <utility>

#include "http/types.hpp"

namespace morvalen::http {

// Exactly one Transfer-Encoding, naming only "chunked", and then no Content-Length. Anything else
// lets a proxy in front and this server disagree on where the body ends.
bool acceptable_framing(const bhttp::request_header<>& header);
// An origin-form target: a path starting with "/" (absolute and authority forms are refused).
bool acceptable_target(std::string_view target);
// The path and the query (without "?") of a target.
std::pair<std::string, std::string> split_target(std::string_view target);

}  // namespace morvalen::http
