// Group numbers: reading a group's number and its monthly change quota, changing it (the owner
// only), and resolving a number to the group it names.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "account/group_number_repository.hpp"
#include "account/member_api/group_access.hpp"
#include "account/member_api/handlers.hpp"

namespace morvalen::account::member {

namespace {

// Wider than the 11 digits is_group_no accepts, so that a slightly overlong entry still reaches
// that check and gets its message.
constexpr std::size_t kMaxGroupNoBytes = 32;
const char* const kBadGroupNo = "群号须为5-11位数字，且不能以0开头";

struct NumberQuota {
    std::int64_t remaining = 0;
    std::int64_t used = 0;
    std::int64_t max = 0;
};

// Counts the changes in the month that `now` falls in. With a maximum of 3 and 1 used, 2 remain;
// if the setting is later lowered below the count, the result stays at 0 instead of going
// negative.
NumberQuota quota_of(const AccountRuntime& rt, store::Connection& c, const std::string& group_id,
                     std::int64_t now) {
    NumberQuota q;
    q.max = rt.settings.group_no_changes_per_month;
    q.used = repo::group_number_changes_in_month(c, group_id, month_of(now));
    q.remaining = std::max<std::int64_t>(0, q.max - q.used);
    return q;
}

json number_answer(const std::string& group_id, const std::string& group_no, const NumberQuota& q,
                   const char* message) {
    json fields{{"group_id", group_id},
                {"group_no", group_no},
                {"changes_remaining_this_month", q.remaining},
                {"changes_used_this_month", q.used},
                {"max_changes_per_month", q.max}};
    // The same fields go out twice, at the top level and under `data`, so the copy has to be made
    // before `fields` is moved.
    json answer = fields;
    answer["success"] = true;
    if (message != nullptr)
        answer["message"] = message;
    answer["data"] = std::move(fields);
    return answer;
}

// The group as a member of it sees it; refuses when it is gone or the account is not a member.
GroupFacts member_view(const Call& call, const AccountInfo& account, const std::string& group_id) {
    // The real and shadow ids both go along, because a member may act in a group under its shadow.
    const auto facts = chat_groups(call).find_group(group_id, identities(account));
    if (!facts || facts->dismissed)
        refuse(bhttp::status::not_found, "群组不存在或已解散");
    if (facts->viewer_role.empty())
        refuse(bhttp::status::forbidden, "你不是该群成员");
    return *facts;
}

}  // namespace

json group_no_get(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id"});
    const auto group_id = f.text("group_id", kMaxGroupIdBytes);
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    // The returned facts are not needed; the call is here for its refusals, which keep the number
    // and quota from non-members.
    member_view(call, account, group_id);
    const auto now = unix_now();
    return call.rt.store.read([&](store::Connection& c) {
        const auto number = repo::number_of_group(c, group_id);
        // Discussion groups have no number: the empty one says so.
        return number_answer(group_id, number ? number->group_no : "",
                             quota_of(call.rt, c, group_id, now), nullptr);
    });
}

json group_no_update(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_id", "new_group_no"});
    const auto group_id = f.text("group_id", kMaxGroupIdBytes);
    const auto wanted = f.text("new_group_no", kMaxGroupNoBytes);
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    if (!is_group_no(wanted))
        refuse(bhttp::status::bad_request, kBadGroupNo);
    // The role must be exactly Owner, so an admin is refused too.
    if (member_view(call, account, group_id).viewer_role != "Owner")
        refuse(bhttp::status::forbidden, "只有群主可以修改群号");
    // One timestamp serves the quota test, the recorded change and the answer, so a request at the
    // turn of a month is counted in a single month.
    const auto now = unix_now();
    NumberQuota quota;
    // The tests run in the same write call as the change, on one connection, and each refusal
    // leaves the callback before the number is changed.
    call.rt.store.write([&](store::Connection& c) {
        const auto current = repo::number_of_group(c, group_id);
        if (!current)
            refuse(bhttp::status::not_found, "该群没有群号");
        // Tested before the quota, so that sending the current number again gets this text even
        // when no changes remain.
        if (current->group_no == wanted)
            refuse(bhttp::status::bad_request, "新群号与当前群号相同");
        if (quota_of(call.rt, c, group_id, now).remaining <= 0) {
            refuse(bhttp::status::too_many_requests,
                   "本月修改次数已用完（每月最多 " +
                       std::to_string(call.rt.settings.group_no_changes_per_month) + " 次）");
        }
        if (repo::group_number_taken(c, wanted, group_id))
            refuse(bhttp::status::conflict, "该群号已被占用");
        repo::change_group_number(c, group_id, current->group_no, wanted, account.id, month_of(now),
                                  now);
        // Read again after the change, so that the answer shows the quota as it stands now and not
        // the figure tested above.
        quota = quota_of(call.rt, c, group_id, now);
    });
    spdlog::info("account: {} changed the number of group {}", account.user_id, group_id);
    return number_answer(group_id, wanted, quota, "群号修改成功");
}

json group_no_resolve(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "group_no"});
    const auto group_no = f.text("group_no", kMaxGroupNoBytes);
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    if (!is_group_no(group_no))
        refuse(bhttp::status::bad_request, kBadGroupNo);
    // One text serves both an unknown number and a group that is not open to the asker, so the
    // answer does not tell the two apart.
    const char* const unknown = "未找到该群号对应的群组";
    const auto number = call.rt.store.read(
        [&](store::Connection& c) { return repo::group_by_number(c, group_no); });
    if (!number)
        refuse(bhttp::status::not_found, unknown);
    // An empty viewer role is not refused outright as it is in member_view: a Public group is
    // still shown to a non-member unless its join option is DisableApply. Members find their group
    // whatever its type or option.
    const auto facts = chat_groups(call).find_group(number->group_id, identities(account));
    // A number leads only to a group the asker belongs to or may ask to join, so that it tells
    // nothing about dismissed groups or groups that take no one.
    const bool open = facts && !facts->dismissed &&
                      (!facts->viewer_role.empty() ||
                       (facts->type == "Public" && facts->join_option != "DisableApply"));
    if (!open)
        refuse(bhttp::status::not_found, unknown);
    json fields{{"group_id", facts->group_id}, {"group_no", group_no}, {"group_name", facts->name}};
    json answer = fields;
    answer["success"] = true;
    answer["data"] = std::move(fields);
    return answer;
}

}  // namespace morvalen::account::member
