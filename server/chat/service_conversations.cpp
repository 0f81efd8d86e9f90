// Conversations: each user's view of a one-to-one or group message stream.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/message_json.hpp"
#include "chat/real_view.hpp"
#include "chat/repository/conversation_list_repository.hpp"
#include "chat/repository/friend_repository.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

// `atTypeArray` of a mention: of the user, of everyone, or both.
constexpr int kAtMe = 1;
constexpr int kAtAll = 2;
// Sent as the single value [3], not as [1, 2].
constexpr int kAtAllAndMe = 3;

// The display text of a last message that is not text, the same one every client reads for the
// kind (clients translate it); a text shows itself.
json message_for_show(const std::string& type, const json& payload) {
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
    // A text payload without a "text" field shows as an empty string instead of failing.
    if (type == "text")
        return payload.value("text", "");
    // A type missing from the table also shows as empty, so a new message type needs its entry
    // there to have a label in the list.
    const auto it = kByType.find(type);
    return it == kByType.end() ? "" : it->second;
}

// The entry's last message: the few fields a list shows, as `viewer` sees them (its read state
// and reactions are not part of it).
json last_message_json(const repo::MessageRow& m, const std::string& viewer) {
    // The display text is taken from the payload already fitted to the viewer, so both agree on
    // what this viewer may read. It must be computed before the payload is moved into the result.
    auto payload = payload_for(m, viewer);
    auto show = message_for_show(m.type, payload);
    return {{"ID", m.id},
            {"lastTime", m.time},
            {"lastSequence", m.seq},
            {"fromAccount", m.sender},
            {"nick", m.nick},
            {"nameCard", m.name_card},
            {"type", m.type},
            {"payload", std::move(payload)},
            {"messageForShow", std::move(show)},
            {"isRevoked", m.revoked},
            {"cloudCustomData", m.cloud}};
}

// What an entry shows beside its stored row.
struct EntryParts {
    // Filled in two ways, by listed_entries_json for many rows and by conversation_json for one,
    // and used up by entry_json. A field added here has to be set in both, or the list and the
    // single entry will differ.
    std::int64_t stream_last_seq = 0;  // the newest sequence number of the stream
    std::int64_t unread = 0;
    std::optional<repo::MessageRow> newest;  // the newest message the owner may see
    std::vector<repo::Mention> mentions;     // of the owner or everyone, after the read mark
    json profile;                            // the group's, or the peer's
    std::string remark;                      // the owner's for the peer
};

// Takes the parts by value and moves out of them. The test on the prefix at position 0 decides
// whether the entry is a group or a peer.
json entry_json(const repo::ConversationRow& row, EntryParts parts) {
    const bool group = row.conv_id.rfind(kConvTypeGroup, 0) == 0;
    // Without an upper limit the owner sees the stream to its end, so the largest integer stands
    // for no limit.
    const std::int64_t top = row.visible_to.value_or(INT64_MAX);
    json last = nullptr;
    std::int64_t last_seq_value = 0;
    if (parts.newest) {
        last_seq_value = parts.newest->seq;
        last = last_message_json(*parts.newest, row.owner);
    }
    json at = json::array();
    // Mentions are shown only while something is unread; conversation_json relies on this when it
    // skips reading them.
    if (group && parts.unread > 0) {
        for (const auto& m : parts.mentions) {
            const int type = m.of_user && m.of_everyone ? kAtAllAndMe
                             : m.of_everyone            ? kAtAll
                                                        : kAtMe;
            at.push_back({{"messageSequence", m.seq}, {"atTypeArray", json::array({type})}});
        }
    }
    // Exactly one of the two profiles is set. The other stays null, and both keys are always sent.
    // In the result, "lastSequence" is capped at what the owner may see: with visible_to 50, the
    // stream at 80 and the newest visible message at 48, it is max(48, min(50, 80)) = 50.
    json user_profile = nullptr, group_profile = nullptr;
    (group ? group_profile : user_profile) = std::move(parts.profile);
    return {{"conversationID", row.conv_id},
            {"type", group ? kConvTypeGroup : kConvTypeC2C},
            {"userProfile", std::move(user_profile)},
            {"groupProfile", std::move(group_profile)},
            {"remark", group ? std::string() : std::move(parts.remark)},
            {"unreadCount", parts.unread},
            {"isPinned", row.pinned},
            {"messageRemindType", row.remind},
            {"lastMessage", std::move(last)},
            {"draftText", row.draft},
            {"groupAtInfoList", std::move(at)},
            {"lastSequence", std::max(last_seq_value, std::min(top, parts.stream_last_seq))},
            {"operationType", row.left_reason}};
}

