// Messages: sending with idempotent client IDs and per-conversation sequence numbers, history,
// revoke, delete for oneself, read receipts, reactions and search.
#include <algorithm>
#include <set>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

const char* const kHiddenFilter =
    " AND m.id NOT IN (SELECT message_id FROM chat_hidden WHERE user_id = ?) ";

const std::set<std::string> kSendable{"text", "image",    "audio",  "video", "file",
                                      "face", "location", "merged", "custom"};

bool valid_message_id(const std::string& id) {
    if (id.size() < 8 || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char ch) {
        return std::isalnum(ch) != 0 || ch == '-' || ch == '_';
    });
}

std::string text_field(const json& payload, const char* name) {
    if (!payload.contains(name))
        return "";
    if (!payload[name].is_string()) {
        fail(code::bad_request, std::string("\"payload.") + name + "\" must be a text.");
    }
    return payload[name].get<std::string>();
}

// Checks the payload of one message type and returns the text that search looks at.
std::string check_payload(const std::string& type, const json& payload, const Settings& s) {
    if (!payload.is_object())
        fail(code::bad_request, "\"payload\" must be an object.");
    if (type == "text") {
        if (!payload.contains("text") || !payload["text"].is_string()) {
            fail(code::bad_request, "\"payload.text\" must be a text.");
        }
        const auto& text = payload["text"].get_ref<const std::string&>();
        if (text.size() > s.max_text_bytes) {
            fail(code::text_too_long, "The message is longer than 12 KB.");
        }
        return text;
    }
    if (type == "image") {
        if (!payload.contains("imageInfoArray") || !payload["imageInfoArray"].is_array() ||
            payload["imageInfoArray"].empty()) {
            fail(code::invalid_image, "The image message has no image.");
        }
        for (const auto& info : payload["imageInfoArray"]) {
            if (!info.is_object() || !info.contains("url") || !info["url"].is_string()) {
                fail(code::invalid_image, "The image message has an image without URL.");
            }
        }
        return "";
    }
    if (type == "file")
        return text_field(payload, "fileName");
    if (type == "custom") {
        return text_field(payload, "data") + "\n" + text_field(payload, "description") + "\n" +
               text_field(payload, "extension");
    }
    if (type == "location")
        return text_field(payload, "description");
    if (type == "merged") {
        std::string text = text_field(payload, "title");
        if (payload.contains("abstractList") && payload["abstractList"].is_array()) {
            for (const auto& line : payload["abstractList"]) {
                if (line.is_string())
                    text += "\n" + line.get<std::string>();
            }
        }
        return text;
    }
    return "";
}

