#include "chat/message_json.hpp"

#include <algorithm>

#include "chat/repository/conversation_repository.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

namespace {

// A reaction shows at most this many of the users behind it; the rest are counted.
constexpr std::size_t kReactionUsersShown = 10;

}  // namespace

json message_object(const repo::MessageRow& m, const std::string& viewer, const ReadState& read,
                    json reactions) {
    using detail::parse_json_or;
    return {
        {"ID", m.id},
        {"conversationID", detail::conversation_id_for(viewer, m.conv_type, m.sender, m.target)},
        {"conversationType", m.conv_type},
        {"type", m.type},
        {"from", m.sender},
        {"to", m.target},
        {"nick", m.nick},
        {"nameCard", m.name_card},
        {"avatar", m.avatar},
        {"time", m.time},
        {"sequence", m.seq},
        // A revoked message's content stays with its sender only.
        {"payload", m.revoked && m.sender != viewer ? json::object()
                                                    : parse_json_or(m.payload, json::object())},
        {"cloudCustomData", m.cloud},
        {"isRevoked", m.revoked},
        {"revoker", m.revoker},
        {"isDeleted", false},
        {"hasRiskContent", false},
        {"needReadReceipt", m.need_receipt},
        {"atUserList", parse_json_or(m.at_users, json::array())},
        {"isPeerRead", read.peer_read},
        {"readReceiptInfo",
         {{"readCount", read.read_count},
          {"unreadCount", read.unread_count},
          {"isPeerRead", read.peer_read}}},
        {"reactionList", std::move(reactions)}};
}

json message_json(store::Connection& c, const repo::MessageRow& m, const std::string& viewer) {
    ReadState read;
    if (m.conv_type == detail::kConvTypeC2C) {
        if (m.sender == viewer) {
            const auto peer_seq = repo::read_seq_of(c, m.target, detail::kConvTypeC2C + m.sender);
            read.peer_read = peer_seq && *peer_seq >= m.seq;
        }
        read.read_count = read.peer_read ? 1 : 0;
        read.unread_count = read.peer_read ? 0 : 1;
    } else if (m.need_receipt) {
        read.read_count = repo::receipt_count(c, m.id);
        read.unread_count = std::max<std::int64_t>(0, m.receivers - read.read_count);
        read.peer_read = read.unread_count == 0;
    }
    return message_object(m, viewer, read, reaction_list(c, m.id, viewer));
}

json reaction_list(store::Connection& c, const std::string& message_id, const std::string& viewer) {
    json list = json::array();
    const auto rows = repo::reactions(c, message_id);
    for (std::size_t i = 0; i < rows.size();) {
        const auto& id = rows[i].reaction_id;
        json users = json::array();
        bool mine = false;
        std::size_t count = 0;
        for (; i < rows.size() && rows[i].reaction_id == id; ++i, ++count) {
            if (users.size() < kReactionUsersShown) {
                users.push_back({{"userID", rows[i].user_id},
                                 {"nick", rows[i].nick},
                                 {"avatar", rows[i].avatar}});
            }
            mine = mine || rows[i].user_id == viewer;
        }
        list.push_back({{"reactionID", id},
                        {"totalUserCount", count},
                        {"partialUserList", std::move(users)},
                        {"reactedByMyself", mine}});
    }
    return list;
}

json system_notice_object(const SystemNotice& n) {
    return {{"ID", n.id},
            {"conversationID", "SYSTEM"},
            {"conversationType", "SYSTEM"},
            {"type", "groupSystemNotice"},
            {"from", n.operator_id},
            {"to", n.group_id},
            {"nick", n.operator_nick},
            {"nameCard", ""},
            {"avatar", ""},
            {"time", n.time},
            {"sequence", 0},
            {"payload",
             {{"operationType", n.operation},
              {"groupProfile",
               {{"groupID", n.group_id},
                {"name", n.group_name},
                {"type", n.group_type},
                {"avatar", n.group_avatar}}},
              {"operatorID", n.operator_id},
              {"handleMessage", n.note},
              {"userIDList", n.users}}},
            {"cloudCustomData", ""},
            {"isRevoked", false}};
}

}  // namespace morvalen::chat
