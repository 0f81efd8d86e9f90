#include "chat/service_common.hpp"

#include <algorithm>
#include <chrono>

#include "chat/failure.hpp"

namespace morvalen::chat::detail {

using store::Value;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string c2c_stream(const std::string& a, const std::string& b) {
    // User IDs never hold a line feed (they come from issued signatures), so the pair is unique.
    return a < b ? "c2c:" + a + "\n" + b : "c2c:" + b + "\n" + a;
}

std::string group_stream(const std::string& group_id) {
    return "group:" + group_id;
}

std::string conversation_id_for(const std::string& viewer, const std::string& conv_type,
                                const std::string& sender, const std::string& target) {
    if (conv_type == "GROUP")
        return "GROUP" + target;
    return "C2C" + (sender == viewer ? target : sender);
}

json parse_json_or(const std::string& text, json fallback) {
    auto parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? fallback : parsed;
}

bool user_exists(Connection& c, const std::string& user_id) {
    return c.query_one("SELECT 1 FROM chat_users WHERE user_id = ?", {user_id}).has_value();
}

json default_profile(const std::string& user_id) {
    return {{"userID", user_id},
            {"nick", ""},
            {"avatar", ""},
            {"selfSignature", ""},
            {"gender", "Gender_Type_Unknown"},
            {"birthday", 0},
            {"allowType", "AllowType_Type_NeedConfirm"},
            {"profileCustomField", json::array()}};
}

std::optional<json> load_profile(Connection& c, const std::string& user_id) {
    auto row = c.query_one(
        "SELECT user_id, nick, avatar, self_signature, gender, birthday, allow_type, custom "
        "FROM chat_users WHERE user_id = ?",
        {user_id});
    if (!row)
        return std::nullopt;
    return json{{"userID", row->text(0)},
                {"nick", row->text(1)},
                {"avatar", row->text(2)},
                {"selfSignature", row->text(3)},
                {"gender", row->text(4)},
                {"birthday", row->integer(5)},
                {"allowType", row->text(6)},
                {"profileCustomField", parse_json_or(row->text(7), json::array())}};
}

const char* const kMessageSelect =
    "SELECT m.id, m.stream, m.seq, m.sender, m.conv_type, m.target, m.type, m.payload, m.cloud, "
    "m.at_users, m.need_receipt, m.time, m.revoked, m.revoker, m.receivers, "
    "COALESCE(u.nick, ''), COALESCE(u.avatar, ''), COALESCE(gm.name_card, '') "
    "FROM chat_messages m LEFT JOIN chat_users u ON u.user_id = m.sender "
    "LEFT JOIN chat_group_members gm ON m.conv_type = 'GROUP' AND gm.group_id = m.target "
    "AND gm.user_id = m.sender ";

MessageRow read_message_row(const store::Row& r) {
    MessageRow m;
    m.id = r.text(0);
    m.stream = r.text(1);
    m.seq = r.integer(2);
    m.sender = r.text(3);
    m.conv_type = r.text(4);
    m.target = r.text(5);
    m.type = r.text(6);
    m.payload = r.text(7);
    m.cloud = r.text(8);
    m.at_users = r.text(9);
    m.need_receipt = r.integer(10) != 0;
    m.time = r.integer(11);
    m.revoked = r.integer(12) != 0;
    m.revoker = r.text(13);
    m.receivers = r.integer(14);
    m.nick = r.text(15);
    m.avatar = r.text(16);
    m.name_card = r.text(17);
    return m;
}

std::optional<MessageRow> load_message(Connection& c, const std::string& id) {
    auto rows = c.query(std::string(kMessageSelect) + "WHERE m.id = ?", {id});
    if (rows.empty())
        return std::nullopt;
    return read_message_row(rows.front());
}

json reaction_list(Connection& c, const std::string& message_id, const std::string& viewer) {
    json list = json::array();
    auto rows = c.query(
        "SELECT r.reaction_id, r.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, '') "
        "FROM chat_reactions r LEFT JOIN chat_users u ON u.user_id = r.user_id "
        "WHERE r.message_id = ? ORDER BY r.reaction_id, r.rowid",
        {message_id});
    std::string current;
    json entry;
    auto flush = [&] {
        if (!current.empty())
            list.push_back(entry);
    };
    for (const auto& r : rows) {
        if (r.text(0) != current) {
            flush();
            current = r.text(0);
            entry = {{"reactionID", current},
                     {"totalUserCount", 0},
                     {"partialUserList", json::array()},
                     {"reactedByMyself", false}};
        }
        entry["totalUserCount"] = entry["totalUserCount"].get<int>() + 1;
        if (entry["partialUserList"].size() < 10) {
            entry["partialUserList"].push_back(
                {{"userID", r.text(1)}, {"nick", r.text(2)}, {"avatar", r.text(3)}});
        }
        if (r.text(1) == viewer)
            entry["reactedByMyself"] = true;
    }
    flush();
    return list;
}

json message_json(Connection& c, const MessageRow& m, const std::string& viewer) {
    json out{
        {"ID", m.id},
        {"conversationID", conversation_id_for(viewer, m.conv_type, m.sender, m.target)},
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
        {"atUserList", parse_json_or(m.at_users, json::array())}};
    bool peer_read = false;
    std::int64_t read_count = 0;
    std::int64_t unread_count = 0;
    if (m.conv_type == "C2C") {
        if (m.sender == viewer) {
            auto row = c.query_one(
                "SELECT read_seq FROM chat_conversations WHERE owner = ? AND conv_id = ?",
                {m.target, "C2C" + m.sender});
            peer_read = row && row->integer(0) >= m.seq;
        }
        read_count = peer_read ? 1 : 0;
        unread_count = peer_read ? 0 : 1;
    } else if (m.need_receipt) {
        auto row = c.query_one("SELECT COUNT(*) FROM chat_receipts WHERE message_id = ?", {m.id});
        read_count = row ? row->integer(0) : 0;
        unread_count = std::max<std::int64_t>(0, m.receivers - read_count);
        peer_read = unread_count == 0;
    }
    out["isPeerRead"] = peer_read;
    out["readReceiptInfo"] = {
        {"readCount", read_count}, {"unreadCount", unread_count}, {"isPeerRead", peer_read}};
    out["reactionList"] = reaction_list(c, m.id, viewer);
    return out;
}

std::optional<ConversationRow> load_conversation(Connection& c, const std::string& owner,
                                                 const std::string& conv_id) {
    auto row = c.query_one(
        "SELECT owner, conv_id, stream, remind, draft, pinned, deleted, read_seq, cleared_seq, "
        "visible_to, left_reason FROM chat_conversations WHERE owner = ? AND conv_id = ?",
        {owner, conv_id});
    if (!row)
        return std::nullopt;
    ConversationRow r;
    r.owner = row->text(0);
    r.conv_id = row->text(1);
    r.stream = row->text(2);
    r.remind = row->text(3);
    r.draft = row->text(4);
    r.pinned = row->integer(5) != 0;
    r.deleted = row->integer(6) != 0;
    r.read_seq = row->integer(7);
    r.cleared_seq = row->integer(8);
    r.visible_to = row->optional_integer(9);
    r.left_reason = row->integer(10);
    return r;
}

MessageRow visible_message(Connection& c, const std::string& viewer, const std::string& id) {
    auto m = load_message(c, id);
    if (!m)
        fail(code::not_found, "No such message.");
    const auto conv = load_conversation(
        c, viewer, conversation_id_for(viewer, m->conv_type, m->sender, m->target));
    const bool party = m->conv_type == "C2C" ? (m->sender == viewer || m->target == viewer) : true;
    if (!party || !conv || m->seq <= conv->cleared_seq ||
        (conv->visible_to && m->seq > *conv->visible_to)) {
        fail(code::not_found, "No such message.");
    }
    if (c.query_one("SELECT 1 FROM chat_hidden WHERE user_id = ? AND message_id = ?",
                    {viewer, id})) {
        fail(code::not_found, "No such message.");
    }
    return *m;
}

void touch_c2c(Connection& c, const std::string& a, const std::string& b) {
    const auto stream = c2c_stream(a, b);
    for (const auto& [owner, peer] : {std::pair{a, b}, std::pair{b, a}}) {
        c.execute(
            "INSERT INTO chat_conversations(owner, conv_id, stream) VALUES(?, ?, ?) "
            "ON CONFLICT(owner, conv_id) DO UPDATE SET deleted = 0 WHERE deleted <> 0",
            {owner, "C2C" + peer, stream});
    }
}

std::int64_t last_seq(Connection& c, const std::string& stream) {
    auto row = c.query_one("SELECT last_seq FROM chat_streams WHERE stream = ?", {stream});
    return row ? row->integer(0) : 0;
}

std::optional<GroupRow> load_group(Connection& c, const std::string& group_id) {
    auto row = c.query_one(
        "SELECT group_id, name, type, avatar, introduction, notification, owner_id, join_option, "
        "invite_option, custom, create_time, max_members, mute_all, dismissed "
        "FROM chat_groups WHERE group_id = ?",
        {group_id});
    if (!row)
        return std::nullopt;
    GroupRow g;
    g.group_id = row->text(0);
    g.name = row->text(1);
    g.type = row->text(2);
    g.avatar = row->text(3);
    g.introduction = row->text(4);
    g.notification = row->text(5);
    g.owner_id = row->text(6);
    g.join_option = row->text(7);
    g.invite_option = row->text(8);
    g.custom = row->text(9);
    g.create_time = row->integer(10);
    g.max_members = row->integer(11);
    g.mute_all = row->integer(12) != 0;
    g.dismissed = row->integer(13) != 0;
    return g;
}

GroupRow live_group(Connection& c, const std::string& group_id) {
    auto g = load_group(c, group_id);
    if (!g || g->dismissed)
        fail(code::group_not_found, "The group does not exist.");
    return *g;
}

std::optional<Member> membership(Connection& c, const std::string& group_id,
                                 const std::string& user_id) {
    auto row = c.query_one(
        "SELECT role, name_card, custom, join_time, mute_until FROM chat_group_members "
        "WHERE group_id = ? AND user_id = ?",
        {group_id, user_id});
    if (!row)
        return std::nullopt;
    return Member{row->text(0), row->text(1), row->text(2), row->integer(3), row->integer(4)};
}

Member require_member(Connection& c, const std::string& group_id, const std::string& user_id) {
    auto m = membership(c, group_id, user_id);
    if (!m)
        fail(code::not_group_member, "You are not a member of this group.");
    return *m;
}

std::vector<std::string> member_ids(Connection& c, const std::string& group_id) {
    std::vector<std::string> out;
    for (const auto& r :
         c.query("SELECT user_id FROM chat_group_members WHERE group_id = ?", {group_id})) {
        out.push_back(r.text(0));
    }
    return out;
}

std::int64_t member_count(Connection& c, const std::string& group_id) {
    auto row =
        c.query_one("SELECT COUNT(*) FROM chat_group_members WHERE group_id = ?", {group_id});
    return row ? row->integer(0) : 0;
}

json group_json(Connection& c, const GroupRow& g, const std::string& viewer) {
    json self{{"role", ""},
              {"nameCard", ""},
              {"joinTime", 0},
              {"messageRemindType", "AcceptAndNotify"},
              {"muteUntil", 0}};
    if (auto m = membership(c, g.group_id, viewer)) {
        self["role"] = m->role;
        self["nameCard"] = m->name_card;
        self["joinTime"] = m->join_time;
        self["muteUntil"] = m->mute_until;
        if (auto conv = load_conversation(c, viewer, "GROUP" + g.group_id)) {
            self["messageRemindType"] = conv->remind;
        }
    }
    return {{"groupID", g.group_id},
            {"name", g.name},
            {"type", g.type},
            {"avatar", g.avatar},
            {"introduction", g.introduction},
            {"notification", g.notification},
            {"ownerID", g.owner_id},
            {"createTime", g.create_time},
            {"joinOption", g.join_option},
            {"inviteOption", g.invite_option},
            {"memberCount", member_count(c, g.group_id)},
            {"maxMemberCount", g.max_members},
            {"muteAllMembers", g.mute_all},
            {"isSupportTopic", false},
            {"groupCustomField", parse_json_or(g.custom, json::array())},
            {"selfInfo", self}};
}

const char* const kMemberSelect =
    "SELECT gm.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, ''), gm.name_card, gm.role, "
    "gm.join_time, gm.mute_until, gm.custom FROM chat_group_members gm "
    "LEFT JOIN chat_users u ON u.user_id = gm.user_id ";

json member_json(Connection& /*c*/, const std::string& /*group_id*/, const store::Row& r,
                 const std::string& viewer_role, const std::string& viewer,
                 const std::vector<std::string>& filter) {
    const bool privileged = viewer_role == "Owner" || viewer_role == "Admin" || r.text(0) == viewer;
    json custom = json::array();
    for (const auto& entry : parse_json_or(r.text(7), json::array())) {
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string())
            continue;
        const auto key = entry["key"].get<std::string>();
        // The real account behind a member is for the group's managers only.
        if (key == "mv_real" && !privileged)
            continue;
        if (!filter.empty() && std::find(filter.begin(), filter.end(), key) == filter.end())
            continue;
        custom.push_back(entry);
    }
    return {{"userID", r.text(0)},       {"nick", r.text(1)},          {"avatar", r.text(2)},
            {"nameCard", r.text(3)},     {"role", r.text(4)},          {"joinTime", r.integer(5)},
            {"muteUntil", r.integer(6)}, {"memberCustomField", custom}};
}

bool is_blacklisted_by(Connection& c, const std::string& owner, const std::string& who) {
    return c.query_one("SELECT 1 FROM chat_blacklist WHERE owner = ? AND blocked = ?", {owner, who})
        .has_value();
}

bool is_friend(Connection& c, const std::string& owner, const std::string& other) {
    return c
        .query_one("SELECT 1 FROM chat_friends WHERE owner = ? AND friend_id = ?", {owner, other})
        .has_value();
}

}  // namespace morvalen::chat::detail
