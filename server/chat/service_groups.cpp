// Groups: creation, profile, membership and roles, with a group tip in the message stream for
// every change that members see and a system notice for the users a change is about.
#include <algorithm>
#include <random>
#include <set>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

using Pending = Event;

enum Tip {
    kJoin = 1,
    kQuit = 2,
    kKicked = 3,
    kSetAdmin = 4,
    kCancelAdmin = 5,
    kProfile = 6,
    kMemberProfile = 7,
    kOwnerChanged = 8
};
enum Notice {
    kJoinRequest = 1,
    kJoinAccepted = 2,
    kJoinRefused = 3,
    kKickedOut = 4,
    kDismissed = 5,
    kCreated = 6,
    kInvited = 7,
    kQuitNotice = 8
};

std::string random_hex(std::size_t bytes) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto b = rng() & 0xff;
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

std::string random_group_id() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string id(1, static_cast<char>('1' + rng() % 9));
    for (int i = 0; i < 9; ++i)
        id += static_cast<char>('0' + rng() % 10);
    return id;
}

std::string nick_of(Connection& c, const std::string& user) {
    auto p = load_profile(c, user);
    const auto nick = p ? (*p)["nick"].get<std::string>() : std::string();
    return nick.empty() ? user : nick;
}

// Stores a group tip as the next message of the group's stream and queues its delivery.
std::int64_t post_tip(Connection& c, const GroupRow& g, const std::string& op_user, int op_type,
                      const std::vector<std::string>& users, const json& extra,
                      const std::vector<std::string>& also_tell, std::vector<Pending>& out) {
    json nicks = json::array();
    for (const auto& u : users)
        nicks.push_back(nick_of(c, u));
    json payload{{"operatorID", op_user},
                 {"operatorNick", nick_of(c, op_user)},
                 {"operationType", op_type},
                 {"userIDList", users},
                 {"nickList", nicks},
                 {"newGroupProfile", extra.value("newGroupProfile", json(nullptr))},
                 {"memberList", extra.value("memberList", json::array())},
                 {"memberNum", member_count(c, g.group_id)}};
    const auto stream = group_stream(g.group_id);
    const auto seq =
        c.query_one(
             "INSERT INTO chat_streams(stream, last_seq) VALUES(?, 1) ON CONFLICT(stream) "
             "DO UPDATE SET last_seq = last_seq + 1 RETURNING last_seq",
             {stream})
            ->integer(0);
    const auto id = random_hex(16);
    const auto now = now_seconds();
    c.execute(
        "INSERT INTO chat_messages(stream, seq, id, sender, conv_type, target, type, payload, "
        "time) "
        "VALUES(?, ?, ?, ?, 'GROUP', ?, 'groupTip', ?, ?)",
        {stream, seq, id, op_user, g.group_id, payload.dump(), now});
    auto receivers = member_ids(c, g.group_id);
    receivers.insert(receivers.end(), also_tell.begin(), also_tell.end());
    out.push_back(
        {receivers, "message", {{"message", message_json(c, *load_message(c, id), op_user)}}});
    return seq;
}

void queue_notice(Connection& c, const GroupRow& g, const std::string& op_user, int op_type,
                  const std::vector<std::string>& to, const std::string& note,
                  std::vector<Pending>& out) {
    if (to.empty())
        return;
    json message{
        {"ID", random_hex(16)},
        {"conversationID", "SYSTEM"},
        {"conversationType", "SYSTEM"},
        {"type", "groupSystemNotice"},
        {"from", op_user},
        {"to", g.group_id},
        {"nick", nick_of(c, op_user)},
        {"nameCard", ""},
        {"avatar", ""},
        {"time", now_seconds()},
        {"sequence", 0},
        {"payload",
         {{"operationType", op_type},
          {"groupProfile",
           {{"groupID", g.group_id}, {"name", g.name}, {"type", g.type}, {"avatar", g.avatar}}},
          {"operatorID", op_user},
          {"handleMessage", note},
          {"userIDList", to}}},
        {"cloudCustomData", ""},
        {"isRevoked", false}};
    out.push_back({to, "groupSystemNotice", {{"message", message}}});
}

void changed(const GroupRow& g, const std::vector<std::string>& users, std::vector<Pending>& out) {
    out.push_back({users, "groupChanged", {{"groupID", g.group_id}}});
}

