// The real and shadow identities of an account: issuing the shadow, which identity to act under in
// a group, who stands behind a group member (only where the member lists would tell the caller),
// the friend links to shadows, the shadow's profile, and whether a private chat may start from a
// VIP group. No answer names another account's real identity that the caller could not already
// read: the owner and admins of a VIP group read every member's, every member reads the owner's
// and the admins', and friends both ways know each other.
#include "account/member_api/group_access.hpp"
#include "account/member_api/handlers.hpp"
#include "account/vip_groups.hpp"

namespace morvalen::account::member {

namespace {

constexpr std::size_t kMaxNicknameBytes = 128;
const std::string kNoRight = "无权限操作";
const std::string kNeedFriend = "请先添加对方为好友后再私聊";

json with_data(json fields, const std::string& message = {}) {
    json answer = fields;
    answer["success"] = true;
    if (!message.empty())
        answer["message"] = message;
    answer["data"] = std::move(fields);
    return answer;
}

ChatFacts& chat_facts(const Call& call) {
    if (call.rt.chat == nullptr)
        refuse(bhttp::status::service_unavailable, "聊天服务暂时不可用，请稍后重试");
    return *call.rt.chat;
}

bool is_manager_role(const std::string& role) {
    return role == "Owner" || role == "Admin";
}

// The account's strongest role in the group under either identity; empty when not a member.
std::string role_of(ChatFacts& chat, store::Connection& c, const std::string& group_id,
                    const AccountInfo& account) {
    std::string best;
    for (const auto& id : identities(account)) {
        const auto role = chat.member_role(c, group_id, id);
        if (role == "Owner" || (role == "Admin" && best != "Owner") ||
            (!role.empty() && best.empty()))
            best = role;
    }
    return best;
}

std::string shadow_of(const Call& call, const AccountInfo& account) {
    return call.rt.store.write(
        [&](store::Connection& c) { return call.rt.issue_shadow(c, account.id); });
}

json credentials(const Call& call, const AccountInfo& account, const std::string& im_user_id) {
    return {{"im_user_id", im_user_id},
            {"user_sig", call.rt.signer.issue(im_user_id, account.credential_generation).sig}};
}

}  // namespace

json shadow_ensure(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id"});
    AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    account.shadow_user_id = shadow_of(call, account);
    json fields{{"shadow_user_id", account.shadow_user_id}, {"single_im_identity", false}};
    call.rt.add_signatures(account, fields);
    fields.erase("user_sig");
    return with_data(fields);
}

json im_identity_prepare(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id"});
    AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto group_id = f.optional_text("group_id", kMaxGroupIdBytes).value_or("");
    json fields{{"identity_type", "real"}, {"group_id", group_id}, {"vip_enabled", false}};
    if (!group_id.empty()) {
        auto& chat = chat_facts(call);
        const auto [role, status] = call.rt.store.read([&](store::Connection& c) {
            return std::pair{role_of(chat, c, group_id, account), repo::vip_status(c, group_id)};
        });
        if (role.empty())
            refuse(bhttp::status::forbidden, "你不是该群成员");
        if (status && *status == kVipInForce) {
            account.shadow_user_id = shadow_of(call, account);
            fields.update(credentials(call, account, account.shadow_user_id));
            fields["identity_type"] = "shadow";
            fields["vip_enabled"] = true;
            fields["vip_status"] = *status;
            return with_data(fields);
        }
    }
    fields.update(credentials(call, account, account.user_id));
    return with_data(fields);
}

json im_identity_resolve(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id", "im_user_id"});
    const AccountInfo caller = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto group_id = f.text("group_id", kMaxGroupIdBytes);
    const auto member = f.text("im_user_id", kMaxIdBytes);
    auto& chat = chat_facts(call);
    struct Resolved {
        std::string real_user_id;
        bool friends = false;
    };
    // Every refusal reads alike, so that the answer tells nothing about who is in the group.
    const auto resolved = call.rt.store.read([&](store::Connection& c) -> std::optional<Resolved> {
        const auto caller_role = role_of(chat, c, group_id, caller);
        const auto target_role = chat.member_role(c, group_id, member);
        if (caller_role.empty() || target_role.empty())
            return std::nullopt;
        if (!std::string_view(member).starts_with(kShadowPrefix))
            return Resolved{member, chat.friends_both_ways(c, caller.user_id, member)};
        const auto target = repo::by_chat_user_id(c, member);
        if (!target)
            return std::nullopt;
        const auto& real = target->account.user_id;
        const bool friends = chat.friends_both_ways(c, caller.user_id, real);
        const bool allowed = is_manager_role(caller_role) || is_manager_role(target_role) ||
                             target->account.id == caller.id || friends;
        if (!allowed)
            return std::nullopt;
        return Resolved{real, friends};
    });
    if (!resolved)
        refuse(bhttp::status::forbidden, kNoRight);
    return with_data(
        {{"group_id", group_id},
         {"im_user_id", member},
         {"real_user_id", resolved->real_user_id},
         {"need_add_friend", !resolved->friends && resolved->real_user_id != caller.user_id}});
}

json friend_shadow_sync(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id"});
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    chat_facts(call).relink_friends(account.user_id);
    return with_data({{"user_id", account.user_id}}, "好友身份关联已同步");
}

json im_profile_sync(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "nickname", "face_url"});
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto nickname = f.optional_text("nickname", kMaxNicknameBytes).value_or("");
    const auto face_url = f.optional_text("face_url", kMaxFaceUrlBytes).value_or("");
    if (account.shadow_user_id.empty())
        return with_data({{"synced", false}}, "尚无影子身份，无需同步");
    try {
        chat_facts(call).set_shadow_profile(account.shadow_user_id, nickname, face_url);
    } catch (const std::invalid_argument&) {
        refuse(bhttp::status::bad_request, "昵称或头像地址无效");
    }
    return with_data({{"synced", true}}, "资料已同步");
}

json vip_private_chat_check(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id", "target_user_id"});
    const AccountInfo caller = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto group_id = f.text("group_id", kMaxGroupIdBytes);
    const auto target_id = f.text("target_user_id", kMaxIdBytes);
    auto& chat = chat_facts(call);
    const auto allowed_with = call.rt.store.read([&](store::Connection& c) -> std::string {
        if (role_of(chat, c, group_id, caller).empty())
            refuse(bhttp::status::forbidden, "你不是该群成员");
        const auto target = repo::by_chat_user_id(c, target_id);
        if (!target || target->account.id == caller.id)
            return {};
        const auto& real = target->account.user_id;
        return chat.friends_both_ways(c, caller.user_id, real) ? real : std::string();
    });
    // A private chat runs between the real identities, and only between friends both ways.
    if (allowed_with.empty())
        return with_data({{"allowed", false}}, kNeedFriend);
    return with_data({{"allowed", true}, {"target_user_id", allowed_with}}, "可以私聊");
}

}  // namespace morvalen::account::member
