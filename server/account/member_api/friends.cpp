// Friend requests. The chat service takes a cold friend application only when the account service
// has authorised it, because the requester knows the target's morvalen ID (and the target lets
// itself be found by it) or because both are members of one ordinary group; so nobody can be
// added by guessing a chat user ID. The service also hears when a request was answered, and can
// answer one on the chat service for its user.
#include <spdlog/spdlog.h>

#include "account/friend_authorisations.hpp"
#include "account/member_api/handlers.hpp"
#include "account/vip_groups.hpp"

namespace morvalen::account::member {

namespace {

constexpr std::size_t kMaxWordingBytes = 512;
constexpr std::size_t kMaxGroupIdBytes = 128;

// An unknown ID and an account that does not want to be found by it answer alike, so that a
// hidden account cannot be told apart from a free ID.
const std::string kNobody = "未找到该Morvalen号对应的用户";
const std::string kSelf = "不能添加自己为好友";
const std::string kNoTarget = "缺少对方用户";
const std::string kNotInGroup = "你们不在同一个群聊中，无法通过该群添加好友";
const std::string kNoRightInGroup = "无权在该群内添加好友";

std::string trimmed(std::string text) {
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

std::int64_t authorisation_lifetime(const Call& call) {
    return std::int64_t{call.rt.settings.friend_authorisation_days} * 86400;
}

std::string nickname(const Call& call, store::Connection& c, const std::string& user_id) {
    return call.rt.chat ? call.rt.chat->nickname(c, user_id) : std::string();
}

// Whom `morvalen_id` lets `caller` add. Shadow identities never have a morvalen ID of their own.
struct Addable {
    std::optional<AccountInfo> account;
    bool self = false;
};

Addable addable_by_morvalen_id(store::Connection& c, const AccountInfo& caller,
                               const std::string& morvalen_id) {
    if (morvalen_id.empty() || std::string_view(morvalen_id).starts_with(kShadowPrefix))
        return {};
    auto found = repo::by_morvalen_id(c, morvalen_id);
    if (!found || !found->info.searchable_by_morvalen_id)
        return {};
    if (found->info.id == caller.id)
        return {std::nullopt, true};
    return {std::move(found->info), false};
}

// Whether `caller` may ask `target_user_id` through `group_id`: both real identities, members of
// that ordinary group on the chat service.
struct GroupVerdict {
    std::optional<AccountInfo> target;
    std::string refusal;
};

bool manager(const std::string& role) {
    return role == "Owner" || role == "Admin";
}

// In a VIP group the members are shadows, and a plain member must not learn who stands behind
// another plain member: a request through the group is allowed when one of the two is the
// group's owner or an admin (whose real identities the group shows). Every refusal reads alike,
// whether or not the target is in the group.
GroupVerdict check_vip_group(const Call& call, store::Connection& c, const AccountInfo& caller,
                             const std::string& group_id, const std::string& target_user_id) {
    const auto target = repo::by_chat_user_id(c, target_user_id);
    if (!target || call.rt.chat == nullptr || target->account.shadow_user_id.empty() ||
        caller.shadow_user_id.empty())
        return {std::nullopt, kNoRightInGroup};
    const auto mine = call.rt.chat->member_role(c, group_id, caller.shadow_user_id);
    const auto theirs = call.rt.chat->member_role(c, group_id, target->account.shadow_user_id);
    if (mine.empty() || theirs.empty() || (!manager(mine) && !manager(theirs)))
        return {std::nullopt, kNoRightInGroup};
    return {target->account, {}};
}

GroupVerdict check_group(const Call& call, store::Connection& c, const AccountInfo& caller,
                         const std::string& group_id, const std::string& target_user_id) {
    if (target_user_id == caller.user_id ||
        (!caller.shadow_user_id.empty() && target_user_id == caller.shadow_user_id))
        return {std::nullopt, kSelf};
    if (const auto vip = repo::vip_status(c, group_id); vip && *vip == kVipInForce) {
        auto verdict = check_vip_group(call, c, caller, group_id, target_user_id);
        if (verdict.target && verdict.target->id == caller.id)
            return {std::nullopt, kSelf};
        return verdict;
    }
    const auto target = repo::by_chat_user_id(c, target_user_id);
    if (!target || target->kind != IdentityKind::real || call.rt.chat == nullptr ||
        !call.rt.chat->share_group(c, group_id, caller.user_id, target_user_id))
        return {std::nullopt, kNotInGroup};
    return {target->account, {}};
}

struct GroupRequest {
    AccountInfo caller;
    std::string group_id;
    std::string target_user_id;
};

GroupRequest read_group_request(const Call& call, const RequestFields& f) {
    GroupRequest r;
    r.group_id = trimmed(f.text("group_id", kMaxGroupIdBytes));
    r.target_user_id = trimmed(f.text("target_user_id", kMaxIdBytes));
    r.caller = call.session_for(f.text("user_id", kMaxIdBytes));
    if (r.group_id.empty())
        refuse(bhttp::status::bad_request, "缺少群聊");
    if (r.target_user_id.empty())
        refuse(bhttp::status::bad_request, kNoTarget);
    return r;
}

json authorised(const AccountInfo& target) {
    return json{{"success", true},
                {"message", "已获授权，可以发送好友申请"},
                {"target_user_id", target.user_id},
                {"data", {{"target_user_id", target.user_id}}}};
}

// The applicant named by "from_user_id", else by "from_morvalen_id" (whatever its privacy: the
// caller answers a request, it does not look anyone up).
std::string applicant_of(const Call& call, const RequestFields& f) {
    auto user_id = trimmed(f.optional_text("from_user_id", kMaxIdBytes).value_or(""));
    if (!user_id.empty())
        return user_id;
    const auto morvalen_id = trimmed(f.optional_text("from_morvalen_id", kMaxIdBytes).value_or(""));
    if (morvalen_id.empty())
        refuse(bhttp::status::bad_request, kNoTarget);
    auto found = call.rt.store.read(
        [&](store::Connection& c) { return repo::by_morvalen_id(c, morvalen_id); });
    if (!found)
        refuse(bhttp::status::not_found, "未找到该用户");
    return found->info.user_id;
}

}  // namespace

json friend_search(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "morvalen_id"});
    const auto wanted = trimmed(f.text("morvalen_id", kMaxIdBytes));
    const AccountInfo caller = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto now = unix_now();
    return call.rt.store.read([&](store::Connection& c) {
        // The caller's own ID finds nobody: there is no one to add.
        const auto found = addable_by_morvalen_id(c, caller, wanted);
        if (!found.account)
            return json{{"success", true}, {"profile", nullptr}, {"data", {{"profile", nullptr}}}};
        const auto& target = *found.account;
        json profile{{"morvalen_id", target.morvalen_id},
                     {"user_id", target.user_id},
                     {"nickname", nickname(call, c, target.user_id)},
                     {"has_pending", repo::has_sent_authorisation(c, caller.id, target.id, now)}};
        return json{{"success", true}, {"profile", profile}, {"data", {{"profile", profile}}}};
    });
}

