// Groups: creation, profile, dismissal and join applications, with a group tip in the message
// stream for every change that members see and a system notice for the users a change is about.
#include <algorithm>
#include <random>
#include <set>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/group_events.hpp"
#include "chat/group_rules.hpp"
#include "chat/identity_links.hpp"
#include "chat/media_urls.hpp"
#include "chat/real_view.hpp"
#include "chat/repository/conversation_list_repository.hpp"
#include "chat/service.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

// Ten digits with a first digit from 1 to 9, so an ID has no leading zero: a remainder of 0 gives
// '1', a remainder of 8 gives '9'. The generator is thread_local, so threads share no state and
// need no lock. The result may collide with an existing group; create_group_from draws again until
// find_group finds nothing.
std::string random_group_id() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string id(1, static_cast<char>('1' + rng() % 9));
    for (int i = 0; i < 9; ++i)
        id += static_cast<char>('0' + rng() % 10);
    return id;
}

// Matched exactly, case included: "work" is not a group type.
const std::set<std::string> kGroupTypes{"Work", "Public", "Meeting", "Community"};
// Used for "joinOption" at creation, and for both "joinOption" and "inviteOption" in
// op_group_update.
const std::set<std::string> kJoinOptions{"FreeAccess", "NeedPermission", "DisableApply"};

// A group as `viewer` may see it: custom fields (the account service's among them) are for
// members only; others see that a private group exists and how to ask to join it.
json visible_group_json(Connection& c, const repo::GroupRow& g, const std::string& viewer,
                        bool member) {
    auto out = group_json(c, g, viewer);
    // The key stays and holds an empty array, so the reply has the same shape for members and
    // others.
    if (!member)
        out["groupCustomField"] = json::array();
    return out;
}

}  // namespace

// Fills one list in two passes: first the caller's own groups, then the VIP groups held by the
// shadow. Each pass reads the details for the viewer it lists, so self data and reminders belong
// to that identity.
json Service::op_group_list(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        // The groups in the order the user joined them, their details read in one statement.
        const auto add = [&](const std::vector<std::string>& ids, const std::string& viewer) {
            // The details are looked up by group ID while ids sets the order. The lookup with at()
            // relies on every ID in ids having a row for the same viewer, so both must be read for
            // that viewer within this one read.
            const auto groups = repo::member_groups_listed(c, viewer);
            for (const auto& gid : ids) {
                const auto& g = groups.at(gid);
                list.push_back(
                    group_json_of(g.listed.group, g.listed.self, g.remind, g.listed.member_count));
            }
        };
        add(repo::groups_of(c, caller.user_id), caller.user_id);
        // A real identity finds its shadow's VIP groups here too, as the shadow sees them.
        const auto vip = shadow_vip_groups(c, directory_, caller.user_id);
        if (!vip.group_ids.empty())
            add(vip.group_ids, vip.shadow);
        json out = json::object();
        out["groupList"] = std::move(list);
        return out;
    });
}

