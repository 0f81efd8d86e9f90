// UTF-8 helpers for text that arrives as raw bytes (request paths, file system paths).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid prefix, as browsers
// and most runtimes do), leaving valid text byte-for-byte unchanged.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`; nullopt at the end.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

}  // namespace morvalen