// LIKE pattern matching `word` literally anywhere.
std::string like_pattern(const std::string& word) {
    std::string out = "%";
    for (const char ch : word) {
        if (ch == '%' || ch == '_' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "%";
}

}  // namespace

json Service::op_message_send(const Caller& caller, const Args& a) {
    const json& message = a.object("message");
    const Args m(message);
    const auto id = m.text("ID", 64);
    if (!valid_message_id(id)) {
        fail(code::bad_request, "\"message.ID\" must be 8 to 64 letters, digits, '-' or '_'.");
    }
    const auto conv_type = m.text("conversationType", 8);
    if (conv_type != "C2C" && conv_type != "GROUP") {
        fail(code::bad_request, "\"message.conversationType\" must be \"C2C\" or \"GROUP\".");
    }
    const auto to = m.text("to", 128);
    const auto type = m.text("type", 32);
    if (!kSendable.contains(type))
        fail(code::bad_request, "\"message.type\" cannot be sent.");
    if (!message.contains("payload"))
        fail(code::bad_request, "\"message.payload\" is required.");
    const json& payload = message["payload"];
    auto search_text = check_payload(type, payload, settings_);
    auto payload_text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    if (payload_text.size() > settings_.max_payload_bytes) {
        fail(code::text_too_long, "The message is too large.");
    }
    const auto cloud = m.optional_text("cloudCustomData", "", 8 * 1024);
    const bool need_receipt = m.optional_boolean("needReadReceipt", false);
    auto at_users = m.optional_text_list("atUserList", 200, 128);
    if (conv_type == "C2C")
        at_users.clear();
    const json at_json = at_users;

    struct Outcome {
        json for_sender;
        json for_peer;  // one-to-one: the receiver's view
        std::vector<std::string> receivers;
        bool duplicate = false;
    };
    const auto now = now_seconds();
    std::vector<Event> events;
    auto out = write_ordered(events, [&](Connection& c) {
        Outcome o;
        if (auto existing = c.query_one("SELECT sender FROM chat_messages WHERE id = ?", {id})) {
            if (existing->text(0) != caller.user_id) {
                fail(code::bad_request, "\"message.ID\" is already used; generate a new one.");
            }
            // A retried send: answer what was stored, deliver nothing twice.
            o.for_sender = message_json(c, *load_message(c, id), caller.user_id);
            o.duplicate = true;
            return o;
        }
        std::string stream;
        std::int64_t receivers = 1;
        std::string name_card;
        if (conv_type == "C2C") {
            if (to == caller.user_id)
                fail(code::bad_request, "A message needs another user as \"to\".");
            if (!user_exists(c, to)) {
                if (directory_ == nullptr || !directory_->find_by_chat_user_id(to)) {
                    fail(code::user_not_found, "The user does not exist.");
                }
                c.execute(
                    "INSERT INTO chat_users(user_id, created_at) VALUES(?, ?) "
                    "ON CONFLICT(user_id) DO NOTHING",
                    {to, now});
            }
            if (is_blacklisted_by(c, to, caller.user_id)) {
                fail(code::blacklisted, "The user has blocked you.");
            }
            stream = c2c_stream(caller.user_id, to);
            touch_c2c(c, caller.user_id, to);
            o.receivers = {to, caller.user_id};
        } else {
            const auto g = live_group(c, to);
            const auto member = require_member(c, to, caller.user_id);
            if (member.mute_until > now)
                fail(code::sender_muted, "You are muted in this group.");
            if (g.mute_all && member.role == "Member") {
                fail(code::sender_muted,
                     "Only the owner and admins may speak while everyone is muted.");
            }
            name_card = member.name_card;
            stream = group_stream(to);
            o.receivers = member_ids(c, to);
            receivers = static_cast<std::int64_t>(o.receivers.size()) - 1;
            c.execute(
                "UPDATE chat_conversations SET deleted = 0 WHERE stream = ? AND deleted = 1 "
                "AND visible_to IS NULL",
                {stream});
        }
        const auto seq_row = c.query_one(
            "INSERT INTO chat_streams(stream, last_seq) VALUES(?, 1) ON CONFLICT(stream) "
            "DO UPDATE SET last_seq = last_seq + 1 RETURNING last_seq",
            {stream});
        const auto seq = seq_row->integer(0);
        c.execute(
            "INSERT INTO chat_messages(stream, seq, id, sender, conv_type, target, type, payload, "
            "cloud, at_users, need_receipt, time, search_text, receivers) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {stream, seq, id, caller.user_id, conv_type, to, type, payload_text, cloud,
             at_json.dump(), std::int64_t{need_receipt}, now, search_text, receivers});
        for (const auto& user : at_users) {
            c.execute(
                "INSERT INTO chat_mentions(stream, seq, user_id) VALUES(?, ?, ?) "
                "ON CONFLICT DO NOTHING",
                {stream, seq, user});
        }
        // One's own message counts as read.
        c.execute("UPDATE chat_conversations SET read_seq = ? WHERE owner = ? AND stream = ?",
                  {seq, caller.user_id, stream});
        const auto profile =
            load_profile(c, caller.user_id).value_or(default_profile(caller.user_id));
        json base{{"ID", id},
                  {"conversationType", conv_type},
                  {"type", type},
                  {"from", caller.user_id},
                  {"to", to},
                  {"nick", profile["nick"]},
                  {"nameCard", name_card},
                  {"avatar", profile["avatar"]},
                  {"time", now},
                  {"sequence", seq},
                  {"payload", payload},
                  {"cloudCustomData", cloud},
                  {"isRevoked", false},
                  {"revoker", ""},
                  {"isDeleted", false},
                  {"hasRiskContent", false},
                  {"needReadReceipt", need_receipt},
                  {"isPeerRead", false},
                  {"readReceiptInfo",
                   {{"readCount", 0}, {"unreadCount", receivers}, {"isPeerRead", false}}},
                  {"reactionList", json::array()},
                  {"atUserList", at_json}};
        o.for_sender = base;
        o.for_sender["conversationID"] =
            conversation_id_for(caller.user_id, conv_type, caller.user_id, to);
        if (conv_type == "C2C") {
            o.for_peer = base;
            o.for_peer["conversationID"] = "C2C" + caller.user_id;
            events.push_back({{to}, "message", {{"message", o.for_peer}}});
            events.push_back({{caller.user_id}, "message", {{"message", o.for_sender}}});
        } else {
            events.push_back({o.receivers, "message", {{"message", o.for_sender}}});
        }
        return o;
    });
    if (observer_ && !out.duplicate)
        observer_(out.for_sender);
    return {{"message", out.for_sender}};
}