bool manager(const Member& m) {
    return m.role == "Owner" || m.role == "Admin";
}

// Adds a member (or brings a former one back); they see the history from now on.
void add_member(Connection& c, const GroupRow& g, const std::string& user,
                const std::string& role) {
    const auto stream = group_stream(g.group_id);
    const auto top = last_seq(c, stream);
    c.execute(
        "INSERT INTO chat_group_members(group_id, user_id, role, join_time) VALUES(?, ?, ?, ?) "
        "ON CONFLICT(group_id, user_id) DO NOTHING",
        {g.group_id, user, role, now_seconds()});
    c.execute(
        "INSERT INTO chat_conversations(owner, conv_id, stream, cleared_seq, read_seq) "
        "VALUES(?, ?, ?, ?, ?) ON CONFLICT(owner, conv_id) DO UPDATE SET deleted = 0, "
        "visible_to = NULL, left_reason = 0, cleared_seq = excluded.cleared_seq, read_seq = "
        "excluded.read_seq",
        {user, "GROUP" + g.group_id, stream, top, top});
}

// Takes a member out; their conversation stays readable up to `until`.
void remove_member(Connection& c, const GroupRow& g, const std::string& user, std::int64_t until,
                   int reason) {
    c.execute("DELETE FROM chat_group_members WHERE group_id = ? AND user_id = ?",
              {g.group_id, user});
    c.execute(
        "UPDATE chat_conversations SET visible_to = ?, left_reason = ? WHERE owner = ? AND conv_id "
        "= ?",
        {until, std::int64_t{reason}, user, "GROUP" + g.group_id});
}

bool known_user(Connection& c, const account::Directory* directory, const std::string& user) {
    if (user_exists(c, user))
        return true;
    if (directory == nullptr || !directory->find_by_chat_user_id(user))
        return false;
    c.execute("INSERT INTO chat_users(user_id, created_at) VALUES(?, ?) ON CONFLICT DO NOTHING",
              {user, now_seconds()});
    return true;
}

json client_custom_fields(const json& value, const char* what) {
    auto list = custom_field_list(value, what);
    for (const auto& e : list) {
        if (e["key"].get<std::string>().rfind("mv_", 0) == 0) {
            fail(code::forbidden, "The custom field \"" + e["key"].get<std::string>() +
                                      "\" is kept by the account service.");
        }
    }
    return list;
}

json merge_fields(const std::string& stored, const json& changes) {
    auto merged = parse_json_or(stored, json::array());
    for (const auto& e : changes) {
        bool replaced = false;
        for (auto& old : merged) {
            if (old.is_object() && old.value("key", "") == e["key"]) {
                old["value"] = e["value"];
                replaced = true;
            }
        }
        if (!replaced)
            merged.push_back(e);
    }
    return merged;
}

const std::set<std::string> kGroupTypes{"Work", "Public", "Meeting", "Community"};
const std::set<std::string> kJoinOptions{"FreeAccess", "NeedPermission", "DisableApply"};

}  // namespace

json Service::op_group_list(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& r : c.query("SELECT g.group_id FROM chat_group_members m JOIN chat_groups "
                                     "g ON g.group_id = m.group_id "
                                     "WHERE m.user_id = ? AND g.dismissed = 0 ORDER BY m.join_time",
                                     {caller.user_id})) {
            list.push_back(group_json(c, *load_group(c, r.text(0)), caller.user_id));
        }
        return json{{"groupList", list}};
    });
}

json Service::op_group_get(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto filter = a.optional_text_list("groupCustomFieldFilter", 50, 64);
    return store_.read([&](Connection& c) {
        const auto g = live_group(c, gid);
        if (!membership(c, gid, caller.user_id) && g.type != "Public") {
            fail(code::not_group_member, "You are not a member of this group.");
        }
        auto out = group_json(c, g, caller.user_id);
        if (!filter.empty()) {
            json kept = json::array();
            for (const auto& e : out["groupCustomField"]) {
                if (std::find(filter.begin(), filter.end(), e.value("key", "")) != filter.end())
                    kept.push_back(e);
            }
            out["groupCustomField"] = kept;
        }
        return json{{"group", out}};
    });
}

json Service::op_group_search(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    return store_.read([&](Connection& c) {
        const auto g = load_group(c, gid);
        if (!g || g->dismissed || (g->type != "Public" && !membership(c, gid, caller.user_id))) {
            fail(code::group_not_found, "The group does not exist.");
        }
        return json{{"group", group_json(c, *g, caller.user_id)}};
    });
}