// Membership comes from reading_member, which may answer with an identity other than the caller's.
// The group is then rendered as that identity sees it; the caller's own ID is used only when there
// is no reader.
json Service::op_group_get(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto filter = a.optional_text_list("groupCustomFieldFilter", 50, 64);
    return store_.read([&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto reader = reading_member(c, directory_, gid, caller.user_id);
        const bool member = reader.has_value();
        // Outsiders get past this point for Public groups only, and visible_group_json then
        // empties the custom fields for them.
        if (!member && g.type != "Public") {
            fail(code::not_group_member, "You are not a member of this group.");
        }
        auto out = visible_group_json(c, g, reader.value_or(caller.user_id), member);
        // An empty filter keeps all the fields. Otherwise a field stays if its key is listed, and
        // listed keys the group lacks are ignored: fields a and b with the filter b, c leave only
        // b.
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

// Looks up one exact group ID. An unknown group, a dismissed one and a non-public one the caller
// is not in all get the same answer, so the reply does not tell them apart. That is why it tests
// the row from find_group itself. Membership here is tested under the caller's own ID, unlike
// op_group_get.
json Service::op_group_search(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    return store_.read([&](Connection& c) {
        const auto g = repo::find_group(c, gid);
        if (!g || g->dismissed ||
            (g->type != kGroupTypePublic && !repo::find_member(c, gid, caller.user_id))) {
            fail(code::group_not_found, "The group does not exist.");
        }
        const bool member = repo::find_member(c, gid, caller.user_id).has_value();
        return json{{"group", visible_group_json(c, *g, caller.user_id, member)}};
    });
}

// The member limit and the creation hook come from GroupCreation alone; fields in the request
// cannot set them.
json Service::op_group_create(const Caller& caller, const Args& a) {
    return create_group_from(caller, a, GroupCreation{});
}

// Entry for server code that supplies its own GroupCreation. The data goes through the same checks
// as a client request, after the test that it is an object.
json Service::create_group(const Caller& caller, const json& data, const GroupCreation& how) {
    if (!data.is_object())
        fail(code::bad_request, "\"data\" must be an object.");
    return create_group_from(caller, Args(data), how);
}

// Checks the request's fields before the write starts, then stores the group, its owner and its
// members in one write callback. A listed user who cannot be added does not stop the creation;
// they are reported in "failureList" instead.
json Service::create_group_from(const Caller& caller, const Args& a, const GroupCreation& how) {
    auto gid = a.optional_text("groupID", "", 48);
    // The bytes are taken as unsigned char because std::isalnum is undefined for negative values
    // other than EOF. An empty ID passes the loop and means that the service picks one below.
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
    check_media_url(avatar, "avatar", true);
    const auto intro = a.optional_text("introduction", "", 1024);
    const auto notification = a.optional_text("notification", "", 1024);
    auto join =
        a.optional_text("joinOption", type == "Work" ? "DisableApply" : "NeedPermission", 32);
    // Checked before the Work override, so an unknown option fails for every type, while a known
    // one such as "FreeAccess" is accepted for a Work group and then replaced.
    if (!kJoinOptions.contains(join))
        fail(code::bad_request, "\"joinOption\" is not a join option.");
    if (type == "Work")
        join = "DisableApply";  // work groups grow by invitation only
    // Not read from the request: the type alone decides the first invite option. op_group_update
    // can change it later.
    const auto invite = type == "Work" ? std::string("FreeAccess") : std::string("NeedPermission");
    json custom = json::array();
    if (a.has("groupCustomField"))
        custom = client_custom_fields(a.raw()["groupCustomField"], "groupCustomField");
    // The invited users in order of first mention, without the caller and without repeats, because
    // the caller is added separately as owner. For caller u1, the list u1, u2, u2 leaves just u2.
    // The limit of 500 applies to the raw list, before anything is dropped.
    std::vector<std::string> members;
    if (a.has("memberList")) {
        const auto& list = a.raw()["memberList"];
        if (!list.is_array() || list.size() > 500)
            fail(code::bad_request, "\"memberList\" must be a list of {userID}.");
        for (const auto& m : list) {
            // The order of the tests matters: the size is read by reference only once the value is
            // known to be a string.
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
    json refusals = json::array();
    std::vector<Event> pending;
    auto group = write_ordered(pending, [&](Connection& c) {
        // The ID is tested in the same write callback that inserts the row. find_group also
        // returns dismissed groups, as the test in op_group_search shows, so the ID of a dismissed
        // group still counts as taken, whether chosen by the client or drawn here.
        if (gid.empty()) {
            do
                gid = random_group_id();
            while (repo::find_group(c, gid));
        } else if (repo::find_group(c, gid)) {
            fail(code::group_id_taken, "The group ID is already in use.");
        }
        repo::insert_group(c, {.group_id = gid,
                               .name = name,
                               .type = type,
                               .avatar = avatar,
                               .introduction = intro,
                               .notification = notification,
                               .owner_id = caller.user_id,
                               .join_option = join,
                               .invite_option = invite,
                               .custom = custom.dump(),
                               .create_time = now_seconds(),
                               .max_members = how.max_members});
        // Reads the stored row back for the helpers below. The dereference relies on the insert
        // just above.
        const auto g = *repo::find_group(c, gid);
        add_member(c, g, caller.user_id, repo::role::owner);
        std::vector<std::string> added;
        for (const auto& m : members) {
            // Each refusal is recorded with its user and the loop goes on, so one refused user
            // costs the others nothing. Only users in added are named in the join tip.
            if (const auto refusal = refusal_to_add(c, directory_, caller.user_id, m)) {
                refusals.push_back(member_refusal(m, *refusal));
                continue;
            }
            add_member(c, g, m, repo::role::member);
            added.push_back(m);
        }
        // Runs once the owner and members are in place, on the same connection and inside the same
        // write. g is a copy taken earlier, so a change the hook makes to the group's row does not
        // show in g.
        if (how.on_created)
            how.on_created(c, gid);
        refresh_group_links(c, directory_, gid);
        // A group created with its owner alone gets no join tip. The notice and the change event
        // below go to all the members, the owner included.
        if (!added.empty())
            post_tip(c, g, caller.user_id, kTipJoin, added, json::object(), {}, pending);
        queue_notice(c, g, caller.user_id, kNoticeCreated, repo::member_ids(c, gid), "", pending);
        queue_changed(g, repo::member_ids(c, gid), pending);
        return group_json(c, g, caller.user_id);
    });
    return {{"group", group}, {"failureList", refusals}};
}

// A partial update: only the fields present in the request are touched, and each is checked for
// permission before it is written. The rights differ by field, with may_edit_profile deciding on
// the profile texts and is_manager on the options, the muting and the custom fields.
json Service::op_group_update(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    if (a.has("avatar"))
        check_media_url(a.text("avatar", 2048), "avatar", true);
    std::vector<Event> pending;
    auto group = write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        const auto me = require_member(c, gid, caller.user_id);
        const bool editor = may_edit_profile(g, me);
        json changes = json::object();
        // Writes one profile text and records it in changes under its request name, which is also
        // the name members see in the tip. An absent field returns before the permission check, so
        // a request without profile texts does not need the editor right.
        auto set_text = [&](const char* field, repo::GroupField column, std::size_t limit) {
            if (!a.has(field))
                return;
            if (!editor)
                fail(code::forbidden, g.type == kGroupTypePublic
                                          ? "Only the owner may change this."
                                          : "Only the owner and admins may change this.");
            const auto value = a.text(field, limit);
            // Only the name must keep a value; the other texts can be cleared with an empty
            // string. The conversion to std::string makes this compare characters, as == on two
            // char pointers would compare addresses.
            if (std::string(field) == "name" && value.empty())
                fail(code::bad_request, "\"name\" must not be empty.");
            repo::set_group_field(c, gid, column, value);
            changes[field] = value;
        };
        set_text("name", repo::GroupField::name, 100);
        set_text("notification", repo::GroupField::notification, 1024);
        set_text("introduction", repo::GroupField::introduction, 1024);
        set_text("avatar", repo::GroupField::avatar, 2048);
        // Both options take the same values and need a manager, not an editor.
        for (const char* field : {"joinOption", "inviteOption"}) {
            if (!a.has(field))
                continue;
            if (!is_manager(me))
                fail(code::forbidden, "Only the owner and admins may change this.");
            const auto value = a.text(field, 32);
            if (!kJoinOptions.contains(value))
                fail(code::bad_request, std::string("\"") + field + "\" is not a join option.");
            repo::set_group_field(c, gid,
                                  std::string(field) == "joinOption"
                                      ? repo::GroupField::join_option
                                      : repo::GroupField::invite_option,
                                  value);
            changes[field] = value;
        }
        if (a.has("muteAllMembers")) {
            // The group type is tested before the role, so in a discussion group even the owner is
            // told that muting does not exist there.
            if (!has_management(g))
                fail(code::forbidden, "Discussion groups cannot be muted.");
            if (!is_manager(me))
                fail(code::forbidden, "Only the owner and admins may mute everyone.");
            const bool mute = a.boolean("muteAllMembers");
            repo::set_mute_all(c, gid, mute);
            changes["muteAllMembers"] = mute;
        }
        if (a.has("groupCustomField")) {
            if (!is_manager(me))
                fail(code::forbidden, "Only the owner and admins may change this.");
            // The new fields are merged into the stored ones and do not simply replace the list.
            // They are not put into changes, so an update of custom fields alone posts no tip,
            // though members still get the change event.
            const auto fields =
                client_custom_fields(a.raw()["groupCustomField"], "groupCustomField");
            repo::set_group_custom(c, gid, merge_custom_fields(g.custom, fields).dump());
        }
        // g dates from before the writes, so the row is read again: the tip, the event and the
        // reply must carry the new values.
        const auto fresh = *repo::find_group(c, gid);
        if (!changes.empty()) {
            post_tip(c, fresh, caller.user_id, kTipProfile, {}, {{"newGroupProfile", changes}}, {},
                     pending);
        }
        queue_changed(fresh, repo::member_ids(c, gid), pending);
        return group_json(c, fresh, caller.user_id);
    });
    return {{"group", group}};
}

// Open to the owner only, and only for types that may_dismiss allows. Members learn of it through
// a notice and a change event; no tip is posted to the stream.
json Service::op_group_dismiss(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    std::vector<Event> pending;
    write_ordered(pending, [&](Connection& c) {
        const auto g = live_group(c, gid);
        if (require_member(c, gid, caller.user_id).role != repo::role::owner) {
            fail(code::forbidden, "Only the owner may dismiss the group.");
        }
        if (!may_dismiss(g))
            fail(code::forbidden, "A discussion group is left, not dismissed.");
        // The member list and the last sequence are read before the loop removes anyone. The
        // notice and the change event below still need the users who have just been removed, and
        // every removal is given the same final sequence.
        const auto users = repo::member_ids(c, gid);
        const auto top = repo::last_seq(c, group_stream(gid));
        for (const auto& u : users)
            remove_member(c, g, u, top, repo::left_reason::dismissed);
        // The row stays and is only marked, so later lookups can still find the group and must
        // test the mark.
        repo::set_dismissed(c, gid);
        queue_notice(c, g, caller.user_id, kNoticeDismissed, users, "", pending);
        queue_changed(g, users, pending);
    });
    return {{"groupID", gid}};
}

// Ends in one of two states: a member at once, or an open application waiting for a manager.
// Someone who is already a member gets "JoinedSuccess" before any refusal is considered, even if
// the group is full or closed.
json Service::op_group_join(const Caller& caller, const Args& a) {
    const auto gid = a.text("groupID", 64);
    const auto note = a.optional_text("applyMessage", "", 512);
    std::vector<Event> pending;
    auto status = write_ordered(pending, [&](Connection& c) -> std::string {
        const auto g = live_group(c, gid);
        if (repo::find_member(c, gid, caller.user_id))
            return "JoinedSuccess";
        // The type is tested as well as the option, because op_group_update can store another join
        // option for a Work group.
        if (g.type == kGroupTypeWork || g.join_option == "DisableApply") {
            fail(code::join_refused, "This group does not take join applications.");
        }
        // Applies to applications as well as direct joins. With a limit of 200, the 200th member
        // still gets in and the next one is refused.
        if (repo::member_count(c, gid) >= g.max_members)
            fail(code::join_refused, "The group is full.");
        // A VIP group takes only shadows: whoever asks joins (and applies) as their shadow.
        const auto face = member_face(c, directory_, gid, caller.user_id);
        if (!face)
            fail(code::join_refused, "This group takes members with an account only.");
        // A second membership test, as the face may differ from the caller's ID checked above: the
        // shadow can already be in the group.
        if (repo::find_member(c, gid, *face))
            return "JoinedSuccess";
        if (g.join_option == "FreeAccess") {
            add_member(c, g, *face, repo::role::member);
            post_tip(c, g, *face, kTipJoin, {*face}, json::object(), {}, pending);
            refresh_group_links(c, directory_, gid);
            queue_changed(g, repo::member_ids(c, gid), pending);
            return "JoinedSuccess";
        }
        // Reached when the option is neither "DisableApply" nor "FreeAccess". The application is
        // filed under the face, which is also the identity the managers see in the notice.
        repo::put_application(c, gid, *face, note, now_seconds());
        const auto managers = repo::manager_ids(c, gid);
        queue_notice(c, g, *face, kNoticeJoinRequest, managers, note, pending);
        return "WaitAdminApproval";
    });
    return {{"status", status}};
}

json Service::op_group_applications(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& r : repo::open_applications_for(c, caller.user_id)) {
            const auto p = profile_or_default(c, r.applicant);
            // The ID travels as text, and op_group_handle_application takes it back as text and
            // parses it.
            list.push_back({{"applicationID", std::to_string(r.id)},
                            {"groupID", r.group_id},
                            {"applicationType", r.kind},
                            {"applicant", r.applicant},
                            {"applicantNick", p["nick"]},
                            {"applicantAvatar", p["avatar"]},
                            {"userID", r.user_id},
                            {"note", r.note},
                            {"time", r.time}});
        }
        return json{{"applicationList", list}};
    });
}