json Service::op_message_history(const Caller& caller, const Args& a) {
    const auto conv_id = a.text("conversationID", 160);
    const auto before = a.optional_integer("beforeSequence", 0);
    const auto after = a.optional_integer("afterSequence", -1);
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 15), 1, 100);
    return store_.read([&](Connection& c) {
        auto conv = load_conversation(c, caller.user_id, conv_id);
        if (!conv) {
            if (conv_id.rfind("GROUP", 0) == 0) {
                live_group(c, conv_id.substr(5));
                fail(code::not_group_member, "You are not a member of this group.");
            }
            return json{{"messageList", json::array()}, {"isCompleted", true}};
        }
        const std::int64_t top = conv->visible_to.value_or(INT64_MAX);
        std::vector<store::Row> rows;
        if (after >= 0) {
            rows =
                c.query(std::string(kMessageSelect) +
                            "WHERE m.stream = ? AND m.seq > ? AND m.seq > ? AND m.seq <= ?" +
                            kHiddenFilter + "ORDER BY m.seq ASC LIMIT ?",
                        {conv->stream, after, conv->cleared_seq, top, caller.user_id, count + 1});
        } else {
            const std::int64_t below = before > 0 ? before : INT64_MAX;
            rows =
                c.query(std::string(kMessageSelect) +
                            "WHERE m.stream = ? AND m.seq < ? AND m.seq > ? AND m.seq <= ?" +
                            kHiddenFilter + "ORDER BY m.seq DESC LIMIT ?",
                        {conv->stream, below, conv->cleared_seq, top, caller.user_id, count + 1});
        }
        const bool complete = static_cast<std::int64_t>(rows.size()) <= count;
        if (!complete)
            rows.pop_back();
        if (after < 0)
            std::reverse(rows.begin(), rows.end());
        json list = json::array();
        for (const auto& r : rows)
            list.push_back(message_json(c, read_message_row(r), caller.user_id));
        return json{{"messageList", list}, {"isCompleted", complete}};
    });
}

