// Groups: membership (lists, invitations, removal, leaving), roles, mutes, name cards and member
// fields, each change told to the members by a group tip.
#include <algorithm>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/group_events.hpp"
#include "chat/group_rules.hpp"
#include "chat/identity_links.hpp"
#include "chat/real_view.hpp"
#include "chat/repository/user_repository.hpp"
#include "chat/service.hpp"

namespace morvalen::chat {

using namespace detail;

json Service::op_group_members(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto offset = std::max<std::int64_t>(0, a.optional_integer("offset", 0));
    const auto count = std::clamp<std::int64_t>(a.optional_integer("count", 100), 1, 100);
    const auto filter = a.optional_text_list("memberCustomFieldFilter", 50, 64);
    return store_.read([&](Connection& c) {
        live_group(c, gid);
        // A real identity reads its shadow's VIP groups with the shadow's rights.
        const auto reader =
            reading_member(c, directory_, gid, caller.user_id).value_or(caller.user_id);
        const auto me = require_member(c, gid, reader);
        auto rows = repo::member_page(c, gid, count + 1, offset);
        const bool complete = static_cast<std::int64_t>(rows.size()) <= count;
        if (!complete)
            rows.pop_back();
        json list = json::array();
        for (const auto& r : rows)
            list.push_back(member_json(r, me.role, reader, filter));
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
        const auto reader =
            reading_member(c, directory_, gid, caller.user_id).value_or(caller.user_id);
        const auto me = require_member(c, gid, reader);
        json list = json::array();
        for (const auto& id : ids) {
            // Its own real ID names, to a real identity reading as its shadow, that shadow: the
            // caller learns its own role. Another member naming the real ID finds nobody.
            const auto& who = id == caller.user_id ? reader : id;
            if (auto m = repo::member_row(c, gid, who))
                list.push_back(member_json(*m, me.role, reader, filter));
        }
        return json{{"memberList", list}};
    });
}

json Service::op_group_add_members(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto ids = a.text_list("userIDList", 500, 128);
    json ok = json::array(), failed = json::array(), existed = json::array();
    json refusals = json::array();
    std::vector<Event> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const bool vip = vip_in_force(c, directory_, gid);
        // In a VIP group the account acts as its shadow, also when it asks as its real identity.
        std::string acting = caller.user_id;
        const auto caller_identity =
            directory_ ? directory_->identity_in(c, caller.user_id) : std::nullopt;
        if (vip && caller_identity && !caller_identity->account.shadow_user_id.empty())
            acting = caller_identity->account.shadow_user_id;
        const auto me = require_member(c, gid, acting);
        bool allowed = false;
        if (g.type == "Work")
            allowed = true;
        else if (g.type == "Public" && g.invite_option != "DisableApply") {
            allowed = g.invite_option == "NeedPermission" ? is_manager(me) : true;
        }
        if (!allowed)
            fail(code::forbidden, "You may not invite members to this group.");
        std::vector<std::string> added;
        auto count = repo::member_count(c, gid);
        for (const auto& id : ids) {
            // The lists answer in the caller's terms (the IDs as asked); the group holds faces.
            std::string face = id;
            std::optional<int> refusal;
            if (vip) {
                // Only an account can enter a VIP group, and only as its shadow; the real
                // identities' blacklists hold as they would between the two people.
                const auto invitee = directory_->identity_in(c, id);
                if (!invitee) {
                    refusal = code::user_not_found;
                } else if (caller_identity &&
                           repo::is_blacklisted_by(c, invitee->account.user_id,
                                                   caller_identity->account.user_id)) {
                    refusal = code::blacklisted;
                } else {
                    face = directory_->shadow_for(c, id);
                }
            }
            if (!refusal && repo::find_member(c, gid, face)) {
                existed.push_back(id);
                continue;
            }
            if (!refusal)
                refusal = refusal_to_add(c, directory_, acting, face);
            if (!refusal && count >= g.max_members)
                refusal = code::group_full;
            if (refusal) {
                failed.push_back(id);
                refusals.push_back(member_refusal(id, *refusal));
                continue;
            }
            add_member(c, g, face, repo::role::member);
            added.push_back(face);
            ok.push_back(id);
            ++count;
        }
        if (added.empty())
            return;
        refresh_group_links(c, directory_, gid);
        post_tip(c, g, acting, kTipJoin, added, json::object(), {}, pending);
        queue_notice(c, g, acting, kNoticeInvited, added, "", pending);
        queue_changed(g, repo::member_ids(c, gid), pending);
    });
    // Nobody added: the whole call failed, for the first refused user's reason.
    if (ok.empty() && !refusals.empty()) {
        const auto& first = refusals.front();
        fail(first["code"].get<int>(), first["message"].get<std::string>());
    }
    return {{"successUserIDList", ok},
            {"failureUserIDList", failed},
            {"existedUserIDList", existed},
            {"failureList", refusals}};
}

