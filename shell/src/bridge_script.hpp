// The page scripts the shell injects into the main frame of the application's own pages before
// any page script runs: the bridge object `__SHELL_INTERNALS__`, the dialog facility's
// alert/confirm replacement and the link-opening facility's click handler.
#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// `handler` is the engine's message channel name, `token` the per-run secret of the bridge.
std::string bridge_page_script(std::string_view handler, std::string_view token);

}  // namespace morvalen
