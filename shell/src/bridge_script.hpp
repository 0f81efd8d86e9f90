// The page scripts the shell injects into the main frame of the application's own pages before
// any page script runs: the bridge object `__SHELL_INTERNALS__`, the dialog facility's
// alert/confirm replacement and the link-opening facility's click handler.
#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// For the page's own script world.
std::string bridge_page_script();

// For the shell's isolated script world of the same main frame, the only world that has the
// message channel: `handler` is the channel's name, `token` the per-run secret of the bridge.
// The engine glue registers the channel in that world alone and injects both scripts into the
// main frame of the application's own pages only.
std::string bridge_relay_script(std::string_view handler, std::string_view token);

}  // namespace morvalen