json Service::op_group_remove_members(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto ids = a.text_list("userIDList", 500, 128);
    const auto reason = a.optional_text("reason", "", 512);
    std::vector<Event> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (!is_manager(me))
            fail(code::forbidden, "Only the owner and admins may remove members.");
        std::vector<std::string> removed;
        for (const auto& id : ids) {
            const auto target = repo::find_member(c, gid, id);
            if (!target)
                fail(code::not_group_member, "The user is not in the group.");
            if (id == caller.user_id || target->role == repo::role::owner ||
                (target->role == repo::role::admin && me.role != repo::role::owner)) {
                fail(code::forbidden, "You may not remove this member.");
            }
            removed.push_back(id);
        }
        if (removed.empty())
            return;
        const auto seq =
            post_tip(c, g, caller.user_id, kTipKicked, removed, json::object(), {}, pending);
        for (const auto& id : removed)
            remove_member(c, g, id, seq, repo::left_reason::removed);
        refresh_group_links(c, directory_, gid);
        queue_notice(c, g, caller.user_id, kNoticeKickedOut, removed, reason, pending);
        auto users = repo::member_ids(c, gid);
        users.insert(users.end(), removed.begin(), removed.end());
        queue_changed(g, users, pending);
    });
    return {{"userIDList", ids}};
}

