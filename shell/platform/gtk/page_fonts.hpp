// The interface's font lists as the desktop program on this platform sets them.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace morvalen::platform {

// The style sheet with the interface's font lists (see font_lists.hpp), less the named fonts
// this system cannot give. Asks fontconfig, so it takes a moment the first time in a process;
// safe to call on any thread.
std::string desktop_font_style_for_this_system();

// Adds `style` (from desktop_font_style_for_this_system) as a user style sheet to the main frame
// of the pages whose address matches `allow_list`.
void add_desktop_font_lists(WebKitUserContentManager* content, const gchar* const* allow_list,
                            const std::string& style);

}  // namespace morvalen::platform
