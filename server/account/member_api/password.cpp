// Passwords: reset by e-mail code, and change while signed in.
#include <spdlog/spdlog.h>

#include "account/member_api/handlers.hpp"

namespace morvalen::account::member {

// Works without a session, since the e-mail code proves who is asking. A session, if there is one,
// only decides which sessions survive and whether fresh signatures are added.
boost::asio::awaitable<json> password_reset(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "code", "request_id", "password"});
    const auto proof = read_code_proof(f);
    const auto password = f.text("password", kMaxPasswordBytes);
    require_email(proof.email);
    require_new_password(password);
    auto& rt = call.rt;
    // A session that asks for the reset (a signed-in device) stays; any other, unknown or
    // stolen, ends.
    const auto caller_token = call.ctx.request["signature"];
    // A missing token is no error here: caller just stays empty, and the reset then ends all
    // sessions of the account.
    const auto caller = caller_token.empty() ? std::nullopt : rt.account_for_token(caller_token);
    // The callback below is a plain function and cannot await, so the hash must be ready before it
    // runs.
    const std::string hash = co_await rt.passwords.hash(password);  // outside the write lock
    AccountInfo account;
    with_proven_account(call, proof, CodePurpose::reset, unix_now(), "该邮箱尚未绑定账号",
                        [&](store::Connection& c, const StoredAccount& found) {
                            repo::set_password_hash(c, found.info.id, hash);
                            // A caller signed in to a different account does not count as this
                            // account's device: its token is not spared here, and its own account
                            // is left alone.
                            if (caller && caller->id == found.info.id) {
                                repo::delete_other_sessions(
                                    c, found.info.id, AccountRuntime::token_hash(caller_token));
                            } else {
                                repo::delete_sessions(c, found.info.id);
                            }
                            // The announcement and the signatures below use this record, returned
                            // by the revocation; found.info dates from before it.
                            account = rt.revoke_credentials(c, found.info.id);
                            spdlog::info("account: password of {} reset by e-mail code",
                                         found.info.user_id);
                        });
    rt.announce_revocation(account);
    json answer{{"success", true}, {"message", "密码已重置"}};
    if (caller && caller->id == account.id)
        rt.add_signatures(account, answer);
    co_return answer;
}

boost::asio::awaitable<json> password_change(Call& call) {
    const RequestFields f(call.ctx.request, {"old_password", "new_password"});
    const auto old_password = f.text("old_password", kMaxPasswordBytes);
    const auto new_password = f.text("new_password", kMaxPasswordBytes);
    require_new_password(new_password);
    auto& rt = call.rt;
    const AccountInfo account = call.session();
    // The session yields an AccountInfo, which is not where the password hash is kept, so the
    // stored account is read by its id.
    const auto stored =
        rt.store.read([&](store::Connection& c) { return repo::by_id(c, account.id); });
    // An account that is gone gets the same answer as a wrong password. The order matters: stored
    // may only be dereferenced once it is known to hold a value.
    if (!stored || !co_await rt.passwords.verify(stored->password_hash, old_password))
        refuse(bhttp::status::bad_request, "旧密码错误");
    // Verifying and hashing each take a slot of their own, so HashingBusy can come from either;
    // nothing has been written by then.
    const std::string hash = co_await rt.passwords.hash(new_password);
    const auto keep = AccountRuntime::token_hash(call.ctx.request["signature"]);
    const AccountInfo changed = rt.store.write([&](store::Connection& c) {
        repo::set_password_hash(c, account.id, hash);
        // Other devices signed in with the old password must sign in again.
        repo::delete_other_sessions(c, account.id, keep);
        return rt.revoke_credentials(c, account.id);
    });
    rt.announce_revocation(changed);
    spdlog::info("account: password of {} changed", account.user_id);
    // Every chat connection of the account closes, this device's too: it reconnects with these.
    json answer{{"success", true}, {"message", "密码修改成功"}};
    rt.add_signatures(changed, answer);
    co_return answer;
}

}  // namespace morvalen::account::member