// The profile shown for a group whose record is gone.
json missing_group_profile(const std::string& group_id) {
    // Has fewer keys than group_json_of gives, with no "selfInfo" or "memberCount" among others,
    // so readers of a group profile cannot count on those.
    return {{"groupID", group_id}, {"name", ""}, {"type", "Work"}, {"avatar", ""}};
}

// The entries of one scope, read with the list's set statements, by conversation ID.
std::map<std::string, json> listed_entries_json(Connection& c, const repo::ListScope& scope) {
    auto entries = repo::listed_entries(c, scope);
    // Note which kinds occur, so that a list without groups skips the mention and group reads, and
    // one without peers skips the peer read.
    bool any_group = false, any_peer = false;
    for (const auto& e : entries)
        (e.row.conv_id.rfind(kConvTypeGroup, 0) == 0 ? any_group : any_peer) = true;
    const auto mentions = any_group ? repo::unread_mentions(c, scope)
                                    : std::map<std::string, std::vector<repo::Mention>>{};
    const auto peers =
        any_peer ? repo::listed_peers(c, scope) : std::map<std::string, repo::ListedPeer>{};
    const auto groups =
        any_group ? repo::listed_groups(c, scope) : std::map<std::string, repo::ListedGroup>{};

    static const std::vector<repo::Mention> kNoMentions;
    std::map<std::string, json> out;
    for (auto& e : entries) {
        const auto& row = e.row;
        EntryParts parts;
        parts.stream_last_seq = e.stream_last_seq;
        parts.unread = e.unread;
        // Only the message is moved out of the entry; its row is still read below through the
        // reference.
        parts.newest = std::move(e.newest);
        const auto target = conversation_target(row.conv_id);
        if (row.conv_id.rfind(kConvTypeGroup, 0) == 0) {
            const auto m = mentions.find(row.conv_id);
            parts.mentions = m == mentions.end() ? kNoMentions : m->second;
            const auto g = groups.find(row.conv_id);
            // The entry's own notification setting is the one the group shows as the owner's.
            parts.profile = g == groups.end() ? missing_group_profile(target)
                                              : group_json_of(g->second.group, g->second.self,
                                                              row.remind, g->second.member_count);
        } else {
            const auto p = peers.find(row.conv_id);
            // A peer can be found without a chat profile. The default profile is shown then, but
            // the owner's remark is still used, hence the separate test after this one.
            if (p != peers.end() && p->second.profile) {
                parts.profile = profile_json(*p->second.profile);
            } else {
                parts.profile = default_profile(target);
            }
            if (p != peers.end())
                parts.remark = p->second.remark;
        }
        out.emplace(row.conv_id, entry_json(row, std::move(parts)));
    }
    // The map is ordered by conversation ID, not for display; op_conversation_list does the
    // sorting.
    return out;
}

}  // namespace

// Builds one entry with single reads, where listed_entries_json uses set statements for many. The
// row need not be stored: op_conversation_get passes one it has only filled in.
json detail::conversation_json(Connection& c, const repo::ConversationRow& row) {
    const std::int64_t top = row.visible_to.value_or(INT64_MAX);
    // Clearing can go past the read mark. With read_seq 5 and cleared_seq 9 the unread count
    // starts from 9, so messages the owner no longer sees are not counted.
    const std::int64_t seen = std::max(row.read_seq, row.cleared_seq);
    EntryParts parts;
    const auto newest = repo::messages_between(c, row.stream, row.owner, row.cleared_seq, top,
                                               repo::Order::newest_first, 1);
    if (!newest.empty())
        parts.newest = newest.front();
    parts.unread = repo::count_from_others(c, row.stream, seen, top, row.owner);
    parts.stream_last_seq = repo::last_seq(c, row.stream);
    const auto target = conversation_target(row.conv_id);
    if (row.conv_id.rfind(kConvTypeGroup, 0) == 0) {
        if (parts.unread > 0)
            parts.mentions = repo::mentions(c, row.stream, row.owner, seen, top);
        const auto g = repo::find_group(c, target);
        parts.profile = g ? group_json(c, *g, row.owner) : missing_group_profile(target);
    } else {
        parts.profile = profile_or_default(c, target);
        if (auto f = repo::find_friend(c, row.owner, target))
            parts.remark = f->remark;
    }
    return entry_json(row, std::move(parts));
}

