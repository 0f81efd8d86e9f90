#include "font_lists.hpp"

#include <array>

namespace morvalen {
namespace {

// The interface names the system fonts of every platform it runs on (ui/app/styles/tokens.css);
// these are the ones a Linux desktop can have, in that order. The Apple and Windows names are left
// out: the engine asks fontconfig about every absent name again for each size and weight the page
// lays out before it finds one that exists (on the login page, with its Chinese text, about 80 ms
// of the first frame), and without them a Linux system draws with the same fonts as before.
//
// "system-ui" is a generic name in CSS, but the engine hands it to fontconfig like a family name
// and takes the answer only when the configuration binds a font to it strongly; where none does
// (Debian 12, say), it is as absent as a missing font, and the engine asks about it just as often
// (about 20 ms of the login page's first style). It is kept only where the engine can use it.
constexpr std::array<std::string_view, 3> kTextFamilies = {"Noto Sans CJK SC", "Source Han Sans SC",
                                                           "system-ui"};
constexpr std::string_view kTextGenerics = "sans-serif";
constexpr std::array<std::string_view, 2> kMonoFamilies = {"JetBrains Mono", "Liberation Mono"};
constexpr std::string_view kMonoGenerics = "monospace";

// A CSS keyword stays bare; quoted, it would name a font family of that name.
bool is_keyword(std::string_view family) {
    return family == "system-ui";
}

template <std::size_t N>
std::string font_list(const std::array<std::string_view, N>& families, std::string_view generics,
                      const std::function<bool(std::string_view)>& installed) {
    std::string list;
    for (const std::string_view family : families) {
        if (!installed(family))
            continue;
        if (is_keyword(family)) {
            list += family;
            list += ',';
            continue;
        }
        list += '\'';
        list += family;
        list += "',";
    }
    list += generics;
    return list;
}

}  // namespace

std::string desktop_font_style(const std::function<bool(std::string_view family)>& installed) {
    // A user-level rule with !important is the one kind that wins over the page's own.
    return ":root{--font-family:" + font_list(kTextFamilies, kTextGenerics, installed) +
           "!important;--font-family-mono:" + font_list(kMonoFamilies, kMonoGenerics, installed) +
           "!important}";
}

}  // namespace morvalen