json Service::op_group_create(const Caller& caller, const Args& a) {
    auto gid = a.optional_text("groupID", "", 48);
    for (const unsigned char ch : gid) {
        if (std::isalnum(ch) == 0 && ch != '_' && ch != '-' && ch != '@' && ch != '#') {
            fail(code::bad_request, "\"groupID\" may hold letters, digits and _ - @ # only.");
        }
    }
    const auto name = a.text("name", 100);
    if (name.empty())
        fail(code::bad_request, "\"name\" must not be empty.");
    const auto type = a.text("type", 16);
    if (!kGroupTypes.contains(type))
        fail(code::bad_request, "\"type\" is not a group type.");
    const auto avatar = a.optional_text("avatar", "", 2048);
    const auto intro = a.optional_text("introduction", "", 1024);
    const auto notification = a.optional_text("notification", "", 1024);
    auto join =
        a.optional_text("joinOption", type == "Work" ? "DisableApply" : "NeedPermission", 32);
    if (!kJoinOptions.contains(join))
        fail(code::bad_request, "\"joinOption\" is not a join option.");
    if (type == "Work")
        join = "DisableApply";  // work groups grow by invitation only
    const auto invite = type == "Work" ? std::string("FreeAccess") : std::string("NeedPermission");
    json custom = json::array();
    if (a.has("groupCustomField"))
        custom = client_custom_fields(a.raw()["groupCustomField"], "groupCustomField");
    std::vector<std::string> members;
    if (a.has("memberList")) {
        const auto& list = a.raw()["memberList"];
        if (!list.is_array() || list.size() > 500)
            fail(code::bad_request, "\"memberList\" must be a list of {userID}.");
        for (const auto& m : list) {
            if (!m.is_object() || !m.contains("userID") || !m["userID"].is_string() ||
                m["userID"].get_ref<const std::string&>().size() > 128) {
                fail(code::bad_request, "\"memberList\" must be a list of {userID}.");
            }
            const auto id = m["userID"].get<std::string>();
            if (id != caller.user_id &&
                std::find(members.begin(), members.end(), id) == members.end()) {
                members.push_back(id);
            }
        }
    }
    std::vector<Pending> pending;
    auto group = write_ordered(pending, [&](Connection& c) {
        if (gid.empty()) {
            do
                gid = random_group_id();
            while (load_group(c, gid));
        } else if (load_group(c, gid)) {
            fail(code::group_id_taken, "The group ID is already in use.");
        }
        c.execute(
            "INSERT INTO chat_groups(group_id, name, type, avatar, introduction, notification, "
            "owner_id, create_time, join_option, invite_option, custom) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {gid, name, type, avatar, intro, notification, caller.user_id, now_seconds(), join,
             invite, custom.dump()});
        const auto g = *load_group(c, gid);
        add_member(c, g, caller.user_id, "Owner");
        std::vector<std::string> added;
        for (const auto& m : members) {
            if (!known_user(c, directory_, m))
                continue;
            add_member(c, g, m, "Member");
            added.push_back(m);
        }
        if (!added.empty())
            post_tip(c, g, caller.user_id, kJoin, added, json::object(), {}, pending);
        queue_notice(c, g, caller.user_id, kCreated, member_ids(c, gid), "", pending);
        changed(g, member_ids(c, gid), pending);
        return group_json(c, g, caller.user_id);
    });
    return {{"group", group}};
}

