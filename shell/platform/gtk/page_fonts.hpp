// The interface's font lists as the desktop program on this platform sets them.
#pragma once

#include <webkit2/webkit2.h>

namespace morvalen::platform {

// Adds the style sheet that replaces the interface's font lists with the names a Linux desktop
// can have, in the interface's own order, to the main frame of the pages whose address matches
// `allow_list`.
void add_desktop_font_lists(WebKitUserContentManager* content, const gchar* const* allow_list);

}  // namespace morvalen::platform
