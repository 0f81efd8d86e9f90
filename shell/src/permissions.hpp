// Which bridge operations ("plugin:<group>|<operation>") the application's pages may call.
// The program's own native commands are not listed here: they are always callable from the
// application's own pages, and from nowhere else.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace morvalen {

class PermissionSet {
  public:
    // The grant for the window "main" and pages of the application's own origin.
    static PermissionSet application_default();

    bool allows(std::string_view window_label, std::string_view origin,
                std::string_view operation) const;

  private:
    std::string window_label_;
    std::string origin_;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> granted_;
};

// Splits "plugin:group|op"; false for anything else.
bool split_plugin_operation(std::string_view name, std::string_view& group, std::string_view& op);

}  // namespace morvalen
