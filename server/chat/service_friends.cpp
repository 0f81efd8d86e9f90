// Friends, friend applications and the checks between two users.
#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/identity_links.hpp"
#include "chat/repository/friend_repository.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"
#include "chat/vocabulary.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

json friend_json(Connection& c, const repo::FriendRow& f) {
    return {{"userID", f.friend_id},
            {"remark", f.remark},
            {"groupList", json::array()},
            {"source", f.source},
            {"wording", f.wording},
            {"addTime", f.add_time},
            {"friendCustomField", parse_json_or(f.custom, json::array())},
            {"profile", profile_or_default(c, f.friend_id)}};
}

std::string_view relation(Connection& c, const std::string& me, const std::string& other,
                          bool both) {
    const bool mine = repo::is_friend(c, me, other);
    if (!both)
        return mine ? vocabulary::friend_relation_a_with_b : vocabulary::friend_relation_none;
    const bool theirs = repo::is_friend(c, other, me);
    if (mine && theirs)
        return vocabulary::friend_relation_both_way;
    if (mine)
        return vocabulary::friend_relation_a_with_b;
    if (theirs)
        return vocabulary::friend_relation_b_with_a;
    return vocabulary::friend_relation_none;
}

json application_json(Connection& c, const repo::FriendRequest& r, std::string_view type) {
    const auto p = profile_or_default(c, r.other);
    return {{"userID", r.other},    {"nick", p["nick"]},  {"avatar", p["avatar"]},
            {"wording", r.wording}, {"source", r.source}, {"type", type},
            {"time", r.time}};
}

}  // namespace

void Service::close_authorisations_between(Connection& c, const std::string& a,
                                           const std::string& b) const {
    if (directory_ == nullptr)
        return;
    directory_->close_friend_authorisation(c, a, b);
    directory_->close_friend_authorisation(c, b, a);
}

json Service::op_friend_list(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& f : repo::friends_of(c, caller.user_id))
            list.push_back(friend_json(c, f));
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
        if (!ensure_known_user(c, directory_, to))
            fail(code::friend_add_forbidden, "This user cannot be added as a friend.");
        if (repo::is_friend(c, caller.user_id, to) && repo::is_friend(c, to, caller.user_id)) {
            return {code::friend_exists, "You are already friends."};
        }
        // An answer to the target (who has the caller as friend or asked the caller) needs no
        // authorisation; a cold application needs the account service's, so that nobody is
        // added by guessing a chat user ID.
        const bool they_asked = repo::find_request(c, to, caller.user_id).has_value();
        const bool answer = they_asked || repo::is_friend(c, to, caller.user_id);
        if (!answer && (directory_ == nullptr ||
                        !directory_->use_friend_authorisation(c, caller.user_id, to))) {
            fail(code::friend_add_forbidden, "This user cannot be added as a friend.");
        }
        if (repo::is_blacklisted_by(c, to, caller.user_id)) {
            fail(code::friend_refused, "The user does not accept your friend application.");
        }
        repo::remove_from_blacklist(c, caller.user_id, to);
        const auto allow = repo::allow_type_of(c, to).value_or("");
        if (allow == vocabulary::allow_type_deny_any) {
            fail(code::friend_refused, "The user does not accept friend applications.");
        }
        if (allow == vocabulary::allow_type_allow_any || answer) {
            const auto now = now_seconds();
            repo::befriend(c, caller.user_id, to, remark, source, wording, now);
            repo::befriend(c, to, caller.user_id, "", source, wording, now);
            refresh_friend_link(c, directory_, caller.user_id, to);
            refresh_friend_link(c, directory_, to, caller.user_id);
            repo::delete_requests_between(c, to, caller.user_id);
            close_authorisations_between(c, caller.user_id, to);
            return {0, "Added as a friend."};
        }
        repo::put_request(c, caller.user_id, to, wording, source, remark, now_seconds());
        return {code::friend_pending, "The application waits for the user's answer."};
    });
    emit({caller.user_id, to}, "friendApplicationChanged", json::object());
    if (result.code == 0)
        emit({caller.user_id, to}, "friendChanged", json::object());
    return {{"userID", to}, {"code", result.code}, {"message", result.message}};
}