// Closes one open application. "Reject" only notifies the applicant; "Agree" also makes them a
// member, unless they already are one.
json Service::op_group_handle_application(const Caller& caller, const Args& a) {
    const auto id_text = a.text("applicationID", 20);
    const auto action = a.text("handleAction", 16);
    const auto note = a.optional_text("handleMessage", "", 512);
    if (action != "Agree" && action != "Reject")
        fail(code::bad_request, "\"handleAction\" must be \"Agree\" or \"Reject\".");
    std::int64_t id = 0;
    try {
        // std::stoll throws both when there are no digits and when the number is out of range, and
        // both become a bad request. The text limit of 20 leaves room for the 19 digits of the
        // largest 64-bit value.
        id = std::stoll(id_text);
    } catch (const std::exception&) {
        fail(code::bad_request, "\"applicationID\" is not an application of this service.");
    }
    std::vector<Event> pending;
    auto group = write_ordered(pending, [&](Connection& c) -> json {
        // Only an open application is found, so when two managers answer the same one, the second
        // is told that it was already handled.
        const auto app = repo::open_application(c, id);
        if (!app)
            fail(code::not_found, "The application was already handled or does not exist.");
        const auto gid = app->group_id;
        const auto applicant = app->applicant;
        const auto g = live_group(c, gid);
        // The right is checked in the application's own group, which is known only after the
        // application is loaded.
        if (!is_manager(require_member(c, gid, caller.user_id))) {
            fail(code::forbidden, "Only the owner and admins may handle applications.");
        }
        // Marked before the branch because both answers close the application.
        repo::mark_handled(c, id);
        if (action == "Reject") {
            queue_notice(c, g, caller.user_id, kNoticeJoinRefused, {applicant}, note, pending);
            // Becomes a JSON null, so after a rejection the reply holds "group": null.
            return nullptr;
        }
        // An application filed before the group became a VIP group joins the applicant's shadow.
        const auto face = member_face(c, directory_, gid, applicant);
        if (!face)
            fail(code::forbidden, "This group takes members with an account only.");
        // The applicant may have become a member by another way in the meantime. Then nobody is
        // added and no tip appears, but the acceptance notice and the change event still go out.
        // The tip names the manager as the one acting, where a direct join names the new member.
        if (!repo::find_member(c, gid, *face)) {
            add_member(c, g, *face, repo::role::member);
            post_tip(c, g, caller.user_id, kTipJoin, {*face}, json::object(), {}, pending);
            refresh_group_links(c, directory_, gid);
        }
        // Addressed to the identity that applied, which need not be the face that joined.
        queue_notice(c, g, caller.user_id, kNoticeJoinAccepted, {applicant}, note, pending);
        queue_changed(g, repo::member_ids(c, gid), pending);
        return group_json(c, g, caller.user_id);
    });
    return {{"group", group}};
}

}  // namespace morvalen::chat
