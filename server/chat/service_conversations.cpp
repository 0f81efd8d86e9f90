// Conversations: each user's view of a one-to-one or group message stream.
#include <algorithm>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

const char* const kHiddenFilter =
    " AND m.id NOT IN (SELECT message_id FROM chat_hidden WHERE user_id = ?) ";

json last_message_json(const json& m) {
    return {
        {"ID", m["ID"]},
        {"lastTime", m["time"]},
        {"lastSequence", m["sequence"]},
        {"fromAccount", m["from"]},
        {"nick", m["nick"]},
        {"nameCard", m["nameCard"]},
        {"type", m["type"]},
        {"payload", m["payload"]},
        {"messageForShow",
         m["type"] == "text" && m["payload"].contains("text") ? m["payload"]["text"] : json("")},
        {"isRevoked", m["isRevoked"]},
        {"cloudCustomData", m["cloudCustomData"]}};
}

json conversation_json(Connection& c, const ConversationRow& row) {
    const bool group = row.conv_id.rfind("GROUP", 0) == 0;
    const std::int64_t top = row.visible_to.value_or(INT64_MAX);
    const std::int64_t seen = std::max(row.read_seq, row.cleared_seq);
    json last = nullptr;
    std::int64_t last_seq_value = 0;
    {
        auto rows = c.query(std::string(kMessageSelect) +
                                "WHERE m.stream = ? AND m.seq > ? AND m.seq <= ?" + kHiddenFilter +
                                "ORDER BY m.seq DESC LIMIT 1",
                            {row.stream, row.cleared_seq, top, row.owner});
        if (!rows.empty()) {
            const auto m = message_json(c, read_message_row(rows.front()), row.owner);
            last_seq_value = m["sequence"].get<std::int64_t>();
            last = last_message_json(m);
        }
    }
    std::int64_t unread = 0;
    if (auto r = c.query_one(
            "SELECT COUNT(*) FROM chat_messages WHERE stream = ? AND seq > ? AND seq <= ? "
            "AND sender <> ?",
            {row.stream, seen, top, row.owner})) {
        unread = r->integer(0);
    }
    json at = json::array();
    if (group && unread > 0) {
        for (const auto& r :
             c.query("SELECT seq, MAX(user_id = ?), MAX(user_id = '@ALL') FROM chat_mentions "
                     "WHERE stream = ? AND seq > ? AND seq <= ? AND user_id IN (?, '@ALL') "
                     "GROUP BY seq ORDER BY seq",
                     {row.owner, row.stream, seen, top, row.owner})) {
            const bool me = r.integer(1) != 0;
            const bool all = r.integer(2) != 0;
            at.push_back({{"messageSequence", r.integer(0)},
                          {"atTypeArray", json::array({me && all ? 3 : (all ? 2 : 1)})}});
        }
    }
    json out{{"conversationID", row.conv_id},
             {"type", group ? "GROUP" : "C2C"},
             {"userProfile", nullptr},
             {"groupProfile", nullptr},
             {"remark", ""},
             {"unreadCount", unread},
             {"isPinned", row.pinned},
             {"messageRemindType", row.remind},
             {"lastMessage", last},
             {"draftText", row.draft},
             {"groupAtInfoList", at},
             {"lastSequence", std::max(last_seq_value, std::min(top, last_seq(c, row.stream)))},
             {"operationType", row.left_reason}};
    if (group) {
        const auto gid = row.conv_id.substr(5);
        if (auto g = load_group(c, gid))
            out["groupProfile"] = group_json(c, *g, row.owner);
        else
            out["groupProfile"] = {
                {"groupID", gid}, {"name", ""}, {"type", "Work"}, {"avatar", ""}};
    } else {
        const auto peer = row.conv_id.substr(3);
        out["userProfile"] = load_profile(c, peer).value_or(default_profile(peer));
        if (auto f =
                c.query_one("SELECT remark FROM chat_friends WHERE owner = ? AND friend_id = ?",
                            {row.owner, peer})) {
            out["remark"] = f->text(0);
        }
    }
    return out;
}

ConversationRow require_conversation(Connection& c, const std::string& owner,
                                     const std::string& conv_id) {
    auto row = load_conversation(c, owner, conv_id);
    if (!row)
        fail(code::not_found, "No such conversation.");
    return *row;
}

std::string conversation_arg(const Args& a) {
    auto id = a.text("conversationID", 160);
    if (id.rfind("C2C", 0) != 0 && id.rfind("GROUP", 0) != 0) {
        fail(code::bad_request, "\"conversationID\" must start with \"C2C\" or \"GROUP\".");
    }
    return id;
}

}  // namespace

