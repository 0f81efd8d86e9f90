// Friends, friend applications and the checks between two users.
#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

json friend_json(Connection& c, const store::Row& r) {
    const auto id = r.text(0);
    return {{"userID", id},
            {"remark", r.text(1)},
            {"groupList", json::array()},
            {"source", r.text(2)},
            {"wording", r.text(3)},
            {"addTime", r.integer(4)},
            {"friendCustomField", parse_json_or(r.text(5), json::array())},
            {"profile", load_profile(c, id).value_or(default_profile(id))}};
}

const char* const kFriendSelect =
    "SELECT friend_id, remark, source, wording, add_time, custom FROM chat_friends ";

void befriend(Connection& c, const std::string& owner, const std::string& other,
              const std::string& remark, const std::string& source, const std::string& wording) {
    c.execute(
        "INSERT INTO chat_friends(owner, friend_id, remark, source, wording, add_time) "
        "VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(owner, friend_id) DO NOTHING",
        {owner, other, remark, source, wording, now_seconds()});
}

std::string relation(Connection& c, const std::string& me, const std::string& other, bool both) {
    const bool mine = is_friend(c, me, other);
    if (!both)
        return mine ? "CheckResult_Type_AWithB" : "CheckResult_Type_NoRelation";
    const bool theirs = is_friend(c, other, me);
    if (mine && theirs)
        return "CheckResult_Type_BothWay";
    if (mine)
        return "CheckResult_Type_AWithB";
    if (theirs)
        return "CheckResult_Type_BWithA";
    return "CheckResult_Type_NoRelation";
}

// Custom keys that only the account service writes (the identity links).
bool reserved_key(const std::string& key) {
    return key == "VShadow" || key.rfind("mv_", 0) == 0;
}

}  // namespace

json Service::op_friend_list(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& r :
             c.query(std::string(kFriendSelect) + "WHERE owner = ? ORDER BY add_time",
                     {caller.user_id})) {
            list.push_back(friend_json(c, r));
        }
        return json{{"friendList", list}};
    });
}

json Service::op_friend_add(const Caller& caller, const Args& a) {
    const auto to = a.text("to", 128);
    const auto source = a.optional_text("source", "", 128);
    const auto wording = a.optional_text("wording", "", 512);
    const auto remark = a.optional_text("remark", "", 300);
    struct Result {
        int code = 0;
        std::string message;
    };
    const auto result = store_.write([&](Connection& c) -> Result {
        if (to.empty() || to == caller.user_id || to.rfind(account::kShadowPrefix, 0) == 0) {
            fail(code::friend_add_forbidden, "This user cannot be added as a friend.");
        }
        if (!user_exists(c, to)) {
            if (directory_ == nullptr || !directory_->find_by_chat_user_id(to)) {
                fail(code::friend_add_forbidden, "This user cannot be added as a friend.");
            }
            c.execute(
                "INSERT INTO chat_users(user_id, created_at) VALUES(?, ?) ON CONFLICT DO NOTHING",
                {to, now_seconds()});
        }
        if (is_friend(c, caller.user_id, to) && is_friend(c, to, caller.user_id)) {
            return {code::friend_exists, "You are already friends."};
        }
        if (is_blacklisted_by(c, to, caller.user_id)) {
            fail(code::friend_refused, "The user does not accept your friend application.");
        }
        c.execute("DELETE FROM chat_blacklist WHERE owner = ? AND blocked = ?",
                  {caller.user_id, to});
        const auto allow =
            c.query_one("SELECT allow_type FROM chat_users WHERE user_id = ?", {to})->text(0);
        if (allow == "AllowType_Type_DenyAny") {
            fail(code::friend_refused, "The user does not accept friend applications.");
        }
        const bool they_asked =
            c.query_one("SELECT 1 FROM chat_friend_requests WHERE from_id = ? AND to_id = ?",
                        {to, caller.user_id})
                .has_value();
        if (allow == "AllowType_Type_AllowAny" || they_asked || is_friend(c, to, caller.user_id)) {
            befriend(c, caller.user_id, to, remark, source, wording);
            befriend(c, to, caller.user_id, "", source, wording);
            c.execute(
                "DELETE FROM chat_friend_requests WHERE (from_id = ? AND to_id = ?) OR "
                "(from_id = ? AND to_id = ?)",
                {to, caller.user_id, caller.user_id, to});
            return {0, "Added as a friend."};
        }
        c.execute(
            "INSERT INTO chat_friend_requests(from_id, to_id, wording, source, remark, time, "
            "unread) "
            "VALUES(?, ?, ?, ?, ?, ?, 1) ON CONFLICT(from_id, to_id) DO UPDATE SET "
            "wording = excluded.wording, source = excluded.source, remark = excluded.remark, "
            "time = excluded.time, unread = 1",
            {caller.user_id, to, wording, source, remark, now_seconds()});
        return {code::friend_pending, "The application waits for the user's answer."};
    });
    emit({caller.user_id, to}, "friendApplicationChanged", json::object());
    if (result.code == 0)
        emit({caller.user_id, to}, "friendChanged", json::object());
    return {{"userID", to}, {"code", result.code}, {"message", result.message}};
}