json Service::op_group_quit(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    std::vector<Event> pending;
    write_ordered(pending, [&](Connection& c) {
        auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (me.role == repo::role::owner) {
            const auto heir = repo::successor(c, gid, caller.user_id);
            if (!heir) {
                // The last member leaving ends the group.
                repo::set_dismissed(c, gid);
                remove_member(c, g, caller.user_id, repo::last_seq(c, group_stream(gid)),
                              repo::left_reason::quit);
                queue_notice(c, g, caller.user_id, kNoticeQuit, {caller.user_id}, "", pending);
                return;
            }
            if (g.type != "Work")
                fail(code::forbidden, "The owner must hand the group over or dismiss it.");
            repo::set_role(c, gid, *heir, repo::role::owner);
            repo::set_group_owner(c, gid, *heir);
            g = *repo::find_group(c, gid);
            post_tip(c, g, caller.user_id, kTipOwnerChanged, {*heir}, json::object(), {}, pending);
        }
        const auto seq =
            post_tip(c, g, caller.user_id, kTipQuit, {caller.user_id}, json::object(), {}, pending);
        remove_member(c, g, caller.user_id, seq, repo::left_reason::quit);
        refresh_group_links(c, directory_, gid);
        queue_notice(c, g, caller.user_id, kNoticeQuit, {caller.user_id}, "", pending);
        auto users = repo::member_ids(c, gid);
        users.push_back(caller.user_id);
        queue_changed(g, users, pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_set_role(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto user = a.text("userID", 128);
    const auto role = a.text("role", 16);
    if (role != repo::role::admin && role != repo::role::member)
        fail(code::bad_request, "\"role\" must be \"Admin\" or \"Member\".");
    std::vector<Event> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        if (require_member(c, gid, caller.user_id).role != repo::role::owner) {
            fail(code::forbidden, "Only the owner may appoint admins.");
        }
        if (!has_management(g))
            fail(code::forbidden, "Work groups have no admins.");
        const auto target = repo::find_member(c, gid, user);
        if (!target)
            fail(code::not_group_member, "The user is not in the group.");
        if (target->role == repo::role::owner)
            fail(code::forbidden, "The owner's role cannot change.");
        if (target->role == role)
            return;
        repo::set_role(c, gid, user, role);
        refresh_group_links(c, directory_, gid);
        post_tip(c, g, caller.user_id, role == repo::role::admin ? kTipSetAdmin : kTipCancelAdmin,
                 {user}, json::object(), {}, pending);
        queue_changed(g, repo::member_ids(c, gid), pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_mute(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto user = a.text("userID", 128);
    const auto seconds = a.integer("muteTime");
    if (seconds < 0 || seconds > 10LL * 365 * 86400)
        fail(code::bad_request, "\"muteTime\" is out of range.");
    std::vector<Event> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (!is_manager(me))
            fail(code::forbidden, "Only the owner and admins may mute members.");
        if (!has_management(g))
            fail(code::forbidden, "Discussion groups cannot be muted.");
        const auto target = repo::find_member(c, gid, user);
        if (!target)
            fail(code::not_group_member, "The user is not in the group.");
        if (target->role == repo::role::owner ||
            (target->role == repo::role::admin && me.role != repo::role::owner)) {
            fail(code::forbidden, "You may not mute this member.");
        }
        const auto until = seconds > 0 ? now_seconds() + seconds : 0;
        repo::set_mute_until(c, gid, user, until);
        post_tip(
            c, g, caller.user_id, kTipMemberProfile, {user},
            {{"memberList",
              json::array({{{"userID", user}, {"nick", nick_of(c, user)}, {"muteTime", until}}})}},
            {}, pending);
        queue_changed(g, repo::member_ids(c, gid), pending);
    });
    return {{"groupID", gid}};
}

json Service::op_group_set_name_card(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto user = a.optional_text("userID", caller.user_id, 128);
    const auto card = a.text("nameCard", 128);
    std::vector<Event> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        if (user != caller.user_id && !is_manager(me))
            fail(code::forbidden, "You may change only your own name card.");
        if (!repo::set_name_card(c, gid, user, card)) {
            fail(code::not_group_member, "The user is not in the group.");
        }
        queue_changed(g, repo::member_ids(c, gid), pending);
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
        if (user != caller.user_id && !is_manager(me))
            fail(code::forbidden, "You may change only your own fields.");
        const auto target = repo::find_member(c, gid, user);
        if (!target)
            fail(code::not_group_member, "The user is not in the group.");
        repo::set_member_custom(c, gid, user, merge_custom_fields(target->custom, fields).dump());
    });
    return {{"groupID", gid}};
}

json Service::op_group_change_owner(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto heir = a.text("newOwnerID", 128);
    std::vector<Event> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        if (require_member(c, gid, caller.user_id).role != repo::role::owner) {
            fail(code::forbidden, "Only the owner may hand the group over.");
        }
        if (!may_change_owner(g))
            fail(code::forbidden, "A private group stays with its owner.");
        if (heir == caller.user_id)
            return;
        if (!repo::find_member(c, gid, heir))
            fail(code::not_group_member, "The new owner is not in the group.");
        repo::set_role(c, gid, caller.user_id, repo::role::member);
        repo::set_role(c, gid, heir, repo::role::owner);
        repo::set_group_owner(c, gid, heir);
        refresh_group_links(c, directory_, gid);
        post_tip(c, *repo::find_group(c, gid), caller.user_id, kTipOwnerChanged, {heir},
                 json::object(), {}, pending);
        queue_changed(g, repo::member_ids(c, gid), pending);
    });
    return {{"groupID", gid}};
}

}  // namespace morvalen::chat
