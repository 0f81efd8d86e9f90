#include "chat/service.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/media_urls.hpp"
#include "chat/real_view.hpp"
#include "chat/repository/friend_repository.hpp"
#include "chat/repository/media_repository.hpp"
#include "chat/service_common.hpp"
#include "chat/vocabulary.hpp"

namespace morvalen::chat {

using namespace detail;

Service::Service(store::Store& store, Hub& hub, const account::Directory* directory,
                 Settings settings)
    : store_(store), hub_(hub), directory_(directory), settings_(settings) {
    ops_ = {
        {"user.profiles", &Service::op_user_profiles},
        {"user.update", &Service::op_user_update},
        {"user.blacklist", &Service::op_user_blacklist},
        {"user.blacklistAdd", &Service::op_user_blacklist_add},
        {"user.blacklistRemove", &Service::op_user_blacklist_remove},
        {"user.status", &Service::op_user_status},
        {"conversation.list", &Service::op_conversation_list},
        {"conversation.get", &Service::op_conversation_get},
        {"conversation.delete", &Service::op_conversation_delete},
        {"conversation.pin", &Service::op_conversation_pin},
        {"conversation.setRemind", &Service::op_conversation_remind},
        {"conversation.setDraft", &Service::op_conversation_draft},
        {"conversation.markRead", &Service::op_conversation_mark_read},
        {"message.send", &Service::op_message_send},
        {"message.history", &Service::op_message_history},
        {"message.around", &Service::op_message_around},
        {"message.revoke", &Service::op_message_revoke},
        {"message.delete", &Service::op_message_delete},
        {"message.clear", &Service::op_message_clear},
        {"message.readReceipt", &Service::op_message_read_receipt},
        {"message.readMembers", &Service::op_message_read_members},
        {"message.react", &Service::op_message_react},
        {"message.reactionUsers", &Service::op_message_reaction_users},
        {"message.search", &Service::op_message_search},
        {"message.merged", &Service::op_message_merged},
        {"message.voiceToText", &Service::op_message_voice_to_text},
        {"friend.list", &Service::op_friend_list},
        {"friend.add", &Service::op_friend_add},
        {"friend.check", &Service::op_friend_check},
        {"friend.delete", &Service::op_friend_delete},
        {"friend.profile", &Service::op_friend_profile},
        {"friend.update", &Service::op_friend_update},
        {"friend.applications", &Service::op_friend_applications},
        {"friend.accept", &Service::op_friend_accept},
        {"friend.refuse", &Service::op_friend_refuse},
        {"friend.applicationsRead", &Service::op_friend_applications_read},
        {"group.list", &Service::op_group_list},
        {"group.get", &Service::op_group_get},
        {"group.search", &Service::op_group_search},
        {"group.create", &Service::op_group_create},
        {"group.update", &Service::op_group_update},
        {"group.join", &Service::op_group_join},
        {"group.quit", &Service::op_group_quit},
        {"group.dismiss", &Service::op_group_dismiss},
        {"group.members", &Service::op_group_members},
        {"group.memberProfile", &Service::op_group_member_profile},
        {"group.addMembers", &Service::op_group_add_members},
        {"group.removeMembers", &Service::op_group_remove_members},
        {"group.setRole", &Service::op_group_set_role},
        {"group.mute", &Service::op_group_mute},
        {"group.setNameCard", &Service::op_group_set_name_card},
        {"group.setMemberCustomField", &Service::op_group_set_member_custom},
        {"group.changeOwner", &Service::op_group_change_owner},
        {"group.applications", &Service::op_group_applications},
        {"group.handleApplication", &Service::op_group_handle_application},
    };
}

namespace {

// Kept sorted: looked up with a binary search on every request of a signed-in connection.
constexpr std::array<std::string_view, 21> kReadOnlyOps{
    "conversation.get",    "conversation.list",   "friend.applications", "friend.check",
    "friend.list",         "friend.profile",      "group.applications",  "group.get",
    "group.list",          "group.memberProfile", "group.members",       "group.search",
    "message.around",      "message.history",     "message.merged",      "message.reactionUsers",
    "message.readMembers", "message.search",      "user.blacklist",      "user.profiles",
    "user.status",
};
static_assert(std::is_sorted(kReadOnlyOps.begin(), kReadOnlyOps.end()));

}  // namespace

bool Service::reads_only(std::string_view op) {
    return std::binary_search(kReadOnlyOps.begin(), kReadOnlyOps.end(), op);
}

void Service::check_signature(std::int64_t app_id, const std::string& user_id,
                              const std::string& user_sig) const {
    if (user_id.empty() || user_id.size() > 128 || user_sig.empty()) {
        fail(code::bad_user_sig, "The user signature is invalid.");
    }
    for (const unsigned char ch : user_id) {
        if (ch < 0x20 || ch == 0x7f)
            fail(code::bad_user_sig, "The user signature is invalid.");
    }
    if (directory_ == nullptr)
        fail(code::bad_user_sig, "The user signature is invalid.");
    switch (directory_->verify_user_sig(app_id, user_id, user_sig)) {
        case account::SigCheck::ok:
            return;
        case account::SigCheck::expired:
            fail(code::user_sig_expired, "The user signature has expired; sign in again.");
        case account::SigCheck::revoked:
            // Also every signature of a cancelled account: refused before the chat user could
            // be created again below.
            fail(code::bad_user_sig,
                 "The user signature was revoked (password changed, signed out or account "
                 "cancelled); sign in again.");
        case account::SigCheck::bad:
            break;
    }
    fail(code::bad_user_sig, "The user signature is invalid.");
}

void Service::ensure_user(const std::string& user_id, const std::string& nick) {
    store_.write([&](Connection& c) { repo::insert_user(c, user_id, now_seconds(), nick); });
}

json Service::sign_in(std::int64_t app_id, const std::string& user_id,
                      const std::string& user_sig) {
    check_signature(app_id, user_id, user_sig);
    // Named from the first sign-in on, so nobody ever sees a new account as a bare chat ID.
    ensure_user(user_id, first_nick(directory_, user_id).value_or(""));
    const auto profile = store_.read([&](Connection& c) { return load_profile(c, user_id); });
    return {{"profile", profile.value_or(default_profile(user_id))},
            {"serverTime", now_seconds()},
            {"flags",
             {{"enabledMessageReadReceipt", true},
              {"enabledEmojiPlugin", true},
              {"enabledVoiceToText", settings_.voice_to_text},
              {"enabledOnlineStatus", true},
              {"enabledCloudSearch", true},
              {"revokeTimeLimit", settings_.revoke_seconds},
              {"maxTextBytes", settings_.max_text_bytes},
              {"maxUploadBytes", settings_.max_upload_bytes},
              {"mediaBaseURL", settings_.media_base_url}}}};
}

json Service::handle(const Caller& caller, const std::string& op, const json& data) {
    const auto it = ops_.find(op);
    if (it == ops_.end())
        fail(code::unknown_operation, "Unknown operation \"" + op + "\".");
    if (!data.is_object())
        fail(code::bad_request, "\"data\" must be an object.");
    const Args args(data);
    return (this->*(it->second))(caller, args);
}

void Service::handle_async(const Caller& caller, const std::string& op, const json& data,
                           Reply reply) {
    if (answers_later(op)) {
        if (!data.is_object())
            fail(code::bad_request, "\"data\" must be an object.");
        send_message(caller, Args(data), std::move(reply));
        return;
    }
    reply(Answer{.value = handle(caller, op, data), .text = {}}, nullptr);
}

void Service::emit(const std::vector<std::string>& users, const std::string& event,
                   const json& data) {
    if (users.empty())
        return;
    hub_.send(users, make_event(event, data.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void Service::add_real_session_events(Connection& c, std::vector<Event>& events) const {
    add_real_views(c, directory_, hub_, events);
}

void Service::typing(const Caller& caller, const json& data) {
    if (!data.is_object() || !data.contains("conversationID") ||
        !data["conversationID"].is_string()) {
        return;
    }
    const auto conv = data["conversationID"].get<std::string>();
    if (!conv.starts_with(kConvTypeC2C) || conv.size() > 160)
        return;
    const auto peer = conversation_target(conv);
    if (peer.empty())
        return;
    const bool typing =
        data.contains("typing") && data["typing"].is_boolean() && data["typing"].get<bool>();
    const bool allowed = store_.read(
        [&](Connection& c) { return !repo::is_blacklisted_by(c, peer, caller.user_id); });
    if (!allowed)
        return;
    emit({peer}, "typing",
         {{"conversationID", kConvTypeC2C + caller.user_id},
          {"from", caller.user_id},
          {"typing", typing}});
}

void Service::presence(const std::string& user_id, bool online) {
    const auto friends =
        store_.read([&](Connection& c) { return repo::befriended_by(c, user_id); });
    emit(friends, "userStatus",
         {{"userID", user_id}, {"statusType", online ? kStatusOnline : kStatusOffline}});
}

// ------------------------------------------------------------------ users

json Service::op_user_profiles(const Caller&, const Args& a) {
    const auto ids = a.text_list("userIDList", 100, 128);
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& id : ids) {
            if (auto p = load_profile(c, id)) {
                list.push_back(*p);
            } else if (const auto nick = first_nick(directory_, id)) {
                auto profile = default_profile(id);
                profile["nick"] = *nick;
                list.push_back(std::move(profile));
            }
        }
        return json{{"profileList", list}};
    });
}

json Service::op_user_update(const Caller& caller, const Args& a) {
    static constexpr std::array genders{vocabulary::gender_unknown, vocabulary::gender_female,
                                        vocabulary::gender_male};
    static constexpr std::array allow{vocabulary::allow_type_allow_any,
                                      vocabulary::allow_type_need_confirm,
                                      vocabulary::allow_type_deny_any};
    repo::ProfileChanges changes;
    if (a.has("nick"))
        changes.nick = a.text("nick", 256);
    if (a.has("avatar")) {
        changes.avatar = a.text("avatar", 2048);
        check_media_url(*changes.avatar, "avatar", true);
    }
    if (a.has("selfSignature"))
        changes.self_signature = a.text("selfSignature", 1000);
    if (a.has("gender"))
        changes.gender = a.text("gender", 64);
    if (a.has("birthday"))
        changes.birthday = a.integer("birthday");
    if (a.has("allowType"))
        changes.allow_type = a.text("allowType", 64);
    if (changes.gender &&
        std::find(genders.begin(), genders.end(), *changes.gender) == genders.end()) {
        fail(code::bad_request, "\"gender\" is not a known gender.");
    }
    if (changes.allow_type &&
        std::find(allow.begin(), allow.end(), *changes.allow_type) == allow.end()) {
        fail(code::bad_request, "\"allowType\" is not a known policy.");
    }
    if (a.has("profileCustomField"))
        changes.custom =
            custom_field_list(a.raw()["profileCustomField"], "profileCustomField").dump();
    auto profile = store_.write([&](Connection& c) {
        repo::insert_user(c, caller.user_id, now_seconds());
        repo::update_user(c, caller.user_id, changes);
        return *load_profile(c, caller.user_id);
    });
    // Everyone who has this user in a list sees the change.
    auto watchers = store_.read(
        [&](Connection& c) { return repo::owners_listing(c, kConvTypeC2C + caller.user_id); });
    watchers.push_back(caller.user_id);
    emit(watchers, "profile", {{"profile", profile}});
    return {{"profile", profile}};
}

json Service::op_user_blacklist(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& blocked : repo::blacklist_of(c, caller.user_id))
            list.push_back(profile_or_default(c, blocked));
        return json{{"blacklist", list}};
    });
}