json Service::op_friend_check(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("userIDList", 1000, 128);
    const bool both =
        a.optional_text("type", "CheckResult_Type_Both", 64) != "CheckResult_Type_Single";
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& id : ids) {
            const auto rel = relation(c, caller.user_id, id, both);
            list.push_back({{"userID", id}, {"code", 0}, {"relation", rel}, {"resultCode", rel}});
        }
        return json{{"successUserIDList", list}, {"failureUserIDList", json::array()}};
    });
}

json Service::op_friend_delete(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("userIDList", 1000, 128);
    const bool both = a.optional_text("type", "Delete_Type_Both", 64) != "Delete_Type_Single";
    store_.write([&](Connection& c) {
        for (const auto& id : ids) {
            c.execute("DELETE FROM chat_friends WHERE owner = ? AND friend_id = ?",
                      {caller.user_id, id});
            if (both)
                c.execute("DELETE FROM chat_friends WHERE owner = ? AND friend_id = ?",
                          {id, caller.user_id});
        }
    });
    auto users = ids;
    users.push_back(caller.user_id);
    emit(users, "friendChanged", json::object());
    return {{"successUserIDList", ids}};
}

json Service::op_friend_profile(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("userIDList", 100, 128);
    return store_.read([&](Connection& c) {
        json list = json::array();
        json missing = json::array();
        for (const auto& id : ids) {
            auto rows = c.query(std::string(kFriendSelect) + "WHERE owner = ? AND friend_id = ?",
                                {caller.user_id, id});
            if (rows.empty())
                missing.push_back(id);
            else
                list.push_back(friend_json(c, rows.front()));
        }
        return json{{"friendList", list}, {"failureUserIDList", missing}};
    });
}

