#include "page_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <memory>
#include <string_view>

#include "font_lists.hpp"

namespace morvalen::platform {
namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Whether the web engine would draw with `family` when a page names it: the engine takes what
// fontconfig matches only if that is the family asked for (after the user's configuration) or a
// font the configuration binds to it strongly, and goes on to the next name in the list
// otherwise. This asks the same question the same way.
bool engine_can_use(std::string_view family) {
    const std::string name(family);
    Pattern pattern(FcPatternCreate());
    if (!pattern)
        return false;
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcChar8* configured = nullptr;
    if (FcPatternGetString(pattern.get(), FC_FAMILY, 0, &configured) != FcResultMatch)
        return false;
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match)
        return false;
    FcValue value;
    FcValueBinding binding;
    for (int i = 0;
         FcPatternGetWithBinding(match.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch;
         ++i) {
        if (value.type != FcTypeString)
            continue;
        if (binding == FcValueBindingStrong ||
            ::strcasecmp(reinterpret_cast<const char*>(value.u.s),
                         reinterpret_cast<const char*>(configured)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The engine asks fontconfig about every name in a list again for each size and weight the page
// lays out, also about the names it then finds absent: on the login page, with its Chinese text,
// each absent name cost the first frame several milliseconds. Asked once here, in the window's
// process, the absent names never reach the page; the names that are installed keep their order,
// so the page draws with the same fonts as with the whole list.
std::string desktop_font_style_for_this_system() {
    return desktop_font_style(&engine_can_use);
}

void add_desktop_font_lists(WebKitUserContentManager* content, const gchar* const* allow_list,
                            const std::string& style) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, allow_list, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
}

}  // namespace morvalen::platform