json Service::op_user_blacklist_add(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("userIDList", 100, 128);
    store_.write([&](Connection& c) {
        for (const auto& id : ids) {
            if (id == caller.user_id)
                continue;
            repo::add_to_blacklist(c, caller.user_id, id, now_seconds());
            // Blocking someone ends the friendship on the blocker's side.
            repo::unfriend(c, caller.user_id, id);
            repo::delete_request(c, id, caller.user_id);
        }
    });
    emit({caller.user_id}, "blacklistChanged", json::object());
    emit({caller.user_id}, "friendChanged", json::object());
    emit(ids, "friendChanged", json::object());
    return {{"userIDList", ids}};
}

json Service::op_user_blacklist_remove(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("userIDList", 100, 128);
    store_.write([&](Connection& c) {
        for (const auto& id : ids)
            repo::remove_from_blacklist(c, caller.user_id, id);
    });
    emit({caller.user_id}, "blacklistChanged", json::object());
    return {{"userIDList", ids}};
}

json Service::op_user_status(const Caller&, const Args& a) {
    const auto ids = a.text_list("userIDList", 1000, 128);
    json list = json::array();
    for (const auto& id : ids) {
        list.push_back({{"userID", id},
                        {"statusType", hub_.online(id) ? kStatusOnline : kStatusOffline},
                        {"customStatus", ""}});
    }
    return {{"statusList", list}};
}

std::vector<std::string> Service::unreferenced_media(Connection& c,
                                                     const std::vector<std::string>& texts) {
    std::vector<std::string> unreferenced;
    for (const auto& text : texts) {
        for (auto& name : media_names_in(text)) {
            if (std::find(unreferenced.begin(), unreferenced.end(), name) == unreferenced.end() &&
                !repo::media_referenced(c, name)) {
                unreferenced.push_back(std::move(name));
            }
        }
    }
    return unreferenced;
}

void Service::release_media(const std::vector<std::string>& file_names) const {
    if (media_release_ && !file_names.empty())
        media_release_(file_names);
}

}  // namespace morvalen::chat
