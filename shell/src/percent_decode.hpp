// Percent-decoding of request paths and file URIs.
#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// Decodes every valid "%XX" escape; other characters, "+" and malformed escapes stay as they are.
// The result is raw bytes and may not be valid UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace morvalen