namespace {

// Meant to run in the same transaction as the change that follows, so that the row checked is the
// row changed.
repo::ConversationRow require_conversation(Connection& c, const std::string& owner,
                                           const std::string& conv_id) {
    auto row = repo::find_conversation(c, owner, conv_id);
    if (!row)
        fail(code::not_found, "No such conversation.");
    return *row;
}

std::string conversation_arg(const Args& a) {
    auto id = a.text("conversationID", 160);
    // Only the prefix is checked, so a bare "C2C" or "GROUP" passes and yields an empty target.
    // Operations that use the target have to deal with that themselves.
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
        // Full conversation IDs rather than group IDs, since they are compared with the keys of
        // the listed entries and handed on as the second scope.
        std::set<std::string> vip_ids;
        for (const auto& gid : vip.group_ids)
            vip_ids.insert(kConvTypeGroup + gid);
        // An own entry for one of these groups is dropped whether or not the shadow has an entry
        // to replace it.
        for (auto& [id, entry] : listed_entries_json(c, {caller.user_id})) {
            if (!vip_ids.contains(id))
                list.push_back(std::move(entry));
        }
        if (!vip_ids.empty()) {
            auto shadows = listed_entries_json(
                c, {vip.shadow, std::vector<std::string>(vip_ids.begin(), vip_ids.end())});
            for (const auto& gid : vip.group_ids) {
                if (auto it = shadows.find(kConvTypeGroup + gid); it != shadows.end())
                    list.push_back(std::move(it->second));
            }
        }
        // Pinned first, then the newest last message first; the keys are read once, not at
        // every comparison of thousands of entries.
        struct Keyed {
            bool pinned;
            std::int64_t time;
            // Points into the list, which must not grow, shrink or be reordered until the entries
            // are moved out below.
            json* entry;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(list.size());
        for (auto& e : list) {
            const auto& last = e["lastMessage"];
            // An entry without a last message gets time 0 and so falls behind the dated ones in
            // its half of the list.
            keyed.push_back({e["isPinned"].get<bool>(),
                             last.is_null() ? 0 : last["lastTime"].get<std::int64_t>(), &e});
        }
        // Pinned at time 100 comes before unpinned at time 900. Ties keep the order of gathering:
        // own entries by conversation ID, then the shadow's in the order of its groups.
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.pinned != b.pinned)
                return a.pinned;
            return a.time > b.time;
        });
        json sorted = json::array();
        // The reference to the underlying array is needed to reserve space, and it is valid only
        // because the value was created as an array.
        sorted.get_ref<json::array_t&>().reserve(keyed.size());
        for (const auto& k : keyed)
            sorted.push_back(std::move(*k.entry));
        json out = json::object();
        out["conversationList"] = std::move(sorted);
        return out;
    });
}