json friend_request(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "target_morvalen_id", "wording"});
    const auto wanted = trimmed(f.text("target_morvalen_id", kMaxIdBytes));
    const auto wording = f.optional_text("wording", kMaxWordingBytes).value_or("");
    const AccountInfo caller = call.session_for(f.text("user_id", kMaxIdBytes));
    if (wanted.empty())
        refuse(bhttp::status::bad_request, "请输入Morvalen号");
    const auto now = unix_now();
    const AccountInfo target = call.rt.store.write([&](store::Connection& c) {
        auto found = addable_by_morvalen_id(c, caller, wanted);
        if (found.self)
            refuse(bhttp::status::bad_request, kSelf);
        if (!found.account)
            refuse(bhttp::status::not_found, kNobody);
        repo::put_authorisation(c, {caller.id, found.account->id, "", wording}, now,
                                authorisation_lifetime(call));
        return std::move(*found.account);
    });
    spdlog::info("account: {} may ask {} to be friends (morvalen ID)", caller.user_id,
                 target.user_id);
    return authorised(target);
}

json friend_check_from_group(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id", "target_user_id"});
    const auto r = read_group_request(call, f);
    const auto verdict = call.rt.store.read([&](store::Connection& c) {
        return check_group(call, c, r.caller, r.group_id, r.target_user_id);
    });
    return json{{"success", true},
                {"allowed", verdict.target.has_value()},
                {"message", verdict.target ? std::string("可以添加好友") : verdict.refusal}};
}

