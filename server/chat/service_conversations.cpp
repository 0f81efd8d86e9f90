// Conversations: each user's view of a one-to-one or group message stream.
#include <algorithm>
#include <unordered_map>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/message_json.hpp"
#include "chat/real_view.hpp"
#include "chat/repository/friend_repository.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

// `atTypeArray` of a mention: of the user, of everyone, or both.
constexpr int kAtMe = 1;
constexpr int kAtAll = 2;
constexpr int kAtAllAndMe = 3;

// The display text of a last message that is not text, the same one every client reads for the
// kind (clients translate it); a text shows itself.
json message_for_show(const json& m) {
    static const std::unordered_map<std::string, std::string> kByType{
        {"image", "[Image]"},
        {"audio", "[Voice]"},
        {"video", "[Video]"},
        {"file", "[File]"},
        {"location", "[Location]"},
        {"face", "[Animated Sticker]"},
        {"custom", "[Custom Messages]"},
        {"groupTip", "[Group Notification]"},
        {"groupSystemNotice", "[Group Notification]"},
        {"merged", "[Chat Record]"}};
    const auto type = m.value("type", "");
    if (type == "text")
        return m["payload"].value("text", "");
    const auto it = kByType.find(type);
    return it == kByType.end() ? "" : it->second;
}

json last_message_json(const json& m) {
    return {{"ID", m["ID"]},
            {"lastTime", m["time"]},
            {"lastSequence", m["sequence"]},
            {"fromAccount", m["from"]},
            {"nick", m["nick"]},
            {"nameCard", m["nameCard"]},
            {"type", m["type"]},
            {"payload", m["payload"]},
            {"messageForShow", message_for_show(m)},
            {"isRevoked", m["isRevoked"]},
            {"cloudCustomData", m["cloudCustomData"]}};
}

}  // namespace

json detail::conversation_json(Connection& c, const repo::ConversationRow& row) {
    const bool group = row.conv_id.rfind(kConvTypeGroup, 0) == 0;
    const std::int64_t top = row.visible_to.value_or(INT64_MAX);
    const std::int64_t seen = std::max(row.read_seq, row.cleared_seq);
    json last = nullptr;
    std::int64_t last_seq_value = 0;
    const auto newest = repo::messages_between(c, row.stream, row.owner, row.cleared_seq, top,
                                               repo::Order::newest_first, 1);
    if (!newest.empty()) {
        const auto m = message_json(c, newest.front(), row.owner);
        last_seq_value = m["sequence"].get<std::int64_t>();
        last = last_message_json(m);
    }
    const auto unread = repo::count_from_others(c, row.stream, seen, top, row.owner);
    json at = json::array();
    if (group && unread > 0) {
        for (const auto& m : repo::mentions(c, row.stream, row.owner, seen, top)) {
            const int type = m.of_user && m.of_everyone ? kAtAllAndMe
                             : m.of_everyone            ? kAtAll
                                                        : kAtMe;
            at.push_back({{"messageSequence", m.seq}, {"atTypeArray", json::array({type})}});
        }
    }
    json out{
        {"conversationID", row.conv_id},
        {"type", group ? kConvTypeGroup : kConvTypeC2C},
        {"userProfile", nullptr},
        {"groupProfile", nullptr},
        {"remark", ""},
        {"unreadCount", unread},
        {"isPinned", row.pinned},
        {"messageRemindType", row.remind},
        {"lastMessage", last},
        {"draftText", row.draft},
        {"groupAtInfoList", at},
        {"lastSequence", std::max(last_seq_value, std::min(top, repo::last_seq(c, row.stream)))},
        {"operationType", row.left_reason}};
    if (group) {
        const auto gid = conversation_target(row.conv_id);
        if (auto g = repo::find_group(c, gid))
            out["groupProfile"] = group_json(c, *g, row.owner);
        else
            out["groupProfile"] = {
                {"groupID", gid}, {"name", ""}, {"type", "Work"}, {"avatar", ""}};
    } else {
        const auto peer = conversation_target(row.conv_id);
        out["userProfile"] = profile_or_default(c, peer);
        if (auto f = repo::find_friend(c, row.owner, peer))
            out["remark"] = f->remark;
    }
    return out;
}

namespace {

repo::ConversationRow require_conversation(Connection& c, const std::string& owner,
                                           const std::string& conv_id) {
    auto row = repo::find_conversation(c, owner, conv_id);
    if (!row)
        fail(code::not_found, "No such conversation.");
    return *row;
}

std::string conversation_arg(const Args& a) {
    auto id = a.text("conversationID", 160);
    if (id.rfind(kConvTypeC2C, 0) != 0 && id.rfind(kConvTypeGroup, 0) != 0) {
        fail(code::bad_request, "\"conversationID\" must start with \"C2C\" or \"GROUP\".");
    }
    return id;
}

}  // namespace

