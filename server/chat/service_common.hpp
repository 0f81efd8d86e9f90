#pragma once
// Helpers shared by the operation files: reading rows into the JSON shapes of the protocol and
// the authorisation checks every operation starts with. All take the transaction's connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/args.hpp"
#include "store/store.hpp"

namespace morvalen::chat::detail {

using store::Connection;

std::int64_t now_seconds();
std::string c2c_stream(const std::string& a, const std::string& b);
std::string group_stream(const std::string& group_id);
// The conversation ID under which `viewer` sees a message.
std::string conversation_id_for(const std::string& viewer, const std::string& conv_type,
                                const std::string& sender, const std::string& target);

bool user_exists(Connection& c, const std::string& user_id);
std::optional<json> load_profile(Connection& c, const std::string& user_id);
json default_profile(const std::string& user_id);

struct MessageRow {
    std::string id, stream, sender, conv_type, target, type, payload, cloud, at_users, revoker;
    std::int64_t seq = 0, time = 0, receivers = 0;
    bool need_receipt = false, revoked = false;
    std::string nick, avatar, name_card;
};
// Column list and FROM clause that `read_message_row` understands; append WHERE/ORDER.
extern const char* const kMessageSelect;
MessageRow read_message_row(const store::Row& row);
std::optional<MessageRow> load_message(Connection& c, const std::string& id);
// The message as `viewer` sees it (conversation ID, read state, reactions).
json message_json(Connection& c, const MessageRow& m, const std::string& viewer);
json reaction_list(Connection& c, const std::string& message_id, const std::string& viewer);

struct ConversationRow {
    std::string owner, conv_id, stream, remind, draft;
    bool pinned = false, deleted = false;
    std::int64_t read_seq = 0, cleared_seq = 0;
    std::optional<std::int64_t> visible_to;
    std::int64_t left_reason = 0;
};
std::optional<ConversationRow> load_conversation(Connection& c, const std::string& owner,
                                                 const std::string& conv_id);
// The message if `viewer` may see it (member of its conversation, inside the visible range,
// not deleted for them); else Failure 2904.
MessageRow visible_message(Connection& c, const std::string& viewer, const std::string& id);
// Makes sure the one-to-one conversation rows of both users exist and are not deleted.
void touch_c2c(Connection& c, const std::string& a, const std::string& b);

std::int64_t last_seq(Connection& c, const std::string& stream);

struct GroupRow {
    std::string group_id, name, type, avatar, introduction, notification, owner_id, join_option,
        invite_option, custom;
    std::int64_t create_time = 0, max_members = 0;
    bool mute_all = false, dismissed = false;
};
std::optional<GroupRow> load_group(Connection& c, const std::string& group_id);
GroupRow live_group(Connection& c, const std::string& group_id);  // Failure 10010 when gone

struct Member {
    std::string role, name_card, custom;
    std::int64_t join_time = 0, mute_until = 0;
};
std::optional<Member> membership(Connection& c, const std::string& group_id,
                                 const std::string& user_id);
Member require_member(Connection& c, const std::string& group_id, const std::string& user_id);
std::vector<std::string> member_ids(Connection& c, const std::string& group_id);
std::int64_t member_count(Connection& c, const std::string& group_id);
json group_json(Connection& c, const GroupRow& g, const std::string& viewer);
// Member custom fields as the viewer may see them: "mv_real" only for the owner, admins and the
// member; everything else for every member. `filter` limits the keys when not empty.
json member_json(Connection& c, const std::string& group_id, const store::Row& row,
                 const std::string& viewer_role, const std::string& viewer,
                 const std::vector<std::string>& filter);
extern const char* const kMemberSelect;

bool is_blacklisted_by(Connection& c, const std::string& owner, const std::string& who);
bool is_friend(Connection& c, const std::string& owner, const std::string& other);
json parse_json_or(const std::string& text, json fallback);

}  // namespace morvalen::chat::detail