// Tries three sources in turn: the row of the shadow that reads the group, the caller's own row,
// and a row made up for a conversation not started. It only reads, so opening an empty
// conversation stores nothing.
json Service::op_conversation_get(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    return store_.read([&](Connection& c) {
        if (id.rfind(kConvTypeGroup, 0) == 0) {
            // The entry of a shadow's VIP group, for its real identity.
            const auto reader =
                reading_member(c, directory_, conversation_target(id), caller.user_id);
            // If the other reader has no row for the group, the search goes on with the caller's
            // own.
            if (reader && *reader != caller.user_id) {
                if (auto row = repo::find_conversation(c, *reader, id))
                    return json{{"conversation", conversation_json(c, *row)}};
            }
        }
        // A stored row is enough here; group and membership are not checked again. An entry whose
        // group record is gone still opens, with the profile from missing_group_profile.
        if (auto row = repo::find_conversation(c, caller.user_id, id)) {
            return json{{"conversation", conversation_json(c, *row)}};
        }
        // A conversation not started yet: show it empty if the other side exists.
        repo::ConversationRow row;
        // This row is never saved. It carries just what conversation_json needs, and the remind
        // value matches the default in group_json_of.
        row.owner = caller.user_id;
        row.conv_id = id;
        row.remind = "AcceptAndNotify";
        if (id.rfind(kConvTypeC2C, 0) == 0) {
            const auto peer = conversation_target(id);
            // An account that has no chat profile yet still counts as an existing peer and is
            // shown with the default profile. ensure_known_user would not do here, as it inserts a
            // row and this is a read.
            if (peer.empty() || peer == caller.user_id ||
                (!repo::user_exists(c, peer) &&
                 (directory_ == nullptr || !directory_->find_by_chat_user_id(peer)))) {
                fail(code::user_not_found, "The user does not exist.");
            }
            row.stream = c2c_stream(caller.user_id, peer);
        } else {
            const auto gid = conversation_target(id);
            // The group is checked before the membership, so a dismissed group is reported as
            // missing even to its former members.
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
        // The clear mark is the last sequence number this user could see. With the stream at 120
        // it is 120, so message 121 is visible again; with visible_to 80 it is 80.
        auto row = require_conversation(c, caller.user_id, id);
        // Deleting also clears the history for this user, like the list entry it removes.
        repo::delete_conversation(c, caller.user_id, id,
                                  row.visible_to.value_or(repo::last_seq(c, row.stream)));
    });
    // Sent after the write has returned, so a failed delete announces nothing. Only the caller is
    // told; the other side keeps its own row.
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
    // Checked before the transaction opens, and by exact spelling, so no other value is stored
    // through this operation.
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
        // Without a row, an empty draft has nothing to clear and the call succeeds without
        // creating a conversation.
        if (!repo::find_conversation(c, caller.user_id, id)) {
            if (draft.empty())
                return;
            if (id.rfind(kConvTypeC2C, 0) == 0) {
                const auto peer = conversation_target(id);
                // Stricter than op_conversation_get: the peer needs a chat profile, an account
                // alone is not enough. touch_c2c then opens the rows of both users, not just the
                // caller's.
                if (peer == caller.user_id || !repo::user_exists(c, peer)) {
                    fail(code::user_not_found, "The user does not exist.");
                }
                touch_c2c(c, caller.user_id, peer);
            } else {
                // A group conversation is not started by a draft; its row must already be there.
                fail(code::not_found, "No such conversation.");
            }
        }
        repo::set_draft(c, caller.user_id, id, draft);
    });
    return {{"conversationID", id}};
}

json Service::op_conversation_mark_read(const Caller& caller, const Args& a) {
    const auto id = conversation_arg(a);
    // Leaving the sequence out means everything: the largest integer is cut down to the newest
    // visible message below.
    const auto sequence = a.optional_integer("sequence", INT64_MAX);
    std::int64_t read = 0;
    std::vector<Event> views;
    store_.write([&](Connection& c) {
        auto row = require_conversation(c, caller.user_id, id);
        const auto top = row.visible_to.value_or(repo::last_seq(c, row.stream));
        // The mark never moves back and never passes what the user can see. With read_seq 40 and
        // top 60, a sequence of 50 gives 50, 999 gives 60 and 30 leaves 40.
        read = std::max(row.read_seq, std::min(sequence, top));
        repo::set_read_seq(c, caller.user_id, id, read);
        // A shadow read its VIP group: its real session's entry loses the unread count too.
        if (id.rfind(kConvTypeGroup, 0) == 0)
            queue_real_views(c, directory_, hub_, conversation_target(id), {caller.user_id}, false,
                             views);
    });
    // The events are collected inside the transaction but sent only once it has ended, so nobody
    // hears of a read mark that was not stored.
    for (const auto& e : views)
        emit(e.users, e.name, e.data);
    // The peer knows this conversation under the caller's ID, so the event carries "C2C" + caller,
    // not the ID from the request. The sequence is the mark as stored, which can differ from the
    // one asked for. Groups send no such event.
    if (id.rfind(kConvTypeC2C, 0) == 0) {
        emit({conversation_target(id)}, "peerRead",
             {{"conversationID", kConvTypeC2C + caller.user_id}, {"sequence", read}});
    }
    return {{"conversationID", id}, {"sequence", read}};
}

}  // namespace morvalen::chat