json Service::op_friend_update(const Caller& caller, const Args& a) {
    const auto id = a.text("userID", 128);
    const auto remark = a.has("remark") ? std::optional(a.text("remark", 300)) : std::nullopt;
    std::optional<json> custom;
    if (a.has("friendCustomField")) {
        custom = custom_field_list(a.raw()["friendCustomField"], "friendCustomField");
        for (const auto& e : *custom) {
            if (reserved_key(e["key"].get<std::string>())) {
                fail(code::forbidden, "The custom field \"" + e["key"].get<std::string>() +
                                          "\" is kept by the account service.");
            }
        }
    }
    return store_.write([&](Connection& c) {
        auto rows = c.query(std::string(kFriendSelect) + "WHERE owner = ? AND friend_id = ?",
                            {caller.user_id, id});
        if (rows.empty())
            fail(code::not_found, "This user is not your friend.");
        if (remark) {
            c.execute("UPDATE chat_friends SET remark = ? WHERE owner = ? AND friend_id = ?",
                      {*remark, caller.user_id, id});
        }
        if (custom) {
            // Merge by key, keeping the reserved entries the account service wrote.
            auto merged = parse_json_or(rows.front().text(5), json::array());
            for (const auto& e : *custom) {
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
            c.execute("UPDATE chat_friends SET custom = ? WHERE owner = ? AND friend_id = ?",
                      {merged.dump(), caller.user_id, id});
        }
        auto fresh = c.query(std::string(kFriendSelect) + "WHERE owner = ? AND friend_id = ?",
                             {caller.user_id, id});
        return json{{"friend", friend_json(c, fresh.front())}};
    });
}

json Service::op_friend_applications(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        std::int64_t unread = 0;
        for (const auto& r :
             c.query("SELECT from_id, wording, source, time, unread FROM chat_friend_requests "
                     "WHERE to_id = ? ORDER BY time DESC",
                     {caller.user_id})) {
            const auto p = load_profile(c, r.text(0)).value_or(default_profile(r.text(0)));
            list.push_back({{"userID", r.text(0)},
                            {"nick", p["nick"]},
                            {"avatar", p["avatar"]},
                            {"wording", r.text(1)},
                            {"source", r.text(2)},
                            {"type", "Pendency_Type_ComeIn"},
                            {"time", r.integer(3)}});
            unread += r.integer(4);
        }
        for (const auto& r : c.query(
                 "SELECT to_id, wording, source, time FROM chat_friend_requests WHERE from_id = ? "
                 "ORDER BY time DESC",
                 {caller.user_id})) {
            const auto p = load_profile(c, r.text(0)).value_or(default_profile(r.text(0)));
            list.push_back({{"userID", r.text(0)},
                            {"nick", p["nick"]},
                            {"avatar", p["avatar"]},
                            {"wording", r.text(1)},
                            {"source", r.text(2)},
                            {"type", "Pendency_Type_SendOut"},
                            {"time", r.integer(3)}});
        }
        return json{{"applicationList", list}, {"unreadCount", unread}};
    });
}

json Service::op_friend_accept(const Caller& caller, const Args& a) {
    const auto from = a.text("userID", 128);
    const auto remark = a.optional_text("remark", "", 300);
    const bool add_back =
        a.optional_text("type", "Response_Action_AgreeAndAdd", 64) != "Response_Action_Agree";
    store_.write([&](Connection& c) {
        auto req = c.query_one(
            "SELECT source, wording, remark FROM chat_friend_requests WHERE from_id = ? AND to_id "
            "= ?",
            {from, caller.user_id});
        if (!req)
            fail(code::not_found, "There is no friend application from this user.");
        befriend(c, from, caller.user_id, req->text(2), req->text(0), req->text(1));
        if (add_back)
            befriend(c, caller.user_id, from, remark, req->text(0), req->text(1));
        c.execute("DELETE FROM chat_friend_requests WHERE from_id = ? AND to_id = ?",
                  {from, caller.user_id});
    });
    emit({caller.user_id, from}, "friendApplicationChanged", json::object());
    emit({caller.user_id, from}, "friendChanged", json::object());
    return {{"userID", from}};
}

json Service::op_friend_refuse(const Caller& caller, const Args& a) {
    const auto from = a.text("userID", 128);
    store_.write([&](Connection& c) {
        if (c.execute("DELETE FROM chat_friend_requests WHERE from_id = ? AND to_id = ?",
                      {from, caller.user_id}) == 0) {
            fail(code::not_found, "There is no friend application from this user.");
        }
    });
    emit({caller.user_id, from}, "friendApplicationChanged", json::object());
    return {{"userID", from}};
}

json Service::op_friend_applications_read(const Caller& caller, const Args&) {
    store_.write([&](Connection& c) {
        c.execute("UPDATE chat_friend_requests SET unread = 0 WHERE to_id = ?", {caller.user_id});
    });
    return json::object();
}

}  // namespace morvalen::chat