json Service::op_message_around(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 15), 2, 100);
    return store_.read([&](Connection& c) {
        const auto target = visible_message(c, caller.user_id, id);
        const auto conv = *load_conversation(
            c, caller.user_id,
            conversation_id_for(caller.user_id, target.conv_type, target.sender, target.target));
        const std::int64_t top = conv.visible_to.value_or(INT64_MAX);
        auto older = c.query(
            std::string(kMessageSelect) + "WHERE m.stream = ? AND m.seq <= ? AND m.seq > ?" +
                kHiddenFilter + "ORDER BY m.seq DESC LIMIT ?",
            {target.stream, target.seq, conv.cleared_seq, caller.user_id, count / 2 + 1});
        auto newer = c.query(std::string(kMessageSelect) +
                                 "WHERE m.stream = ? AND m.seq > ? AND m.seq <= ?" + kHiddenFilter +
                                 "ORDER BY m.seq ASC LIMIT ?",
                             {target.stream, target.seq, top, caller.user_id, count / 2});
        const bool complete = static_cast<std::int64_t>(older.size()) <= count / 2;
        if (!complete)
            older.pop_back();
        std::reverse(older.begin(), older.end());
        json list = json::array();
        for (const auto& r : older)
            list.push_back(message_json(c, read_message_row(r), caller.user_id));
        for (const auto& r : newer)
            list.push_back(message_json(c, read_message_row(r), caller.user_id));
        return json{{"messageList", list}, {"isCompleted", complete}};
    });
}

json Service::op_message_revoke(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    std::vector<Event> events;
    auto result = write_ordered(events, [&](Connection& c) {
        auto m = visible_message(c, caller.user_id, id);
        if (!m.revoked) {
            if (m.sender == caller.user_id) {
                if (now_seconds() - m.time > settings_.revoke_seconds) {
                    fail(code::revoke_time_limit, "The message is too old to be revoked.");
                }
            } else {
                // Owners and admins may take back members' messages in their group.
                const auto me =
                    m.conv_type == "GROUP" ? membership(c, m.target, caller.user_id) : std::nullopt;
                const auto sender =
                    m.conv_type == "GROUP" ? membership(c, m.target, m.sender) : std::nullopt;
                const bool manager = me && (me->role == "Owner" || me->role == "Admin");
                const bool above =
                    me && (me->role == "Owner" || !sender || sender->role == "Member");
                if (!manager || !above)
                    fail(code::revoke_not_allowed, "You may not revoke this message.");
            }
            c.execute("UPDATE chat_messages SET revoked = 1, revoker = ? WHERE id = ?",
                      {caller.user_id, id});
            m.revoked = true;
            m.revoker = caller.user_id;
        }
        if (m.conv_type == "GROUP") {
            events.push_back(
                {member_ids(c, m.target),
                 "messageRevoked",
                 {{"ID", id}, {"conversationID", "GROUP" + m.target}, {"revoker", m.revoker}}});
        } else {
            for (const auto& user : {m.sender, m.target}) {
                events.push_back(
                    {{user},
                     "messageRevoked",
                     {{"ID", id},
                      {"conversationID", conversation_id_for(user, "C2C", m.sender, m.target)},
                      {"revoker", m.revoker}}});
            }
        }
        return m;
    });
    return store_.read([&](Connection& c) {
        return json{{"message", message_json(c, result, caller.user_id)}};
    });
}

json Service::op_message_delete(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("IDs", 100, 64);
    store_.write([&](Connection& c) {
        for (const auto& id : ids) {
            visible_message(c, caller.user_id, id);
            c.execute(
                "INSERT INTO chat_hidden(user_id, message_id) VALUES(?, ?) ON CONFLICT DO NOTHING",
                {caller.user_id, id});
        }
    });
    emit({caller.user_id}, "messageDeleted", {{"IDs", ids}});
    return {{"IDs", ids}};
}

json Service::op_message_clear(const Caller& caller, const Args& a) {
    const auto conv_id = a.text("conversationID", 160);
    store_.write([&](Connection& c) {
        auto conv = load_conversation(c, caller.user_id, conv_id);
        if (!conv)
            fail(code::not_found, "No such conversation.");
        const auto top = conv->visible_to.value_or(last_seq(c, conv->stream));
        c.execute(
            "UPDATE chat_conversations SET cleared_seq = ?, read_seq = MAX(read_seq, ?) "
            "WHERE owner = ? AND conv_id = ?",
            {top, top, caller.user_id, conv_id});
    });
    return {{"conversationID", conv_id}};
}