json Service::op_group_update(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    std::vector<Pending> pending;
    auto group = write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        const bool editor = manager(me) || g.type == "Work";
        json changes = json::object();
        auto set_text = [&](const char* field, const char* column, std::size_t limit, bool open) {
            if (!a.has(field))
                return;
            if (!(open ? editor : manager(me)))
                fail(code::forbidden, "Only the owner and admins may change this.");
            const auto value = a.text(field, limit);
            if (std::string(field) == "name" && value.empty())
                fail(code::bad_request, "\"name\" must not be empty.");
            c.execute(std::string("UPDATE chat_groups SET ") + column + " = ? WHERE group_id = ?",
                      {value, gid});
            changes[field] = value;
        };
        set_text("name", "name", 100, true);
        set_text("notification", "notification", 1024, true);
        set_text("introduction", "introduction", 1024, true);
        set_text("avatar", "avatar", 2048, true);
        for (const char* field : {"joinOption", "inviteOption"}) {
            if (!a.has(field))
                continue;
            if (!manager(me))
                fail(code::forbidden, "Only the owner and admins may change this.");
            const auto value = a.text(field, 32);
            if (!kJoinOptions.contains(value))
                fail(code::bad_request, std::string("\"") + field + "\" is not a join option.");
            c.execute(std::string("UPDATE chat_groups SET ") +
                          (std::string(field) == "joinOption" ? "join_option" : "invite_option") +
                          " = ? WHERE group_id = ?",
                      {value, gid});
            changes[field] = value;
        }
        if (a.has("muteAllMembers")) {
            if (!manager(me))
                fail(code::forbidden, "Only the owner and admins may mute everyone.");
            const bool mute = a.boolean("muteAllMembers");
            c.execute("UPDATE chat_groups SET mute_all = ? WHERE group_id = ?",
                      {std::int64_t{mute}, gid});
            changes["muteAllMembers"] = mute;
        }
        if (a.has("groupCustomField")) {
            if (!manager(me))
                fail(code::forbidden, "Only the owner and admins may change this.");
            const auto fields =
                client_custom_fields(a.raw()["groupCustomField"], "groupCustomField");
            c.execute("UPDATE chat_groups SET custom = ? WHERE group_id = ?",
                      {merge_fields(g.custom, fields).dump(), gid});
        }
        const auto fresh = *load_group(c, gid);
        if (!changes.empty()) {
            post_tip(c, fresh, caller.user_id, kProfile, {}, {{"newGroupProfile", changes}}, {},
                     pending);
        }
        changed(fresh, member_ids(c, gid), pending);
        return group_json(c, fresh, caller.user_id);
    });
    return {{"group", group}};
}

json Service::op_group_join(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto note = a.optional_text("applyMessage", "", 512);
    std::vector<Pending> pending;
    auto status = write_ordered(pending, [&](Connection& c) -> std::string {
        const auto g = live_group(c, gid);
        if (membership(c, gid, caller.user_id))
            return "JoinedSuccess";
        if (g.type == "Work" || g.join_option == "DisableApply") {
            fail(code::join_refused, "This group does not take join applications.");
        }
        if (member_count(c, gid) >= g.max_members)
            fail(code::join_refused, "The group is full.");
        if (g.join_option == "FreeAccess") {
            add_member(c, g, caller.user_id, "Member");
            post_tip(c, g, caller.user_id, kJoin, {caller.user_id}, json::object(), {}, pending);
            changed(g, member_ids(c, gid), pending);
            return "JoinedSuccess";
        }
        c.execute(
            "DELETE FROM chat_group_applications WHERE group_id = ? AND applicant = ? AND handled "
            "= 0",
            {gid, caller.user_id});
        c.execute(
            "INSERT INTO chat_group_applications(group_id, applicant, kind, note, time) "
            "VALUES(?, ?, 0, ?, ?)",
            {gid, caller.user_id, note, now_seconds()});
        std::vector<std::string> managers;
        for (const auto& r :
             c.query("SELECT user_id FROM chat_group_members WHERE group_id = ? AND "
                     "role IN ('Owner', 'Admin')",
                     {gid})) {
            managers.push_back(r.text(0));
        }
        queue_notice(c, g, caller.user_id, kJoinRequest, managers, note, pending);
        return "WaitAdminApproval";
    });
    return {{"status", status}};
}

