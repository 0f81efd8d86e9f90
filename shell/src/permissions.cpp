/*
 * Decides whether a page may call a bridge operation. A PermissionSet ties one window label and
 * one origin to a table of operation names by group. allows compares the caller with that pair,
 * splits the operation name and looks both parts up, so whatever is not listed is refused.
 */
#include "permissions.hpp"

#include "app_config.hpp"

namespace morvalen {

// Both results are views into the text behind `name` and must not outlive it. They are written
// only on success. "plugin:event|listen" gives "event" and "listen".
bool split_plugin_operation(std::string_view name, std::string_view& group, std::string_view& op) {
    constexpr std::string_view kPrefix = "plugin:";
    if (name.substr(0, kPrefix.size()) != kPrefix)
        return false;
    name.remove_prefix(kPrefix.size());
    const std::size_t bar = name.find('|');
    // Refuses a missing bar, an empty group and an empty operation. Only the first bar splits, so
    // "plugin:a|b|c" gives the operation "b|c".
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size())
        return false;
    group = name.substr(0, bar);
    op = name.substr(bar + 1);
    return true;
}

// The keys are the group names without the "plugin:" prefix. A new bridge operation stays refused
// until its exact name is added here.
PermissionSet PermissionSet::application_default() {
    PermissionSet p;
    p.window_label_ = "main";
    p.origin_ = std::string(kAppOrigin);
    p.granted_ = {
        {"app",
         {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
          "platform_version"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template",
          "set_show_menu_on_left_click"}},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"window", {"get_all_windows",    "scale_factor",
                    "inner_position",     "outer_position",
                    "inner_size",         "outer_size",
                    "is_fullscreen",      "is_minimized",
                    "is_maximized",       "is_focused",
                    "is_decorated",       "is_resizable",
                    "is_maximizable",     "is_minimizable",
                    "is_closable",        "is_visible",
                    "is_enabled",         "title",
                    "current_monitor",    "primary_monitor",
                    "monitor_from_point", "available_monitors",
                    "cursor_position",    "theme",
                    "is_always_on_top",   "internal_toggle_maximize"}},
        {"shell", {"open"}},
        {"updater", {"check", "download", "install", "download_and_install"}},
    };
    return p;
}

// Label and origin are compared whole and case-sensitively, so a longer origin that merely begins
// with the granted one does not match.
bool PermissionSet::allows(std::string_view window_label, std::string_view origin,
                           std::string_view operation) const {
    if (window_label != window_label_ || origin != origin_)
        return false;
    std::string_view group, op;
    if (!split_plugin_operation(operation, group, op))
        return false;
    // The std::less<> comparators let the map and the set be searched with a string_view, without
    // building a std::string.
    const auto it = granted_.find(group);
    return it != granted_.end() && it->second.contains(op);
}

}  // namespace morvalen
