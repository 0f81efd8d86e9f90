#include "chat/service.hpp"

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/service_common.hpp"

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
        case account::SigCheck::bad:
            break;
    }
    fail(code::bad_user_sig, "The user signature is invalid.");
}

void Service::ensure_user(const std::string& user_id, const std::string& nick) {
    store_.write([&](Connection& c) {
        c.execute(
            "INSERT INTO chat_users(user_id, nick, created_at) VALUES(?, ?, ?) "
            "ON CONFLICT(user_id) DO NOTHING",
            {user_id, nick, now_seconds()});
    });
}

json Service::sign_in(std::int64_t app_id, const std::string& user_id,
                      const std::string& user_sig) {
    check_signature(app_id, user_id, user_sig);
    ensure_user(user_id);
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
              {"maxUploadBytes", settings_.max_upload_bytes}}}};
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

void Service::emit(const std::vector<std::string>& users, const std::string& event,
                   const json& data) {
    if (users.empty())
        return;
    hub_.send(users, make_event(event, data.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void Service::typing(const Caller& caller, const json& data) {
    if (!data.is_object() || !data.contains("conversationID") ||
        !data["conversationID"].is_string()) {
        return;
    }
    const auto conv = data["conversationID"].get<std::string>();
    if (conv.rfind("C2C", 0) != 0 || conv.size() <= 3 || conv.size() > 160)
        return;
    const auto peer = conv.substr(3);
    const bool typing =
        data.contains("typing") && data["typing"].is_boolean() && data["typing"].get<bool>();
    const bool allowed =
        store_.read([&](Connection& c) { return !is_blacklisted_by(c, peer, caller.user_id); });
    if (!allowed)
        return;
    emit(
        {peer}, "typing",
        {{"conversationID", "C2C" + caller.user_id}, {"from", caller.user_id}, {"typing", typing}});
}

void Service::presence(const std::string& user_id, bool online) {
    const auto friends = store_.read([&](Connection& c) {
        std::vector<std::string> out;
        for (const auto& r :
             c.query("SELECT owner FROM chat_friends WHERE friend_id = ?", {user_id})) {
            out.push_back(r.text(0));
        }
        return out;
    });
    emit(friends, "userStatus", {{"userID", user_id}, {"statusType", online ? 1 : 2}});
}

// ------------------------------------------------------------------ users

json Service::op_user_profiles(const Caller&, const Args& a) {
    const auto ids = a.text_list("userIDList", 100, 128);
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& id : ids) {
            if (auto p = load_profile(c, id)) {
                list.push_back(*p);
            } else if (directory_ != nullptr && directory_->find_by_chat_user_id(id)) {
                list.push_back(default_profile(id));
            }
        }
        return json{{"profileList", list}};
    });
}

json Service::op_user_update(const Caller& caller, const Args& a) {
    static const std::vector<std::string> genders{"Gender_Type_Unknown", "Gender_Type_Female",
                                                  "Gender_Type_Male"};
    static const std::vector<std::string> allow{
        "AllowType_Type_AllowAny", "AllowType_Type_NeedConfirm", "AllowType_Type_DenyAny"};
    const auto nick = a.has("nick") ? std::optional(a.text("nick", 256)) : std::nullopt;
    const auto avatar = a.has("avatar") ? std::optional(a.text("avatar", 2048)) : std::nullopt;
    const auto sig =
        a.has("selfSignature") ? std::optional(a.text("selfSignature", 1000)) : std::nullopt;
    const auto gender = a.has("gender") ? std::optional(a.text("gender", 64)) : std::nullopt;
    const auto birthday = a.has("birthday") ? std::optional(a.integer("birthday")) : std::nullopt;
    const auto allow_type =
        a.has("allowType") ? std::optional(a.text("allowType", 64)) : std::nullopt;
    if (gender && std::find(genders.begin(), genders.end(), *gender) == genders.end()) {
        fail(code::bad_request, "\"gender\" is not a known gender.");
    }
    if (allow_type && std::find(allow.begin(), allow.end(), *allow_type) == allow.end()) {
        fail(code::bad_request, "\"allowType\" is not a known policy.");
    }
    const auto custom =
        a.has("profileCustomField")
            ? std::optional(custom_field_list(a.raw()["profileCustomField"], "profileCustomField"))
            : std::nullopt;
    auto profile = store_.write([&](Connection& c) {
        c.execute(
            "INSERT INTO chat_users(user_id, created_at) VALUES(?, ?) ON CONFLICT(user_id) DO "
            "NOTHING",
            {caller.user_id, now_seconds()});
        auto set = [&](const char* column, const store::Value& v) {
            c.execute(std::string("UPDATE chat_users SET ") + column + " = ? WHERE user_id = ?",
                      {v, caller.user_id});
        };
        if (nick)
            set("nick", *nick);
        if (avatar)
            set("avatar", *avatar);
        if (sig)
            set("self_signature", *sig);
        if (gender)
            set("gender", *gender);
        if (birthday)
            set("birthday", *birthday);
        if (allow_type)
            set("allow_type", *allow_type);
        if (custom)
            set("custom", custom->dump());
        return *load_profile(c, caller.user_id);
    });
    // Everyone who has this user in a list sees the change.
    const auto watchers = store_.read([&](Connection& c) {
        std::vector<std::string> out;
        for (const auto& r :
             c.query("SELECT owner FROM chat_conversations WHERE conv_id = ? AND deleted = 0",
                     {"C2C" + caller.user_id})) {
            out.push_back(r.text(0));
        }
        out.push_back(caller.user_id);
        return out;
    });
    emit(watchers, "profile", {{"profile", profile}});
    return {{"profile", profile}};
}

json Service::op_user_blacklist(const Caller& caller, const Args&) {
    return store_.read([&](Connection& c) {
        json list = json::array();
        for (const auto& r :
             c.query("SELECT blocked FROM chat_blacklist WHERE owner = ? ORDER BY time",
                     {caller.user_id})) {
            list.push_back(load_profile(c, r.text(0)).value_or(default_profile(r.text(0))));
        }
        return json{{"blacklist", list}};
    });
}

json Service::op_user_blacklist_add(const Caller& caller, const Args& a) {
    const auto ids = a.text_list("userIDList", 100, 128);
    store_.write([&](Connection& c) {
        for (const auto& id : ids) {
            if (id == caller.user_id)
                continue;
            c.execute(
                "INSERT INTO chat_blacklist(owner, blocked, time) VALUES(?, ?, ?) "
                "ON CONFLICT DO NOTHING",
                {caller.user_id, id, now_seconds()});
            // Blocking someone ends the friendship on the blocker's side.
            c.execute("DELETE FROM chat_friends WHERE owner = ? AND friend_id = ?",
                      {caller.user_id, id});
            c.execute("DELETE FROM chat_friend_requests WHERE from_id = ? AND to_id = ?",
                      {id, caller.user_id});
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
        for (const auto& id : ids) {
            c.execute("DELETE FROM chat_blacklist WHERE owner = ? AND blocked = ?",
                      {caller.user_id, id});
        }
    });
    emit({caller.user_id}, "blacklistChanged", json::object());
    return {{"userIDList", ids}};
}

json Service::op_user_status(const Caller&, const Args& a) {
    const auto ids = a.text_list("userIDList", 1000, 128);
    json list = json::array();
    for (const auto& id : ids) {
        list.push_back(
            {{"userID", id}, {"statusType", hub_.online(id) ? 1 : 2}, {"customStatus", ""}});
    }
    return {{"statusList", list}};
}

}  // namespace morvalen::chat