json Service::op_conversation_list(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        std::vector<json> list;
        for (const auto& r :
             c.query("SELECT conv_id FROM chat_conversations WHERE owner = ? AND deleted = 0",
                     {caller.user_id})) {
            if (auto row = load_conversation(c, caller.user_id, r.text(0))) {
                list.push_back(conversation_json(c, *row));
            }
        }
        std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
            if (a["isPinned"] != b["isPinned"])
                return a["isPinned"].get<bool>();
            const auto ta =
                a["lastMessage"].is_null() ? 0 : a["lastMessage"]["lastTime"].get<std::int64_t>();
            const auto tb =
                b["lastMessage"].is_null() ? 0 : b["lastMessage"]["lastTime"].get<std::int64_t>();
            return ta > tb;
        });
        return json{{"conversationList", list}};
    });
}

json Service::op_conversation_get(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    return store_.read([&](Connection& c) {
        if (auto row = load_conversation(c, caller.user_id, id)) {
            return json{{"conversation", conversation_json(c, *row)}};
        }
        // A conversation not started yet: show it empty if the other side exists.
        ConversationRow row;
        row.owner = caller.user_id;
        row.conv_id = id;
        row.remind = "AcceptAndNotify";
        if (id.rfind("C2C", 0) == 0) {
            const auto peer = id.substr(3);
            if (peer.empty() || peer == caller.user_id ||
                (!user_exists(c, peer) &&
                 (directory_ == nullptr || !directory_->find_by_chat_user_id(peer)))) {
                fail(code::user_not_found, "The user does not exist.");
            }
            row.stream = c2c_stream(caller.user_id, peer);
        } else {
            const auto gid = id.substr(5);
            live_group(c, gid);
            require_member(c, gid, caller.user_id);
            row.stream = group_stream(gid);
        }
        return json{{"conversation", conversation_json(c, row)}};
    });
}

json Service::op_conversation_delete(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    store_.write([&](Connection& c) {
        auto row = require_conversation(c, caller.user_id, id);
        // Deleting also clears the history for this user, like the list entry it removes.
        c.execute(
            "UPDATE chat_conversations SET deleted = 1, pinned = 0, draft = '', cleared_seq = ?, "
            "read_seq = ? WHERE owner = ? AND conv_id = ?",
            {row.visible_to.value_or(last_seq(c, row.stream)),
             row.visible_to.value_or(last_seq(c, row.stream)), caller.user_id, id});
    });
    emit({caller.user_id}, "conversationDeleted", {{"conversationID", id}});
    return {{"conversationID", id}};
}

json Service::op_conversation_pin(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    const bool pinned = a.boolean("isPinned");
    store_.write([&](Connection& c) {
        require_conversation(c, caller.user_id, id);
        c.execute("UPDATE chat_conversations SET pinned = ? WHERE owner = ? AND conv_id = ?",
                  {std::int64_t{pinned}, caller.user_id, id});
    });
    return {{"conversationID", id}};
}

json Service::op_conversation_remind(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    const auto remind = a.text("messageRemindType", 32);
    if (remind != "AcceptAndNotify" && remind != "AcceptNotNotify" && remind != "Discard") {
        fail(code::bad_request, "\"messageRemindType\" is not a known setting.");
    }
    store_.write([&](Connection& c) {
        require_conversation(c, caller.user_id, id);
        c.execute("UPDATE chat_conversations SET remind = ? WHERE owner = ? AND conv_id = ?",
                  {remind, caller.user_id, id});
    });
    return {{"conversationID", id}};
}

json Service::op_conversation_draft(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    const auto draft = a.text("draftText", 64 * 1024 - 1024);
    store_.write([&](Connection& c) {
        if (!load_conversation(c, caller.user_id, id)) {
            if (draft.empty())
                return;
            if (id.rfind("C2C", 0) == 0) {
                const auto peer = id.substr(3);
                if (peer == caller.user_id || !user_exists(c, peer)) {
                    fail(code::user_not_found, "The user does not exist.");
                }
                touch_c2c(c, caller.user_id, peer);
            } else {
                fail(code::not_found, "No such conversation.");
            }
        }
        c.execute(
            "UPDATE chat_conversations SET draft = ?, deleted = 0 WHERE owner = ? AND conv_id = ?",
            {draft, caller.user_id, id});
    });
    return {{"conversationID", id}};
}

json Service::op_conversation_mark_read(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    const auto sequence = a.optional_integer("sequence", INT64_MAX);
    std::int64_t read = 0;
    store_.write([&](Connection& c) {
        auto row = require_conversation(c, caller.user_id, id);
        const auto top = row.visible_to.value_or(last_seq(c, row.stream));
        read = std::max(row.read_seq, std::min(sequence, top));
        c.execute("UPDATE chat_conversations SET read_seq = ? WHERE owner = ? AND conv_id = ?",
                  {read, caller.user_id, id});
    });
    if (id.rfind("C2C", 0) == 0) {
        emit({id.substr(3)}, "peerRead",
             {{"conversationID", "C2C" + caller.user_id}, {"sequence", read}});
    }
    return {{"conversationID", id}, {"sequence", read}};
}

}  // namespace morvalen::chat
