#include "font_lists.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace morvalen {
namespace {

struct Case {
    const char* name;
    std::set<std::string, std::less<>> installed;
    const char* style;
};

// The named fonts that the engine can use stay in their order, absent ones go, the generic names
// always end each list. "system-ui" is one of the names that may go, and stays a bare keyword.
TEST(DesktopFontStyle, KeepsTheInstalledFontsInOrderBeforeTheGenericNames) {
    const Case cases[] = {
        {"nothing installed",
         {},
         ":root{--font-family:sans-serif!important;"
         "--font-family-mono:monospace!important}"},
        {"everything installed",
         {"Noto Sans CJK SC", "Source Han Sans SC", "system-ui", "JetBrains Mono",
          "Liberation Mono"},
         ":root{--font-family:'Noto Sans CJK SC','Source Han Sans "
         "SC',system-ui,sans-serif!important;"
         "--font-family-mono:'JetBrains Mono','Liberation Mono',monospace!important}"},
        {"only the second of each list",
         {"Source Han Sans SC", "Liberation Mono"},
         ":root{--font-family:'Source Han Sans SC',sans-serif!important;"
         "--font-family-mono:'Liberation Mono',monospace!important}"},
        {"a system font bound to system-ui",
         {"system-ui"},
         ":root{--font-family:system-ui,sans-serif!important;"
         "--font-family-mono:monospace!important}"},
        {"fonts the lists do not name change nothing",
         {"DejaVu Sans", "WenQuanYi Micro Hei"},
         ":root{--font-family:sans-serif!important;"
         "--font-family-mono:monospace!important}"},
    };
    for (const Case& c : cases) {
        const std::string style = desktop_font_style(
            [&](std::string_view family) { return c.installed.contains(family); });
        EXPECT_EQ(style, c.style) << c.name;
    }
}

}  // namespace
}  // namespace morvalen
