// Passwords: reset by e-mail code, and change while signed in.
#include <spdlog/spdlog.h>

#include "account/member_api/handlers.hpp"

namespace morvalen::account::member {

json password_reset(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "code", "request_id", "password"});
    const auto proof = read_code_proof(f);
    const auto password = f.text("password", kMaxPasswordBytes);
    require_email(proof.email);
    require_new_password(password);
    auto& rt = call.rt;
    const std::string hash = rt.passwords.hash(password);  // outside the write lock: it is slow
    with_proven_account(rt, proof, unix_now(), "该邮箱尚未绑定账号",
                        [&](store::Connection& c, const StoredAccount& found) {
                            repo::set_password_hash(c, found.info.id, hash);
                            spdlog::info("account: password of {} reset by e-mail code",
                                         found.info.user_id);
                        });
    return json{{"success", true}, {"message", "密码已重置"}};
}

json password_change(Call& call) {
    const RequestFields f(call.ctx.request, {"old_password", "new_password"});
    const auto old_password = f.text("old_password", kMaxPasswordBytes);
    const auto new_password = f.text("new_password", kMaxPasswordBytes);
    require_new_password(new_password);
    auto& rt = call.rt;
    const AccountInfo account = call.session();
    const auto stored =
        rt.store.read([&](store::Connection& c) { return repo::by_id(c, account.id); });
    if (!stored || !rt.passwords.verify(stored->password_hash, old_password))
        refuse(bhttp::status::bad_request, "旧密码错误");
    const std::string hash = rt.passwords.hash(new_password);
    const auto keep = AccountRuntime::token_hash(call.ctx.request["signature"]);
    rt.store.write([&](store::Connection& c) {
        repo::set_password_hash(c, account.id, hash);
        // Other devices signed in with the old password must sign in again.
        repo::delete_other_sessions(c, account.id, keep);
    });
    spdlog::info("account: password of {} changed", account.user_id);
    return json{{"success", true}, {"message", "密码修改成功"}};
}

}  // namespace morvalen::account::member