json Service::op_group_quit(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    std::vector<Pending> pending;
    write_ordered(pending, [&](Connection& c) {
        auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (me.role == "Owner") {
            auto others = c.query(
                "SELECT user_id FROM chat_group_members WHERE group_id = ? AND user_id <> ? "
                "ORDER BY role = 'Admin' DESC, join_time, user_id LIMIT 1",
                {gid, caller.user_id});
            if (others.empty()) {
                // The last member leaving ends the group.
                c.execute("UPDATE chat_groups SET dismissed = 1 WHERE group_id = ?", {gid});
                remove_member(c, g, caller.user_id, last_seq(c, group_stream(gid)), kQuitNotice);
                queue_notice(c, g, caller.user_id, kQuitNotice, {caller.user_id}, "", pending);
                return;
            }
            if (g.type != "Work")
                fail(code::forbidden, "The owner must hand the group over or dismiss it.");
            const auto heir = others.front().text(0);
            c.execute(
                "UPDATE chat_group_members SET role = 'Owner' WHERE group_id = ? AND user_id = ?",
                {gid, heir});
            c.execute("UPDATE chat_groups SET owner_id = ? WHERE group_id = ?", {heir, gid});
            g = *load_group(c, gid);
            post_tip(c, g, caller.user_id, kOwnerChanged, {heir}, json::object(), {}, pending);
        }
        const auto seq =
            post_tip(c, g, caller.user_id, kQuit, {caller.user_id}, json::object(), {}, pending);
        remove_member(c, g, caller.user_id, seq, kQuitNotice);
        queue_notice(c, g, caller.user_id, kQuitNotice, {caller.user_id}, "", pending);
        auto users = member_ids(c, gid);
        users.push_back(caller.user_id);
        changed(g, users, pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_dismiss(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    std::vector<Pending> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        if (require_member(c, gid, caller.user_id).role != "Owner") {
            fail(code::forbidden, "Only the owner may dismiss the group.");
        }
        const auto users = member_ids(c, gid);
        const auto top = last_seq(c, group_stream(gid));
        for (const auto& u : users)
            remove_member(c, g, u, top, kDismissed);
        c.execute("UPDATE chat_groups SET dismissed = 1 WHERE group_id = ?", {gid});
        queue_notice(c, g, caller.user_id, kDismissed, users, "", pending);
        changed(g, users, pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_members(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto offset = std::max<std::int64_t>(0, a.optional_integer("offset", 0));
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 100), 1, 100);
    const auto filter = a.optional_text_list("memberCustomFieldFilter", 50, 64);
    return store_.read([&](Connection& c) {
        live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        auto rows =
            c.query(std::string(kMemberSelect) +
                        "WHERE gm.group_id = ? ORDER BY CASE gm.role WHEN 'Owner' THEN 0 "
                        "WHEN 'Admin' THEN 1 ELSE 2 END, gm.join_time, gm.user_id LIMIT ? OFFSET ?",
                    {gid, count + 1, offset});
        const bool complete = static_cast<std::int64_t>(rows.size()) <= count;
        if (!complete)
            rows.pop_back();
        json list = json::array();
        for (const auto& r : rows)
            list.push_back(member_json(c, gid, r, me.role, caller.user_id, filter));
        return json{{"memberList", list},
                    {"offset", complete ? 0 : offset + count},
                    {"isCompleted", complete}};
    });
}

json Service::op_group_member_profile(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto ids = a.text_list("userIDList", 100, 128);
    const auto filter = a.optional_text_list("memberCustomFieldFilter", 50, 64);
    return store_.read([&](Connection& c) {
        live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        json list = json::array();
        for (const auto& id : ids) {
            auto rows = c.query(
                std::string(kMemberSelect) + "WHERE gm.group_id = ? AND gm.user_id = ?", {gid, id});
            if (!rows.empty())
                list.push_back(member_json(c, gid, rows.front(), me.role, caller.user_id, filter));
        }
        return json{{"memberList", list}};
    });
}

json Service::op_group_add_members(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto ids = a.text_list("userIDList", 500, 128);
    json ok = json::array(), failed = json::array(), existed = json::array();
    std::vector<Pending> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        bool allowed = false;
        if (g.type == "Work")
            allowed = true;
        else if (g.type == "Public" && g.invite_option != "DisableApply") {
            allowed = g.invite_option == "NeedPermission" ? manager(me) : true;
        }
        if (!allowed)
            fail(code::forbidden, "You may not invite members to this group.");
        std::vector<std::string> added;
        auto count = member_count(c, gid);
        for (const auto& id : ids) {
            if (membership(c, gid, id)) {
                existed.push_back(id);
            } else if (!known_user(c, directory_, id) || count >= g.max_members) {
                failed.push_back(id);
            } else {
                add_member(c, g, id, "Member");
                added.push_back(id);
                ok.push_back(id);
                ++count;
            }
        }
        if (added.empty())
            return;
        post_tip(c, g, caller.user_id, kJoin, added, json::object(), {}, pending);
        queue_notice(c, g, caller.user_id, kInvited, added, "", pending);
        changed(g, member_ids(c, gid), pending);
    });
    if (ok.empty() && !failed.empty())
        fail(code::user_not_found, "The user does not exist.");
    return {
        {"successUserIDList", ok}, {"failureUserIDList", failed}, {"existedUserIDList", existed}};
}

json Service::op_group_remove_members(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto ids = a.text_list("userIDList", 500, 128);
    const auto reason = a.optional_text("reason", "", 512);
    std::vector<Pending> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (!manager(me))
            fail(code::forbidden, "Only the owner and admins may remove members.");
        std::vector<std::string> removed;
        for (const auto& id : ids) {
            const auto target = membership(c, gid, id);
            if (!target)
                fail(code::not_group_member, "The user is not in the group.");
            if (id == caller.user_id || target->role == "Owner" ||
                (target->role == "Admin" && me.role != "Owner")) {
                fail(code::forbidden, "You may not remove this member.");
            }
            removed.push_back(id);
        }
        if (removed.empty())
            return;
        const auto seq =
            post_tip(c, g, caller.user_id, kKicked, removed, json::object(), {}, pending);
        for (const auto& id : removed)
            remove_member(c, g, id, seq, kKickedOut);
        queue_notice(c, g, caller.user_id, kKickedOut, removed, reason, pending);
        auto users = member_ids(c, gid);
        users.insert(users.end(), removed.begin(), removed.end());
        changed(g, users, pending);
    });
    return {{"userIDList", ids}};
}

