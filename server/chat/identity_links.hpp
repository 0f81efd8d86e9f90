#pragma once
// VIP groups on the chat service: the identity a member acts under, and the custom fields that
// link the identities, which only the server writes (clients are refused every such key):
// "mv_real" on every member of a VIP group (its account's real user ID, read only by the owner,
// the admins and the member), "mv_pub" on the owner and the admins (the same, read by every
// member), "mv_owner_real" on the group (the owner's real user ID), and "VShadow" on each friend
// entry of a real identity (that friend's shadow ID). Every function runs inside the caller's
// write transaction and keeps the links true after the change the caller made.

#include <optional>
#include <string>

#include "chat/service_common.hpp"

namespace morvalen::account {
class Directory;
struct AccountInfo;
}  // namespace morvalen::account

namespace morvalen::chat::detail {

inline constexpr const char* kLinkReal = "mv_real";
inline constexpr const char* kLinkPublic = "mv_pub";
inline constexpr const char* kLinkOwner = "mv_owner_real";
inline constexpr const char* kLinkShadow = "VShadow";

// True when the group is a VIP group whose VIP mode is in force.
bool vip_in_force(Connection& c, const account::Directory* directory, const std::string& group_id);

// The ID under which `user_id` belongs in the group: in a VIP group in force, the shadow of the
// account behind `user_id` (real or shadow), issued now when the account has none; elsewhere
// `user_id` itself. Nothing when a VIP group cannot take the user (no account behind the ID).
std::optional<std::string> member_face(Connection& c, const account::Directory* directory,
                                       const std::string& group_id, const std::string& user_id);

// Rewrites the group's links from its members and roles (removes them when the group is not a
// VIP group in force). Writes only what changed.
void refresh_group_links(Connection& c, const account::Directory* directory,
                         const std::string& group_id);

// "VShadow" on `owner`'s friend entry for `friend_id`: the friend's shadow ID, or none.
void refresh_friend_link(Connection& c, const account::Directory* directory,
                         const std::string& owner, const std::string& friend_id);
// After `account` was given its shadow: every friend entry that names its real identity.
void link_new_shadow(Connection& c, const account::AccountInfo& account);

// After the operator turned the group's VIP mode on or off: moves every member to the identity the
// mode calls for (role, name card and mute kept), then rewrites the links.
void move_members_to_mode(Connection& c, const account::Directory* directory,
                          const std::string& group_id, bool vip);

}  // namespace morvalen::chat::detail
