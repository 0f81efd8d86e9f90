// The morvalen ID: its quota, changing it, resolving a chat user to it, and whether others may
// find the account by it.
#include <spdlog/spdlog.h>

#include "account/member_api/handlers.hpp"

namespace morvalen::account::member {

namespace {

constexpr std::size_t kMinMorvalenId = 4;
constexpr std::size_t kMaxMorvalenId = 32;

// Looser than the rule for account names: the first character may be a digit or an underscore, so
// "1234" and "_abc" pass. The limits are inclusive and count bytes, which equals characters for an
// ID that passes.
bool is_morvalen_id(std::string_view id) {
    if (id.size() < kMinMorvalenId || id.size() > kMaxMorvalenId)
        return false;
    for (const char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

json quota_fields(const AccountInfo& account, const MorvalenQuota& q) {
    return json{{"morvalen_id", account.morvalen_id},
                {"searchable_by_morvalen_id", account.searchable_by_morvalen_id},
                {"changes_remaining_this_month", q.remaining},
                {"changes_used_this_month", q.used},
                {"max_changes_per_month", q.max}};
}

}  // namespace

json morvalen_id_info(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id"});
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    const auto quota = call.rt.store.read(
        [&](store::Connection& c) { return call.rt.quota(c, account.id, unix_now()); });
    json data = quota_fields(account, quota);
    // The fields are sent twice, at the top level and under "data". This copy has to be made
    // before data is moved from below.
    json answer = data;
    answer["success"] = true;
    answer["data"] = std::move(data);
    return answer;
}

// The checks that need no database come first; those that depend on stored state run inside the
// write, together with the change itself.
json morvalen_id_change(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "new_morvalen_id"});
    const auto wanted = f.text("new_morvalen_id", kMaxNameBytes);
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    if (!is_morvalen_id(wanted))
        refuse(bhttp::status::bad_request, "Morvalen号需4-32位字母、数字或下划线");
    // The comparison is exact, so going from "abcd" to "Abcd" is not stopped here and counts as a
    // change.
    if (wanted == account.morvalen_id)
        refuse(bhttp::status::bad_request, "新Morvalen号与当前Morvalen号相同");
    auto& rt = call.rt;
    // One clock reading serves the quota, the month and the change. A request at the turn of the
    // month thus cannot be checked against one month and booked in the next.
    const auto now = unix_now();
    const auto month = month_of(now);
    AccountInfo updated;
    MorvalenQuota quota;
    rt.store.write([&](store::Connection& c) {
        // The account is read again because the session's copy was taken before the write began:
        // the account may be gone by now, or its ID may have changed.
        const auto current = repo::by_id(c, account.id);
        if (!current)
            refuse(bhttp::status::unauthorized, "登录已失效，请重新登录");
        // Counted inside the write, so that two requests at once cannot both use up the last
        // change.
        if (rt.quota(c, account.id, now).remaining <= 0)
            refuse(bhttp::status::too_many_requests, "本月修改次数已用完，请下月再试");
        if (repo::name_taken(c, wanted, account.id) || repo::chat_user_id_taken(c, wanted) ||
            std::string_view(wanted).starts_with(kShadowPrefix))
            refuse(bhttp::status::conflict, "该Morvalen号已被占用");
        repo::change_morvalen_id(c, account.id, current->info.morvalen_id, wanted, month, now);
        // Account and quota are read after the change, so the answer shows the stored ID and a
        // count that includes this change.
        updated = repo::by_id(c, account.id)->info;
        quota = rt.quota(c, account.id, now);
    });
    spdlog::info("account: {} changed its morvalen ID", account.user_id);
    json data = quota_fields(updated, quota);
    // quota_fields also carries the search setting, which this answer leaves out.
    data.erase("searchable_by_morvalen_id");
    return json{{"success", true},
                {"message", "Morvalen号修改成功"},
                {"morvalen_id", updated.morvalen_id},
                {"changes_remaining_this_month", quota.remaining},
                {"changes_used_this_month", quota.used},
                {"max_changes_per_month", quota.max},
                {"data", data}};
}

json morvalen_id_resolve(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "target_user_id"});
    const auto target = f.text("target_user_id", kMaxIdBytes);
    // Called for its check alone: if it throws, nothing is looked up. The account it returns is
    // not needed.
    call.session_for(f.text("user_id", kMaxIdBytes));
    // A shadow identity must not lead to the account behind it: only real IDs resolve.
    const auto found =
        call.rt.store.read([&](store::Connection& c) { return repo::by_chat_user_id(c, target); });
    std::string morvalen_id;
    // An unknown user and a shadow identity both leave the ID empty and still answer with success,
    // so the caller cannot tell one from the other.
    if (found && found->kind == IdentityKind::real)
        morvalen_id = found->account.morvalen_id;
    return json{{"success", true},
                {"morvalen_id", morvalen_id},
                {"data", {{"user_id", target}, {"morvalen_id", morvalen_id}}}};
}

json privacy_morvalen(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "searchable_by_morvalen_id"});
    // The field is required and must be a real boolean, so leaving it out is refused and does not
    // switch the setting off.
    const bool searchable = f.boolean("searchable_by_morvalen_id");
    const AccountInfo account = call.session_for(f.text("user_id", kMaxIdBytes));
    // The wanted state is stored as sent, not toggled, so repeating the request changes nothing
    // further.
    call.rt.store.write(
        [&](store::Connection& c) { repo::set_searchable(c, account.id, searchable); });
    return json{{"success", true},
                {"message", searchable ? "已开启" : "已关闭"},
                {"searchable_by_morvalen_id", searchable},
                {"data", {{"searchable_by_morvalen_id", searchable}}}};
}

}  // namespace morvalen::account::member