json Service::op_conversation_list(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        std::vector<json> list;
        // A real identity lists its shadow's VIP groups too, each entry as the shadow sees it;
        // the shadow's entry stands in for a stale one of the real identity's own.
        const auto vip = shadow_vip_groups(c, directory_, caller.user_id);
        std::vector<std::string> vip_ids;
        for (const auto& gid : vip.group_ids)
            vip_ids.push_back(kConvTypeGroup + gid);
        const auto is_vip = [&](const std::string& id) {
            return std::find(vip_ids.begin(), vip_ids.end(), id) != vip_ids.end();
        };
        for (const auto& id : repo::listed_conversations(c, caller.user_id)) {
            if (is_vip(id))
                continue;
            if (auto row = repo::find_conversation(c, caller.user_id, id))
                list.push_back(conversation_json(c, *row));
        }
        for (const auto& id : vip_ids) {
            if (auto row = repo::find_conversation(c, vip.shadow, id); row && !row->deleted)
                list.push_back(conversation_json(c, *row));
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
        if (id.rfind(kConvTypeGroup, 0) == 0) {
            // The entry of a shadow's VIP group, for its real identity.
            const auto reader =
                reading_member(c, directory_, conversation_target(id), caller.user_id);
            if (reader && *reader != caller.user_id) {
                if (auto row = repo::find_conversation(c, *reader, id))
                    return json{{"conversation", conversation_json(c, *row)}};
            }
        }
        if (auto row = repo::find_conversation(c, caller.user_id, id)) {
            return json{{"conversation", conversation_json(c, *row)}};
        }
        // A conversation not started yet: show it empty if the other side exists.
        repo::ConversationRow row;
        row.owner = caller.user_id;
        row.conv_id = id;
        row.remind = "AcceptAndNotify";
        if (id.rfind(kConvTypeC2C, 0) == 0) {
            const auto peer = conversation_target(id);
            if (peer.empty() || peer == caller.user_id ||
                (!repo::user_exists(c, peer) &&
                 (directory_ == nullptr || !directory_->find_by_chat_user_id(peer)))) {
                fail(code::user_not_found, "The user does not exist.");
            }
            row.stream = c2c_stream(caller.user_id, peer);
        } else {
            const auto gid = conversation_target(id);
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
        repo::delete_conversation(c, caller.user_id, id,
                                  row.visible_to.value_or(repo::last_seq(c, row.stream)));
    });
    emit({caller.user_id}, "conversationDeleted", {{"conversationID", id}});
    return {{"conversationID", id}};
}

json Service::op_conversation_pin(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    const bool pinned = a.boolean("isPinned");
    store_.write([&](Connection& c) {
        require_conversation(c, caller.user_id, id);
        repo::set_pinned(c, caller.user_id, id, pinned);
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
        repo::set_remind(c, caller.user_id, id, remind);
    });
    return {{"conversationID", id}};
}

json Service::op_conversation_draft(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    const auto draft = a.text("draftText", 64 * 1024 - 1024);
    store_.write([&](Connection& c) {
        if (!repo::find_conversation(c, caller.user_id, id)) {
            if (draft.empty())
                return;
            if (id.rfind(kConvTypeC2C, 0) == 0) {
                const auto peer = conversation_target(id);
                if (peer == caller.user_id || !repo::user_exists(c, peer)) {
                    fail(code::user_not_found, "The user does not exist.");
                }
                touch_c2c(c, caller.user_id, peer);
            } else {
                fail(code::not_found, "No such conversation.");
            }
        }
        repo::set_draft(c, caller.user_id, id, draft);
    });
    return {{"conversationID", id}};
}

json Service::op_conversation_mark_read(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    const auto sequence = a.optional_integer("sequence", INT64_MAX);
    std::int64_t read = 0;
    std::vector<Event> views;
    store_.write([&](Connection& c) {
        auto row = require_conversation(c, caller.user_id, id);
        const auto top = row.visible_to.value_or(repo::last_seq(c, row.stream));
        read = std::max(row.read_seq, std::min(sequence, top));
        repo::set_read_seq(c, caller.user_id, id, read);
        // A shadow read its VIP group: its real session's entry loses the unread count too.
        if (id.rfind(kConvTypeGroup, 0) == 0)
            queue_real_views(c, directory_, hub_, conversation_target(id), {caller.user_id}, false,
                             views);
    });
    for (const auto& e : views)
        emit(e.users, e.name, e.data);
    if (id.rfind(kConvTypeC2C, 0) == 0) {
        emit({conversation_target(id)}, "peerRead",
             {{"conversationID", kConvTypeC2C + caller.user_id}, {"sequence", read}});
    }
    return {{"conversationID", id}, {"sequence", read}};
}

}  // namespace morvalen::chat