json Service::op_message_read_receipt(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("IDs", 100, 64);
    struct Receipt {
        std::string sender, id;
        std::int64_t read, unread;
    };
    std::vector<Receipt> receipts;
    std::vector<std::pair<std::string, std::int64_t>> c2c_reads;
    store_.write([&](Connection& c) {
        for (const auto& id : ids) {
            const auto m = visible_message(c, caller.user_id, id);
            if (m.sender == caller.user_id)
                continue;
            if (m.conv_type == "C2C") {
                c.execute(
                    "UPDATE chat_conversations SET read_seq = MAX(read_seq, ?) "
                    "WHERE owner = ? AND conv_id = ?",
                    {m.seq, caller.user_id, "C2C" + m.sender});
                c2c_reads.emplace_back(m.sender, m.seq);
                continue;
            }
            if (!m.need_receipt)
                continue;
            if (c.execute("INSERT INTO chat_receipts(message_id, user_id) VALUES(?, ?) "
                          "ON CONFLICT DO NOTHING",
                          {id, caller.user_id}) == 0) {
                continue;
            }
            const auto read =
                c.query_one("SELECT COUNT(*) FROM chat_receipts WHERE message_id = ?", {id})
                    ->integer(0);
            receipts.push_back({m.sender, id, read, std::max<std::int64_t>(0, m.receivers - read)});
        }
    });
    for (const auto& r : receipts) {
        emit({r.sender}, "groupReceipt",
             {{"ID", r.id}, {"readCount", r.read}, {"unreadCount", r.unread}});
    }
    for (const auto& [peer, seq] : c2c_reads) {
        emit({peer}, "peerRead", {{"conversationID", "C2C" + caller.user_id}, {"sequence", seq}});
    }
    return {{"IDs", ids}};
}

json Service::op_message_read_members(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    const auto filter = a.optional_integer("filter", 0);
    const auto cursor_text = a.optional_text("cursor", "", 20);
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 100), 1, 100);
    std::int64_t offset = 0;
    if (!cursor_text.empty()) {
        try {
            offset = std::max<std::int64_t>(0, std::stoll(cursor_text));
        } catch (const std::exception&) {
            fail(code::bad_request, "\"cursor\" is not a cursor of this list.");
        }
    }
    return store_.read([&](Connection& c) {
        const auto m = visible_message(c, caller.user_id, id);
        if (m.conv_type != "GROUP")
            fail(code::bad_request, "Read member lists exist for group messages only.");
        std::vector<store::Row> rows;
        if (filter == 0) {
            rows = c.query(
                "SELECT r.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, '') FROM chat_receipts "
                "r "
                "LEFT JOIN chat_users u ON u.user_id = r.user_id WHERE r.message_id = ? "
                "ORDER BY r.rowid LIMIT ? OFFSET ?",
                {id, count + 1, offset});
        } else {
            rows = c.query(
                "SELECT gm.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, '') "
                "FROM chat_group_members gm LEFT JOIN chat_users u ON u.user_id = gm.user_id "
                "WHERE gm.group_id = ? AND gm.user_id <> ? AND gm.user_id NOT IN "
                "(SELECT user_id FROM chat_receipts WHERE message_id = ?) "
                "ORDER BY gm.join_time, gm.user_id LIMIT ? OFFSET ?",
                {m.target, m.sender, id, count + 1, offset});
        }
        const bool complete = static_cast<std::int64_t>(rows.size()) <= count;
        if (!complete)
            rows.pop_back();
        json ids = json::array();
        json members = json::array();
        for (const auto& r : rows) {
            ids.push_back(r.text(0));
            members.push_back({{"userID", r.text(0)}, {"nick", r.text(1)}, {"avatar", r.text(2)}});
        }
        return json{{"messageID", id},
                    {"readUserIDList", filter == 0 ? ids : json::array()},
                    {"unreadUserIDList", filter == 0 ? json::array() : ids},
                    {"memberList", members},
                    {"cursor", complete ? "" : std::to_string(offset + count)},
                    {"isCompleted", complete}};
    });
}