json Service::op_group_set_role(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto user = a.text("userID", 128);
    const auto role = a.text("role", 16);
    if (role != "Admin" && role != "Member")
        fail(code::bad_request, "\"role\" must be \"Admin\" or \"Member\".");
    std::vector<Pending> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        if (require_member(c, gid, caller.user_id).role != "Owner") {
            fail(code::forbidden, "Only the owner may appoint admins.");
        }
        if (g.type == "Work")
            fail(code::forbidden, "Work groups have no admins.");
        const auto target = membership(c, gid, user);
        if (!target)
            fail(code::not_group_member, "The user is not in the group.");
        if (target->role == "Owner")
            fail(code::forbidden, "The owner's role cannot change.");
        if (target->role == role)
            return;
        c.execute("UPDATE chat_group_members SET role = ? WHERE group_id = ? AND user_id = ?",
                  {role, gid, user});
        post_tip(c, g, caller.user_id, role == "Admin" ? kSetAdmin : kCancelAdmin, {user},
                 json::object(), {}, pending);
        changed(g, member_ids(c, gid), pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_mute(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto user = a.text("userID", 128);
    const auto seconds = a.integer("muteTime");
    if (seconds < 0 || seconds > 10LL * 365 * 86400)
        fail(code::bad_request, "\"muteTime\" is out of range.");
    std::vector<Pending> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (!manager(me))
            fail(code::forbidden, "Only the owner and admins may mute members.");
        const auto target = membership(c, gid, user);
        if (!target)
            fail(code::not_group_member, "The user is not in the group.");
        if (target->role == "Owner" || (target->role == "Admin" && me.role != "Owner")) {
            fail(code::forbidden, "You may not mute this member.");
        }
        const auto until = seconds > 0 ? now_seconds() + seconds : 0;
        c.execute("UPDATE chat_group_members SET mute_until = ? WHERE group_id = ? AND user_id = ?",
                  {until, gid, user});
        post_tip(
            c, g, caller.user_id, kMemberProfile, {user},
            {{"memberList",
              json::array({{{"userID", user}, {"nick", nick_of(c, user)}, {"muteTime", until}}})}},
            {}, pending);
        changed(g, member_ids(c, gid), pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_set_name_card(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto user = a.optional_text("userID", caller.user_id, 128);
    const auto card = a.text("nameCard", 128);
    std::vector<Pending> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (user != caller.user_id && !manager(me))
            fail(code::forbidden, "You may change only your own name card.");
        if (c.execute(
                "UPDATE chat_group_members SET name_card = ? WHERE group_id = ? AND user_id = ?",
                {card, gid, user}) == 0) {
            fail(code::not_group_member, "The user is not in the group.");
        }
        changed(g, member_ids(c, gid), pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_set_member_custom(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto user = a.optional_text("userID", caller.user_id, 128);
    if (!a.has("memberCustomField"))
        fail(code::bad_request, "\"memberCustomField\" is required.");
    const auto fields = client_custom_fields(a.raw()["memberCustomField"], "memberCustomField");
    store_.write([&](Connection& c) {
        live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (user != caller.user_id && !manager(me))
            fail(code::forbidden, "You may change only your own fields.");
        const auto target = membership(c, gid, user);
        if (!target)
            fail(code::not_group_member, "The user is not in the group.");
        c.execute("UPDATE chat_group_members SET custom = ? WHERE group_id = ? AND user_id = ?",
                  {merge_fields(target->custom, fields).dump(), gid, user});
    });
    return {{"groupID", gid}};
}

json Service::op_group_change_owner(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto heir = a.text("newOwnerID", 128);
    std::vector<Pending> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        if (require_member(c, gid, caller.user_id).role != "Owner") {
            fail(code::forbidden, "Only the owner may hand the group over.");
        }
        if (heir == caller.user_id)
            return;
        if (!membership(c, gid, heir))
            fail(code::not_group_member, "The new owner is not in the group.");
        c.execute(
            "UPDATE chat_group_members SET role = 'Member' WHERE group_id = ? AND user_id = ?",
            {gid, caller.user_id});
        c.execute("UPDATE chat_group_members SET role = 'Owner' WHERE group_id = ? AND user_id = ?",
                  {gid, heir});
        c.execute("UPDATE chat_groups SET owner_id = ? WHERE group_id = ?", {heir, gid});
        post_tip(c, *load_group(c, gid), caller.user_id, kOwnerChanged, {heir}, json::object(), {},
                 pending);
        changed(g, member_ids(c, gid), pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_applications(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& r :
             c.query("SELECT a.id, a.group_id, a.kind, a.applicant, a.user_id, a.note, a.time "
                     "FROM chat_group_applications a JOIN chat_group_members m ON m.group_id = "
                     "a.group_id "
                     "AND m.user_id = ? AND m.role IN ('Owner', 'Admin') "
                     "JOIN chat_groups g ON g.group_id = a.group_id AND g.dismissed = 0 "
                     "WHERE a.handled = 0 ORDER BY a.time",
                     {caller.user_id})) {
            const auto p = load_profile(c, r.text(3)).value_or(default_profile(r.text(3)));
            list.push_back({{"applicationID", std::to_string(r.integer(0))},
                            {"groupID", r.text(1)},
                            {"applicationType", r.integer(2)},
                            {"applicant", r.text(3)},
                            {"applicantNick", p["nick"]},
                            {"applicantAvatar", p["avatar"]},
                            {"userID", r.text(4)},
                            {"note", r.text(5)},
                            {"time", r.integer(6)}});
        }
        return json{{"applicationList", list}};
    });
}

json Service::op_group_handle_application(const Caller& caller, const Args& a) {
    const auto id_text = a.text("applicationID", 20);
    const auto action = a.text("handleAction", 16);
    const auto note = a.optional_text("handleMessage", "", 512);
    if (action != "Agree" && action != "Reject")
        fail(code::bad_request, "\"handleAction\" must be \"Agree\" or \"Reject\".");
    std::int64_t id = 0;
    try {
        id = std::stoll(id_text);
    } catch (const std::exception&) {
        fail(code::bad_request, "\"applicationID\" is not an application of this service.");
    }
    std::vector<Pending> pending;
    auto group = write_ordered(pending, [&](Connection& c) -> json {
        auto app = c.query_one(
            "SELECT group_id, applicant FROM chat_group_applications WHERE id = ? AND handled = 0",
            {id});
        if (!app)
            fail(code::not_found, "The application was already handled or does not exist.");
        const auto gid = app->text(0);
        const auto applicant = app->text(1);
        const auto g = live_group(c, gid);
        if (!manager(require_member(c, gid, caller.user_id))) {
            fail(code::forbidden, "Only the owner and admins may handle applications.");
        }
        c.execute("UPDATE chat_group_applications SET handled = 1 WHERE id = ?", {id});
        if (action == "Reject") {
            queue_notice(c, g, caller.user_id, kJoinRefused, {applicant}, note, pending);
            return nullptr;
        }
        if (!membership(c, gid, applicant)) {
            add_member(c, g, applicant, "Member");
            post_tip(c, g, caller.user_id, kJoin, {applicant}, json::object(), {}, pending);
        }
        queue_notice(c, g, caller.user_id, kJoinAccepted, {applicant}, note, pending);
        changed(g, member_ids(c, gid), pending);
        return group_json(c, g, caller.user_id);
    });
    return {{"group", group}};
}

}  // namespace morvalen::chat
