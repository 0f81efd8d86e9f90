/*
 * Checks, repairs, decodes and encodes UTF-8. utf8_lossy and is_valid_utf8 share
 * valid_sequence_length, which judges one sequence at a time. next_code_point does no such
 * checking and relies on valid input.
 */
#include "utf8.hpp"

namespace morvalen {
namespace {

// Length of the valid sequence starting at `i`, or 0 with `invalid_len` set to how many bytes
// form the maximal invalid prefix (at least 1).
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t& invalid_len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    invalid_len = 1;
    if (b0 < 0x80)
        return 1;
    std::size_t need = 0;
    // Only the second byte has special limits: after E0 and F0 they exclude overlong forms, after
    // ED the surrogates, and after F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size())
            return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max)
            return 0;
        // Counts the bytes that fitted so far. For E4 B8 at the end of the text it reaches 2, so
        // the pair becomes one replacement.
        invalid_len = k + 1;
    }
    invalid_len = 1;
    return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Each pass advances by `n` or `invalid`, both at least 1, so the loop ends.
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t invalid = 0;
        const std::size_t n = valid_sequence_length(bytes, i, invalid);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // A truncated but well-begun sequence becomes one replacement, as in the standard.
            i += invalid;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t invalid = 0;
        const std::size_t n = valid_sequence_length(bytes, i, invalid);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
    if (pos >= s.size())
        return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // Keeps the reads below inside `s` when the text ends early.
    if (pos + n > s.size())
        n = s.size() - pos;
    // Takes the payload bits of the lead byte; each further byte adds six. E4 B8 AD goes 0x4,
    // 0x138, 0x4E2D.
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    pos += n;
    return cp;
}

// Expects a Unicode scalar value, as the range is not checked. U+00E9 takes the second branch and
// gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace morvalen