json Service::op_message_react(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    const auto reaction = a.text("reactionID", 64);
    const bool add = a.boolean("add");
    if (reaction.empty())
        fail(code::bad_request, "\"reactionID\" must not be empty.");
    std::vector<std::string> parties;
    store_.write([&](Connection& c) {
        const auto m = visible_message(c, caller.user_id, id);
        if (add) {
            const auto distinct = c.query_one(
                "SELECT COUNT(DISTINCT reaction_id), SUM(reaction_id = ?) FROM chat_reactions "
                "WHERE message_id = ?",
                {reaction, id});
            const bool known = distinct && distinct->integer(1) > 0;
            if (!known && distinct &&
                distinct->integer(0) >=
                    static_cast<std::int64_t>(settings_.max_reactions_per_message)) {
                fail(code::reaction_limit, "This message has reached its limit of reactions.");
            }
            c.execute(
                "INSERT INTO chat_reactions(message_id, reaction_id, user_id, created_at) "
                "VALUES(?, ?, ?, ?) ON CONFLICT DO NOTHING",
                {id, reaction, caller.user_id, now_seconds()});
        } else {
            c.execute(
                "DELETE FROM chat_reactions WHERE message_id = ? AND reaction_id = ? AND user_id = "
                "?",
                {id, reaction, caller.user_id});
        }
        parties =
            m.conv_type == "GROUP" ? member_ids(c, m.target) : std::vector{m.sender, m.target};
    });
    const auto list = store_.read([&](Connection& c) { return reaction_list(c, id, ""); });
    emit(parties, "reaction", {{"ID", id}, {"reactionList", list}});
    return store_.read([&](Connection& c) {
        return json{{"reactionList", reaction_list(c, id, caller.user_id)}};
    });
}

json Service::op_message_reaction_users(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    const auto reaction = a.text("reactionID", 64);
    const auto next = std::max<std::int64_t>(0, a.optional_integer("nextSeq", 0));
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 100), 1, 100);
    return store_.read([&](Connection& c) {
        visible_message(c, caller.user_id, id);
        auto rows = c.query(
            "SELECT r.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, '') FROM chat_reactions r "
            "LEFT JOIN chat_users u ON u.user_id = r.user_id WHERE r.message_id = ? AND "
            "r.reaction_id = ? ORDER BY r.rowid LIMIT ? OFFSET ?",
            {id, reaction, count + 1, next});
        const bool complete = static_cast<std::int64_t>(rows.size()) <= count;
        if (!complete)
            rows.pop_back();
        json users = json::array();
        for (const auto& r : rows)
            users.push_back({{"userID", r.text(0)}, {"nick", r.text(1)}, {"avatar", r.text(2)}});
        return json{{"userList", users},
                    {"nextSeq", complete ? 0 : next + count},
                    {"isCompleted", complete}};
    });
}

