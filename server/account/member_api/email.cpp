// Verification codes by mail, and binding an address to the signed-in account.
#include <spdlog/spdlog.h>

#include "account/member_api/handlers.hpp"

namespace morvalen::account::member {

json send_code(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "language", "purpose"});
    const auto email = f.text("email", kMaxEmailBytes);
    [[maybe_unused]] const auto language = f.optional_text("language", kMaxLanguageBytes);
    // The login screen names no purpose: a code asked without one signs in and does nothing else.
    const auto purpose_text = f.optional_text("purpose", kMaxPurposeBytes);
    const auto purpose = purpose_from_name(purpose_text.value_or("login"));
    if (!purpose)
        throw ApiError(bhttp::status::bad_request, "purpose 须为 login、reset、cancel 或 bind",
                       true);
    require_email(email);
    auto& rt = call.rt;
    // Codes that cancel an account or bind an address are asked from inside the account: the
    // code then names it, and no other session can use it.
    std::int64_t asker = 0;
    if (purpose_needs_session(*purpose)) {
        const AccountInfo account = call.session();
        if (*purpose == CodePurpose::cancel && ascii_lower(account.email) != ascii_lower(email))
            refuse(bhttp::status::forbidden, "该邮箱不是当前账号绑定的邮箱");
        asker = account.id;
    }
    const auto now = unix_now();
    const std::string key = ascii_lower(email);
    if (const auto wait = rt.sends_per_address.wait_seconds(key, now); wait > 0)
        refuse(bhttp::status::too_many_requests,
               "发送过于频繁，请" + std::to_string(wait) + "秒后再试");
    if (!rt.sends_per_client.allow(call.client(), now))
        refuse(bhttp::status::too_many_requests, "发送过于频繁，请稍后再试");
    if (!rt.sends_per_address.allow(key, now))
        refuse(bhttp::status::too_many_requests, "发送过于频繁，请稍后再试");

    const auto issued = rt.store.write(
        [&](store::Connection& c) { return rt.codes.issue(c, email, *purpose, asker, now); });
    try {
        rt.mailer->send(mail::Mail{email, rt.settings.site_name + " 验证码",
                                   "您的验证码是 " + issued.code +
                                       "，10分钟内有效。\n请勿将验证码告诉他人。如果这不是您本人的"
                                       "操作，请忽略本邮件。\n"});
    } catch (const std::exception& e) {
        spdlog::error("account: verification mail could not be sent: {}", e.what());
        rt.store.write([&](store::Connection& c) { rt.codes.withdraw(c, issued.request_id); });
        refuse(bhttp::status::bad_gateway, "验证码邮件发送失败，请稍后重试");
    }
    spdlog::info("account: verification code mailed for a request from {}", call.client());
    return json{{"success", true},
                {"message", "验证码已发送，请查收邮箱"},
                {"request_id", issued.request_id}};
}

json email_bind(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "email", "code", "request_id"});
    const auto user_id = f.text("user_id", kMaxIdBytes);
    const auto proof = read_code_proof(f);
    require_email(proof.email);
    auto& rt = call.rt;
    const AccountInfo account = call.session_for(user_id);
    limit_code_checks(call);
    const auto now = unix_now();
    std::optional<ApiError> refusal;
    rt.store.write([&](store::Connection& c) {
        // Checked before the code so that a refused address does not use the code up.
        const auto holder = repo::by_email(c, proof.email);
        if (holder && holder->info.id != account.id) {
            refusal = ApiError(bhttp::status::conflict, "该邮箱已被其他账号绑定");
            return;
        }
        refusal = check_code(rt, c, proof, CodePurpose::bind, account.id, now);
        if (refusal)
            return;
        repo::set_email(c, account.id, proof.email);
    });
    if (refusal)
        throw *refusal;
    spdlog::info("account: {} bound an e-mail address", account.user_id);
    return json{{"success", true}, {"message", "邮箱绑定成功"}, {"email", proof.email}};
}

}  // namespace morvalen::account::member
