// The interface's font lists as the desktop program sets them on Linux.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace morvalen {

// The user style sheet that sets the interface's two font lists (`--font-family`,
// `--font-family-mono`) to their Linux part, in the interface's order, keeping only the named
// fonts for which `installed` answers true ("system-ui" counts as a named font here: the engine
// looks it up as one). The generic names at the end of each list (sans-serif, monospace) always
// stay.
std::string desktop_font_style(const std::function<bool(std::string_view family)>& installed);

}  // namespace morvalen