json Service::op_friend_check(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("userIDList", 1000, 128);
    const bool both = a.optional_text("type", std::string(vocabulary::friend_check_type_both),
                                      64) != vocabulary::friend_check_type_single;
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
    const bool both = a.optional_text("type", std::string(vocabulary::friend_delete_type_both),
                                      64) != vocabulary::friend_delete_type_single;
    store_.write([&](Connection& c) {
        for (const auto& id : ids) {
            repo::unfriend(c, caller.user_id, id);
            if (both)
                repo::unfriend(c, id, caller.user_id);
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
            if (auto f = repo::find_friend(c, caller.user_id, id))
                list.push_back(friend_json(c, *f));
            else
                missing.push_back(id);
        }
        return json{{"friendList", list}, {"failureUserIDList", missing}};
    });
}

json Service::op_friend_update(const Caller& caller, const Args& a) {
    const auto id = a.text("userID", 128);
    const auto remark = a.has("remark") ? std::optional(a.text("remark", 300)) : std::nullopt;
    std::optional<json> custom;
    if (a.has("friendCustomField"))
        custom = client_custom_fields(a.raw()["friendCustomField"], "friendCustomField");
    return store_.write([&](Connection& c) {
        const auto current = repo::find_friend(c, caller.user_id, id);
        if (!current)
            fail(code::not_found, "This user is not your friend.");
        if (remark)
            repo::set_friend_remark(c, caller.user_id, id, *remark);
        // Merged by key, so the reserved entries the account service wrote stay.
        if (custom) {
            repo::set_friend_custom(c, caller.user_id, id,
                                    merge_custom_fields(current->custom, *custom).dump());
        }
        return json{{"friend", friend_json(c, *repo::find_friend(c, caller.user_id, id))}};
    });
}

json Service::op_friend_applications(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        std::int64_t unread = 0;
        for (const auto& r : repo::requests_to(c, caller.user_id)) {
            list.push_back(application_json(c, r, vocabulary::friend_application_sent_to_me));
            unread += r.unread ? 1 : 0;
        }
        for (const auto& r : repo::requests_from(c, caller.user_id))
            list.push_back(application_json(c, r, vocabulary::friend_application_sent_by_me));
        return json{{"applicationList", list}, {"unreadCount", unread}};
    });
}

json Service::op_friend_accept(const Caller& caller, const Args& a) {
    const auto from = a.text("userID", 128);
    const auto remark = a.optional_text("remark", "", 300);
    const bool add_back =
        a.optional_text("type", std::string(vocabulary::friend_application_agree_and_add), 64) !=
        vocabulary::friend_application_agree;
    store_.write([&](Connection& c) {
        const auto req = repo::find_request(c, from, caller.user_id);
        if (!req)
            fail(code::not_found, "There is no friend application from this user.");
        const auto now = now_seconds();
        repo::befriend(c, from, caller.user_id, req->remark, req->source, req->wording, now);
        if (add_back)
            repo::befriend(c, caller.user_id, from, remark, req->source, req->wording, now);
        refresh_friend_link(c, directory_, from, caller.user_id);
        refresh_friend_link(c, directory_, caller.user_id, from);
        repo::delete_request(c, from, caller.user_id);
        close_authorisations_between(c, caller.user_id, from);
    });
    emit({caller.user_id, from}, "friendApplicationChanged", json::object());
    emit({caller.user_id, from}, "friendChanged", json::object());
    return {{"userID", from}};
}

json Service::op_friend_refuse(const Caller& caller, const Args& a) {
    const auto from = a.text("userID", 128);
    store_.write([&](Connection& c) {
        if (!repo::delete_request(c, from, caller.user_id))
            fail(code::not_found, "There is no friend application from this user.");
        // A refused requester must be authorised afresh before asking again.
        if (directory_ != nullptr)
            directory_->close_friend_authorisation(c, from, caller.user_id);
    });
    emit({caller.user_id, from}, "friendApplicationChanged", json::object());
    return {{"userID", from}};
}

json Service::op_friend_applications_read(const Caller& caller, const Args&) {
    store_.write([&](Connection& c) { repo::mark_requests_read(c, caller.user_id); });
    return json::object();
}

}  // namespace morvalen::chat
