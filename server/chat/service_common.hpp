#pragma once
// Helpers shared by the operation files: naming of streams and conversations, the JSON shapes of
// profiles, groups and members, and the authorisation checks every operation starts with. The
// SQL lives in repository/; these take the transaction's connection to call it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/args.hpp"
#include "chat/repository/conversation_repository.hpp"
#include "chat/repository/group_repository.hpp"
#include "chat/repository/message_repository.hpp"
#include "chat/repository/user_repository.hpp"
#include "store/store.hpp"

namespace morvalen::account {
class Directory;
}

namespace morvalen::chat::detail {

using store::Connection;

// Conversation types, also the prefixes of conversation IDs ("C2C" + peer, "GROUP" + group).
inline constexpr const char* kConvTypeC2C = "C2C";
inline constexpr const char* kConvTypeGroup = "GROUP";

// `statusType` of user.status and userStatus.
inline constexpr int kStatusOnline = 1;
inline constexpr int kStatusOffline = 2;

std::int64_t now_seconds();
std::string c2c_stream(const std::string& a, const std::string& b);
std::string group_stream(const std::string& group_id);
// The conversation ID under which `viewer` sees a message.
std::string conversation_id_for(const std::string& viewer, const std::string& conv_type,
                                const std::string& sender, const std::string& target);
// What a conversation ID names after its type prefix: the peer's user ID or the group ID.
std::string conversation_target(const std::string& conv_id);
json parse_json_or(const std::string& text, json fallback);

json profile_json(const repo::UserRow& u);
json default_profile(const std::string& user_id);
std::optional<json> load_profile(Connection& c, const std::string& user_id);
json profile_or_default(Connection& c, const std::string& user_id);
// The nickname a new chat user starts with: the account name for an account's real identity,
// empty for a shadow one; nothing when the directory does not know the user.
std::optional<std::string> first_nick(const account::Directory* directory,
                                      const std::string& user_id);
// True when the user has a chat profile, or has an account (then the profile is created now).
bool ensure_known_user(Connection& c, const account::Directory* directory,
                       const std::string& user_id);

// The message if `viewer` may see it (member of its conversation, inside the visible range,
// not deleted for them); else Failure 2904.
repo::MessageRow visible_message(Connection& c, const std::string& viewer, const std::string& id);
// Makes sure the one-to-one conversation rows of both users exist and are not deleted.
void touch_c2c(Connection& c, const std::string& a, const std::string& b);

repo::GroupRow live_group(Connection& c, const std::string& group_id);  // Failure 10010 when gone
repo::Member require_member(Connection& c, const std::string& group_id,
                            const std::string& user_id);  // Failure 10007 when not a member
bool is_manager(const repo::Member& m);
json group_json(Connection& c, const repo::GroupRow& g, const std::string& viewer);
// The same from what the store holds: the viewer's membership, the notification setting of their
// conversation with the group (none: the default) and the number of members.
json group_json_of(const repo::GroupRow& g, const std::optional<repo::Member>& self,
                   const std::optional<std::string>& remind, std::int64_t member_count);
// A member as the viewer may see them: "mv_real" only for the owner, admins and the member;
// every other custom field for every member. `filter` limits the keys when not empty.
json member_json(const repo::MemberRow& m, const std::string& viewer_role,
                 const std::string& viewer, const std::vector<std::string>& filter);

// Custom-field keys that only the account service writes (the identity links: friend field
// "VShadow", member and group fields "mv_..."). Matched without regard to case, since clients and
// stores compare keys loosely and "vshadow" must not pass for a different key.
bool protected_custom_key(const std::string& key);
std::string ascii_lowered(std::string text);
// Custom fields a client sends, refused with 2905 when one is kept by the account service.
json client_custom_fields(const json& value, const char* what);
// Stored fields with `changes` applied by key (new keys appended).
json merge_custom_fields(const std::string& stored, const json& changes);

}  // namespace morvalen::chat::detail
