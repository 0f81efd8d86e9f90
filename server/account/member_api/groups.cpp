// Private groups made and grown through the account service: creating one (with its group number),
// joining by the group's join option, inviting friends, and the list of groups a member created.
// The chat service applies its own role and join rules to every step (group_gateway.cpp).
#include <spdlog/spdlog.h>

#include <algorithm>

#include "account/group_number_repository.hpp"
#include "account/member_api/group_access.hpp"
#include "account/member_api/handlers.hpp"
#include "account/vip_groups.hpp"

namespace morvalen::account::member {

namespace {

// The refusal text in group_create spells out 2 and 2000, so it has to change along with these
// limits.
constexpr std::int64_t kMinMembers = 2;
constexpr std::int64_t kMaxMembers = 2000;
constexpr std::int64_t kDefaultMembers = 500;
constexpr std::size_t kMaxApplyMessageBytes = 512;
// Limits how many ids a client may filter by, not how many groups are listed.
constexpr std::size_t kMaxListedGroups = 200;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // A non-blank character is known to exist here, so the search from the end finds one too: for
    // "  ab " the first is at 2, the last at 3, and two characters are kept.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Trimmed, without empty ones, without `except`, without repeats, in the order given.
std::vector<std::string> distinct_ids(const std::vector<std::string>& ids,
                                      const std::string& except) {
    std::vector<std::string> out;
    for (const auto& raw : ids) {
        auto id = trimmed(raw);
        // The comparisons use the trimmed id. With `except` set to u1, the input " u2", "u1", "",
        // "u2" yields only u2.
        if (id.empty() || id == except || std::find(out.begin(), out.end(), id) != out.end())
            continue;
        out.push_back(std::move(id));
    }
    return out;
}

// `silence` is accepted as clients send it; every member is told of a join all the same, since
// the member list changes in front of them either way.
void read_silence(const RequestFields& f) {
    // A missing field counts as 0; the value is checked and then dropped.
    const auto silence = f.optional_integer("silence", 0);
    if (silence != 0 && silence != 1)
        refuse(bhttp::status::bad_request, "字段 silence 须为 0 或 1");
}

json with_data(json fields, const std::string& message) {
    json answer = fields;
    answer["success"] = true;
    answer["message"] = message;
    answer["data"] = std::move(fields);
    return answer;
}

}  // namespace

// Refuses bad input before the chat service is asked for anything, so that such a request leaves
// no group behind. The chat service then creates the group and hands its id to the callback, which
// gives it a number and, where the settings say so, the VIP mark.
json group_create(Call& call) {
    const RequestFields f(call.ctx.request,
                          {"group_name", "group_type", "owner_user_id", "introduction",
                           "notification", "face_url", "max_member_count", "member_user_ids"});
    // Trimmed before the emptiness test below, so a name of blanks alone counts as missing; the
    // byte limit applies to the untrimmed text.
    const auto name = trimmed(f.text("group_name", kMaxGroupNameBytes));
    const auto type = f.optional_text("group_type", kMaxNameBytes).value_or("Public");
    const auto owner = f.text("owner_user_id", kMaxIdBytes);
    PrivateGroupRequest request{
        .owner_user_id = owner,
        .name = name,
        .introduction = f.optional_text("introduction", kMaxGroupTextBytes).value_or(""),
        .notification = f.optional_text("notification", kMaxGroupTextBytes).value_or(""),
        .face_url = f.optional_text("face_url", kMaxFaceUrlBytes).value_or(""),
        .max_member_count = f.optional_integer("max_member_count", kDefaultMembers),
        .member_user_ids = {}};
    const auto members = f.optional_text_list("member_user_ids", kMaxInvitees, kMaxIdBytes);
    const AccountInfo account = call.session();
    if (owner != account.user_id)
        refuse(bhttp::status::forbidden, "只能以自己的账号创建群组");
    if (type != "Public")
        refuse(bhttp::status::bad_request, "此处只能创建私密群");
    if (name.empty())
        refuse(bhttp::status::bad_request, "请输入群名称");
    if (request.max_member_count < kMinMembers || request.max_member_count > kMaxMembers)
        refuse(bhttp::status::bad_request, "群人数上限须在 2 到 2000 之间");
    request.member_user_ids = distinct_ids(members, account.user_id);
    // The added 1 is the owner, whom distinct_ids left out: with a limit of 500, 499 others pass
    // and 500 are refused.
    if (static_cast<std::int64_t>(request.member_user_ids.size()) + 1 > request.max_member_count)
        refuse(bhttp::status::bad_request, "所选成员超过群人数上限");

    // Taken from the server's settings; the request has no field to ask for it.
    request.vip = call.rt.settings.vip_private_groups;

    std::string group_no;
    std::string group_id;
    try {
        group_id = chat_groups(call).create_private_group(
            request, [&](store::Connection& c, const std::string& gid) {
                // The draw and the insert use the same connection, one right after the other.
                // `group_no` is captured by reference, so the answer below can carry it once the
                // creation returns.
                group_no = new_group_no(c);
                repo::insert_group_number(c, gid, group_no, account.id, unix_now());
                if (request.vip)
                    repo::insert_vip_group(c, gid, unix_now());
            });
    } catch (const GroupRefusal& refusal) {
        refuse_for(refusal);
    }
    spdlog::info("account: {} created the {}private group {}", account.user_id,
                 request.vip ? "VIP " : "", group_id);
    json fields{{"group_id", group_id}, {"group_no", group_no}, {"vip_enabled", request.vip}};
    if (request.vip) {
        // The owner acts in the group as its shadow, which this creation may have just issued:
        // its credentials come along, as a login answer would carry them.
        const auto now_account = call.rt.store.read(
            [&](store::Connection& c) { return repo::by_id(c, account.id)->info; });
        // `account` dates from before the creation and may still lack the shadow id, so the
        // identity and the signatures come from the record just read.
        fields["shadow_user_id"] = now_account.shadow_user_id;
        fields["single_im_identity"] = false;
        call.rt.add_signatures(now_account, fields);
        // Has to follow add_signatures, which writes into `fields`, and precede with_data, which
        // puts them into both parts of the answer.
        fields.erase("user_sig");
    }
    return with_data(fields, "群组创建成功");
}

json group_join(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id", "apply_message", "silence"});
    const auto group_id = f.text("group_id", kMaxGroupIdBytes);
    const auto note = f.optional_text("apply_message", kMaxApplyMessageBytes).value_or("");
    read_silence(f);
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    std::string status;
    try {
        status = chat_groups(call).join(account.user_id, group_id, note);
    } catch (const GroupRefusal& refusal) {
        refuse_for(refusal);
    }
    // Every status but JoinedSuccess is reported as waiting for approval, while the status itself
    // goes to the client beside it.
    const bool joined = status == "JoinedSuccess";
    return with_data({{"group_id", group_id}, {"status", status}, {"joined", joined}},
                     joined ? "已加入群组" : "已提交入群申请，请等待群主或管理员审批");
}

json group_member_invite(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id", "member_user_ids", "silence"});
    const auto group_id = f.text("group_id", kMaxGroupIdBytes);
    const auto listed = f.optional_text_list("member_user_ids", kMaxInvitees, kMaxIdBytes);
    read_silence(f);
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto invitees = distinct_ids(listed, account.user_id);
    // Tested on the cleaned list, so blanks or the caller's own id alone do not count as an
    // invitation.
    if (invitees.empty())
        refuse(bhttp::status::bad_request, "请选择要邀请的好友");
    InviteOutcome outcome;
    try {
        // Results come back per invitee, so the answer is a success even where some ids are in the
        // failed list. A refusal of the whole call arrives as a GroupRefusal and may name the user
        // it concerns.
        outcome = chat_groups(call).invite(account.user_id, group_id, invitees);
    } catch (const GroupRefusal& refusal) {
        refuse_for(refusal);
    }
    return with_data({{"group_id", group_id},
                      {"success_user_ids", outcome.added},
                      {"failure_user_ids", outcome.failed},
                      {"existed_user_ids", outcome.existed}},
                     "邀请成员成功");
}

json private_groups_created_list(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_ids"});
    const auto wanted = f.optional_text_list("group_ids", kMaxListedGroups, kMaxGroupIdBytes);
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    // The store supplies the candidates by account id; the chat service is then asked what each
    // group looks like today.
    const auto created = call.rt.store.read(
        [&](store::Connection& c) { return repo::groups_created_by(c, account.id); });
    auto& groups = chat_groups(call);
    const auto viewers = identities(account);
    json list = json::array();
    for (const auto& g : created) {
        // An empty filter lets each created group through. Ids in it that this account did not
        // create have no effect, since only created groups are walked.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), g.group_id) == wanted.end())
            continue;
        const auto facts = groups.find_group(g.group_id, viewers);
        // A group can be in the store's list and yet be gone from the chat service; it is left out
        // without an error.
        if (!facts || facts->dismissed)
            continue;
        const auto vip = call.rt.store.read(
            [&](store::Connection& c) { return repo::vip_status(c, g.group_id); });
        // Owner and role are the chat service's present view, so the creator need not be the owner
        // any more, and an empty role does not drop the group. A group without a VIP status, or
        // with one that is not in force, shows vip_enabled as false.
        list.push_back({{"group_id", g.group_id},
                        {"group_no", g.group_no},
                        {"group_name", facts->name},
                        {"group_type", facts->type},
                        {"owner_user_id", facts->owner_id},
                        {"role", facts->viewer_role},
                        {"vip_enabled", vip && *vip == kVipInForce},
                        {"created_at", g.created_at}});
    }
    return json{{"success", true}, {"groups", list}, {"data", {{"groups", list}}}};
}

}  // namespace morvalen::account::member