json friend_request_from_group(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id", "target_user_id", "wording"});
    const auto r = read_group_request(call, f);
    const auto wording = f.optional_text("wording", kMaxWordingBytes).value_or("");
    const auto now = unix_now();
    const AccountInfo target = call.rt.store.write([&](store::Connection& c) {
        auto verdict = check_group(call, c, r.caller, r.group_id, r.target_user_id);
        if (!verdict.target)
            refuse(bhttp::status::forbidden, verdict.refusal);
        repo::put_authorisation(c, {r.caller.id, verdict.target->id, r.group_id, wording}, now,
                                authorisation_lifetime(call));
        return std::move(*verdict.target);
    });
    spdlog::info("account: {} may ask {} to be friends (group {})", r.caller.user_id,
                 target.user_id, r.group_id);
    return authorised(target);
}

json friend_accept_notify(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "to_user_id"});
    const auto other = trimmed(f.text("to_user_id", kMaxIdBytes));
    const AccountInfo caller = call.session_for(f.text("user_id", kMaxIdBytes));
    if (other.empty())
        refuse(bhttp::status::bad_request, kNoTarget);
    // The two are friends now: neither direction needs its authorisation any more. Closing only
    // ever touches records that name the caller.
    call.rt.store.write([&](store::Connection& c) {
        repo::close_authorisation(c, caller.user_id, other);
        repo::close_authorisation(c, other, caller.user_id);
    });
    return json{{"success", true}, {"message", "ok"}};
}

json friend_reject(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "from_user_id", "from_morvalen_id"});
    const AccountInfo caller = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto applicant = applicant_of(call, f);
    // The interface refuses on the chat service first; a client that only calls here gets the
    // application removed there too.
    if (call.rt.chat)
        call.rt.chat->refuse_application(caller.user_id, applicant);
    call.rt.store.write(
        [&](store::Connection& c) { repo::close_authorisation(c, applicant, caller.user_id); });
    return json{{"success", true}, {"message", "已拒绝"}};
}

json friend_accept(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "from_user_id", "from_morvalen_id"});
    const AccountInfo caller = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto applicant = applicant_of(call, f);
    if (call.rt.chat == nullptr)
        refuse(bhttp::status::service_unavailable, "聊天服务暂时不可用，请稍后重试");
    if (!call.rt.chat->accept_application(caller.user_id, applicant))
        refuse(bhttp::status::not_found, "没有来自该用户的好友申请");
    return json{{"success", true}, {"message", "添加好友成功"}, {"data", {{"user_id", applicant}}}};
}

json friend_list(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id"});
    const AccountInfo caller = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto now = unix_now();
    return call.rt.store.read([&](store::Connection& c) {
        json requests = json::array();
        for (const auto& r : repo::incoming_requests(c, caller.id, now)) {
            requests.push_back({{"user_id", r.user_id},
                                {"morvalen_id", r.morvalen_id},
                                {"nickname", nickname(call, c, r.user_id)},
                                {"wording", r.wording},
                                {"group_id", r.group_id},
                                {"time", r.time}});
        }
        return json{{"success", true}, {"requests", requests}, {"data", {{"requests", requests}}}};
    });
}

}  // namespace morvalen::account::member