json Service::op_message_search(const Caller& caller, const Args& a) {
    const auto keywords = a.optional_text_list("keywordList", 10, 256);
    const auto match = a.optional_text("keywordListMatchType", "and", 8);
    const auto types = a.optional_text_list("messageTypeList", 11, 32);
    const auto conv_id = a.optional_text("conversationID", "", 160);
    const auto position = a.optional_integer("timePosition", 0);
    const auto period = a.optional_integer("timePeriod", 0);
    const auto cursor_text = a.optional_text("cursor", "", 20);
    std::int64_t offset = 0;
    if (!cursor_text.empty()) {
        try {
            offset = std::max<std::int64_t>(0, std::stoll(cursor_text));
        } catch (const std::exception&) {
            fail(code::bad_request, "\"cursor\" is not a cursor of this search.");
        }
    }
    if (match != "and" && match != "or")
        fail(code::bad_request, "\"keywordListMatchType\" must be \"and\" or \"or\".");
    constexpr std::int64_t kPage = 100;
    std::string sql =
        std::string(kMessageSelect) +
        "JOIN chat_conversations c ON c.stream = m.stream AND c.owner = ? "
        "WHERE m.seq > c.cleared_seq AND (c.visible_to IS NULL OR m.seq <= c.visible_to) "
        "AND m.revoked = 0 AND m.type NOT IN ('groupTip', 'groupSystemNotice')" +
        kHiddenFilter;
    std::vector<store::Value> params{caller.user_id, caller.user_id};
    if (!conv_id.empty()) {
        sql += " AND c.conv_id = ?";
        params.emplace_back(conv_id);
    }
    if (!types.empty()) {
        sql += " AND m.type IN (";
        for (std::size_t i = 0; i < types.size(); ++i) {
            sql += i == 0 ? "?" : ", ?";
            params.emplace_back(types[i]);
        }
        sql += ")";
    }
    if (period > 0) {
        const auto end = position > 0 ? position : now_seconds();
        sql += " AND m.time > ? AND m.time <= ?";
        params.emplace_back(end - period);
        params.emplace_back(end);
    } else if (position > 0) {
        sql += " AND m.time <= ?";
        params.emplace_back(position);
    }
    if (!keywords.empty()) {
        sql += " AND (";
        for (std::size_t i = 0; i < keywords.size(); ++i) {
            if (i > 0)
                sql += match == "and" ? " AND " : " OR ";
            sql += "m.search_text LIKE ? ESCAPE '\\'";
            params.emplace_back(like_pattern(keywords[i]));
        }
        sql += ")";
    }
    sql += " ORDER BY m.time DESC, m.seq DESC LIMIT ? OFFSET ?";
    params.emplace_back(kPage + 1);
    params.emplace_back(offset);
    return store_.read([&](Connection& c) {
        auto rows = c.query(sql, store::Params(params.data(), params.size()));
        const bool more = static_cast<std::int64_t>(rows.size()) > kPage;
        if (more)
            rows.pop_back();
        std::vector<std::string> order;
        std::map<std::string, json> groups;
        for (const auto& r : rows) {
            auto m = message_json(c, read_message_row(r), caller.user_id);
            const auto cid = m["conversationID"].get<std::string>();
            if (!groups.contains(cid)) {
                order.push_back(cid);
                groups[cid] = {
                    {"conversationID", cid}, {"messageCount", 0}, {"messageList", json::array()}};
            }
            groups[cid]["messageCount"] = groups[cid]["messageCount"].get<int>() + 1;
            groups[cid]["messageList"].push_back(std::move(m));
        }
        json list = json::array();
        for (const auto& cid : order)
            list.push_back(groups[cid]);
        return json{{"totalCount", rows.size()},
                    {"searchResultList", list},
                    {"cursor", more ? std::to_string(offset + kPage) : ""}};
    });
}

json Service::op_message_merged(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    return store_.read([&](Connection& c) {
        const auto m = visible_message(c, caller.user_id, id);
        if (m.type != "merged")
            fail(code::bad_request, "The message is not a merged message.");
        const auto payload = parse_json_or(m.payload, json::object());
        return json{{"messageList", payload.value("messageList", json::array())}};
    });
}

json Service::op_message_voice_to_text(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    store_.read([&](Connection& c) { visible_message(c, caller.user_id, id); });
    fail(code::forbidden, "Voice to text is not enabled on this chat service.");
}

}  // namespace morvalen::chat
