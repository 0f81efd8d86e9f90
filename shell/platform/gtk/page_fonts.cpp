#include "page_fonts.hpp"

namespace morvalen::platform {
namespace {

// The interface names the system fonts of every platform it runs on (ui/app/styles/tokens.css).
// Here the Apple and Windows ones are absent, and the engine asks fontconfig about every absent
// name again for each size and weight the page lays out before it finds one that exists: on the
// login page, with its Chinese text, that was about 80 ms of the first frame. The lists keep
// their order otherwise, so a system without those fonts draws with the same ones as before. A
// user-level rule with !important is the one kind that wins over the page's own.
constexpr const char* kDesktopFontStyle =
    ":root{"
    "--font-family:'Noto Sans CJK SC','Source Han Sans SC',system-ui,sans-serif!important;"
    "--font-family-mono:'JetBrains Mono','Liberation Mono',monospace!important}";

}  // namespace

void add_desktop_font_lists(WebKitUserContentManager* content, const gchar* const* allow_list) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(kDesktopFontStyle, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, allow_list, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
}

}  // namespace morvalen::platform
