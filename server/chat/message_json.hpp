#pragma once
// The message object of the wire protocol, built here and nowhere else: stored messages as a
// reader sees them, freshly sent ones, and the group system notices that travel as messages.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "chat/repository/message_repository.hpp"

namespace morvalen::chat {

using json = nlohmann::json;

// How far a message was read: by the peer of a one-to-one message, by the receivers of a group
// message that asked for receipts.
struct ReadState {
    bool peer_read = false;
    std::int64_t read_count = 0, unread_count = 0;
};

// The content of the message as `viewer` sees it: a revoked message's stays with its sender.
json payload_for(const repo::MessageRow& m, const std::string& viewer);
// The message as `viewer` sees it, from what is known already (no store access).
json message_object(const repo::MessageRow& m, const std::string& viewer, const ReadState& read,
                    json reactions);
// The same object as text, written straight into one string: the send path serializes every new
// message for its sender and receivers, and building the tree first cost more than the store.
// `m.payload` and `m.at_users` must be JSON texts this server wrote (a fresh send's); the message
// must not be revoked. `reactions` is the JSON text of the reaction list.
std::string message_text(const repo::MessageRow& m, const std::string& viewer,
                         const ReadState& read, std::string_view reactions = "[]");
// The message as `viewer` sees it now: conversation ID, read state and reactions from the store.
json message_json(store::Connection& c, const repo::MessageRow& m, const std::string& viewer);
// The reactions of a message, grouped by reaction, with whether `viewer` is among each group.
json reaction_list(store::Connection& c, const std::string& message_id, const std::string& viewer);

// A group system notice: a message outside every conversation, to the users it is about.
struct SystemNotice {
    std::string id, operator_id, operator_nick;
    int operation = 0;
    std::string group_id, group_name, group_type, group_avatar, note;
    std::vector<std::string> users;
    std::int64_t time = 0;
};
json system_notice_object(const SystemNotice& n);

}  // namespace morvalen::chat
