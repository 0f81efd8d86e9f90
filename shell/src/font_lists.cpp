#include "font_lists.hpp"

#include <array>

namespace morvalen {
namespace {

// The interface names the system fonts of every platform it runs on (ui/app/styles/tokens.css);
// these are the ones a Linux desktop can have, in that order. The Apple and Windows names are left
// out: the engine asks fontconfig about every absent name again for each size and weight the page
// lays out before it finds one that exists (on the login page, with its Chinese text, about 80 ms
// of the first frame), and without them a Linux system draws with the same fonts as before.
constexpr std::array<std::string_view, 2> kTextFamilies = {"Noto Sans CJK SC",
                                                           "Source Han Sans SC"};
constexpr std::string_view kTextGenerics = "system-ui,sans-serif";
constexpr std::array<std::string_view, 2> kMonoFamilies = {"JetBrains Mono", "Liberation Mono"};
constexpr std::string_view kMonoGenerics = "monospace";

template <std::size_t N>
std::string font_list(const std::array<std::string_view, N>& families, std::string_view generics,
                      const std::function<bool(std::string_view)>& installed) {
    std::string list;
    for (const std::string_view family : families) {
        if (!installed(family))
            continue;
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
