/*
 * Reduces names and addresses to a single file name and splits off extensions. Both name builders
 * keep what follows the last separator and use a fixed name when that is empty, "." or ".."; only
 * sanitize_file_name() also narrows the characters.
 */
#include "file_names.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "utf8.hpp"

namespace morvalen {
namespace {

constexpr std::pair<char32_t, char32_t> kAlnumRanges[] = {
#include "unicode_alnum_table.inc"
};

bool is_letter_or_digit(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    const auto* end = std::end(kAlnumRanges);
    // Finds the first range that starts above cp, so only the one before it can contain cp. With
    // ranges 10-20 and 30-40, 25 is compared with 20 and rejected. The table must be sorted and
    // free of overlaps.
    const auto* it = std::upper_bound(std::begin(kAlnumRanges), end, cp,
                                      [](char32_t v, const auto& r) { return v < r.first; });
    return it != std::begin(kAlnumRanges) && cp <= std::prev(it)->second;
}

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

std::string sanitize_file_name(std::string_view file_name) {
    const std::size_t cut = file_name.find_last_of("\\/");
    std::string_view last = cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..")
        last = "download";

    const std::string valid = utf8_lossy(last);
    std::string out;
    out.reserve(valid.size());
    // Works on whole code points, so a rejected multi-byte character becomes one underscore, not
    // several.
    for (std::size_t pos = 0; const auto cp = next_code_point(valid, pos);) {
        const bool keep = is_letter_or_digit(*cp) || *cp == ' ' || *cp == '(' || *cp == ')' ||
                          *cp == '-' || *cp == '.' || *cp == '_';
        if (keep) {
            append_utf8(out, *cp);
        } else {
            out += '_';
        }
    }
    if (out.empty() || is_blank(out))
        return "download";
    return out;
}

std::string update_file_name(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // Backslashes separate folders on some systems; keep only what follows the last one too.
    if (const std::size_t back = name.rfind('\\'); back != std::string_view::npos) {
        name = name.substr(back + 1);
    }
    // "", "." and ".." would name the temporary folder itself or its parent.
    if (name.empty() || name == "." || name == "..")
        return "morvalen-update";
    std::string out(name);
    // System calls end a path at the first NUL, which would cut the name short.
    std::replace(out.begin(), out.end(), '\0', '_');
    return out;
}

std::string file_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0)
        return {};
    // "a." yields an empty text, the same as a name without a dot.
    return std::string(name.substr(dot + 1));
}

}  // namespace morvalen
