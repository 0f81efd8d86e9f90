#pragma once
// Percent-encoding as requests carry it in paths and header values. (Query strings are
// form-encoded, "+" meaning a space: read them with boost::urls::params_view, whose default does.)

#include <string>
#include <string_view>

namespace morvalen::http {

// Decodes every "%XX" escape of a path or header value. "+" stays a plus: only form-encoded query
// strings spell a space that way. Text with a malformed escape (a "%" not followed by two hex
// digits) comes back as it is. The result is raw bytes and may not be valid UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace morvalen::http
