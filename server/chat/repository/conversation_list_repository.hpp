#pragma once
// What one owner's conversation list shows, read in a fixed number of statements however many
// conversations the owner has: the entries with their newest visible message and unread count,
// the mentions among the unread messages, the peers' profiles with the owner's remarks and the
// groups with the owner's membership. An account with thousands of
// conversations waited seconds for its list when each entry took its own round of statements.
// Functions run on the caller's transaction and throw only store errors.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/repository/conversation_repository.hpp"
#include "chat/repository/group_repository.hpp"
#include "chat/repository/message_repository.hpp"
#include "chat/repository/user_repository.hpp"
#include "store/store.hpp"

namespace morvalen::chat::repo {

// Which of the owner's conversations to read: every one in the list (not deleted), or only those
// of `conv_ids` among them.
struct ListScope {
    std::string owner;
    std::optional<std::vector<std::string>> conv_ids = std::nullopt;
};

// One entry with what its answer needs beside the stored row.
struct ListedEntry {
    ConversationRow row;
    std::int64_t stream_last_seq = 0;  // the newest sequence number of the stream
    std::int64_t unread = 0;           // messages from others after the read mark
    std::optional<MessageRow> newest;  // the newest message the owner may see
};
std::vector<ListedEntry> listed_entries(Connection& c, const ListScope& scope);

// Mentions of the owner or of everyone after the read mark, per group conversation ID.
std::map<std::string, std::vector<Mention>> unread_mentions(Connection& c, const ListScope& scope);

// The peer of each one-to-one conversation: their profile (none when they have none) and the
// owner's remark for them ("" when not a friend).
struct ListedPeer {
    std::optional<UserRow> profile;
    std::string remark;
};
std::map<std::string, ListedPeer> listed_peers(Connection& c, const ListScope& scope);

// The group of each group conversation that still has one, with the owner's membership.
struct ListedGroup {
    GroupRow group;
    std::optional<Member> self;
    std::int64_t member_count = 0;
};
std::map<std::string, ListedGroup> listed_groups(Connection& c, const ListScope& scope);

// The live groups `user_id` belongs to, by group ID, with their membership and the notification
// setting of their conversation with the group (none without a conversation), for the group list.
struct MemberGroup {
    ListedGroup listed;
    std::optional<std::string> remind;
};
std::map<std::string, MemberGroup> member_groups_listed(Connection& c, const std::string& user_id);

}  // namespace morvalen::chat::repo
