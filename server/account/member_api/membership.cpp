// Joining, signing in and leaving: registration, login by password or by e-mail code, and account
// cancellation.
#include <spdlog/spdlog.h>

#include "account/member_api/handlers.hpp"

namespace morvalen::account::member {

namespace {

// Account names: a letter, then letters, digits or underscores.
constexpr std::size_t kMinAccountName = 4;
constexpr std::size_t kMaxAccountName = 20;

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Both limits are inclusive: "abcd" passes and "abc" does not. size() counts bytes, which equals
// characters for any name that passes, because a non-ASCII byte fails the loop. The length test
// has to come first, since front() must not be called on an empty name.
bool is_account_name(std::string_view name) {
    if (name.size() < kMinAccountName || name.size() > kMaxAccountName)
        return false;
    if (!is_ascii_letter(name.front()))
        return false;
    for (const char c : name)
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_')
            return false;
    return true;
}

}  // namespace

// The checks run from cheap to costly, with the hash last. The account and its first session are
// made in one write, so the answer already signs the new user in.
boost::asio::awaitable<json> register_account(Call& call) {
    const RequestFields f(call.ctx.request, {"account", "password"});
    const auto name = f.text("account", kMaxNameBytes);
    const auto password = f.text("password", kMaxPasswordBytes);
    if (!is_account_name(name))
        refuse(bhttp::status::bad_request, "账号需4-20位，字母开头，仅字母/数字/下划线");
    require_new_password(password);
    auto& rt = call.rt;
    const auto now = unix_now();
    // This early look spares the hash for a name that is plainly taken, and comes before the
    // client's registration allowance is asked. The check inside the write is the one that
    // decides.
    if (rt.store.read([&](store::Connection& c) { return repo::name_taken(c, name); }))
        refuse(bhttp::status::conflict, "该账号已被注册");
    if (!rt.registrations_per_client.allow(call.client(), now))
        refuse(bhttp::status::too_many_requests, "注册过于频繁，请稍后再试");
    const std::string hash = co_await rt.passwords.hash(password);  // outside the write lock
    AccountInfo info;
    MorvalenQuota quota;
    const auto token = rt.store.write([&](store::Connection& c) {
        // Hashing suspends this coroutine, so another request may have registered the name since
        // the first look.
        if (repo::name_taken(c, name))
            refuse(bhttp::status::conflict, "该账号已被注册");
        repo::NewAccount a{name, rt.new_user_id(c), rt.new_morvalen_id(c), hash};
        const auto id = repo::insert_account(c, a, now);
        // Read back through the same connection, so the row inserted just above is found.
        info = repo::by_id(c, id)->info;
        quota = rt.quota(c, id, now);
        return rt.create_session(c, id, now);
    });
    spdlog::info("account: registered {} (morvalen ID {}) from {}", info.user_id, info.morvalen_id,
                 call.client());
    json answer = rt.login_answer(info, token, quota);
    answer["message"] = "注册成功";
    co_return answer;
}

boost::asio::awaitable<json> password_login(Call& call) {
    const RequestFields f(call.ctx.request, {"password", "account", "email"});
    const auto password = f.text("password", kMaxPasswordBytes);
    const auto email = f.optional_text("email", kMaxEmailBytes);
    const auto name = f.optional_text("account", kMaxNameBytes);
    if (email.has_value() == name.has_value())
        throw ApiError(bhttp::status::bad_request, "请提供 account 或 email 之一", true);
    const std::string identifier = email ? *email : *name;
    // A field that is present but "" passes the test above, so emptiness needs a check of its own.
    if (identifier.empty() || password.empty())
        refuse(bhttp::status::bad_request, "请输入账号和密码");

    auto& rt = call.rt;
    const auto now = unix_now();
    const auto client = call.client();
    // Both client limits are only asked for their waiting time here. Their allow calls come after
    // the password check, when it is known whether a failure or a login has to be counted.
    if (rt.failed_logins_per_client.wait_seconds(client, now) > 0)
        refuse(bhttp::status::too_many_requests, "登录失败次数过多，请稍后再试");
    if (rt.logins_per_client.wait_seconds(client, now) > 0)
        refuse(bhttp::status::too_many_requests, "登录过于频繁，请稍后再试");

    auto found = rt.store.read([&](store::Connection& c) {
        return email ? repo::by_email(c, *email) : repo::by_account_or_morvalen_id(c, *name);
    });
    // Failures count against the account, whichever of its identifiers was tried; names of no
    // account are slowed down the same way, so the answer does not tell whether one exists.
    const std::string throttle_key =
        found ? "account:" + std::to_string(found->info.id) : "name:" + ascii_lower(identifier);
    // The account throttle works with its own clock, the client limits with unix time; the two
    // readings are not interchangeable.
    const auto steady_now = LoginThrottle::Clock::now();
    // Milliseconds are rounded up to whole seconds: 1 gives (1 + 999) / 1000 = 1 and 1001 gives 2,
    // so the message never asks for a wait of 0 seconds.
    if (const auto wait = rt.failed_logins_per_account.wait_ms(throttle_key, steady_now); wait > 0)
        refuse(bhttp::status::too_many_requests,
               "尝试次数过多，请" + std::to_string((wait + 999) / 1000) + "秒后再试");
    bool ok = false;
    // HashingBusy thrown from either branch leaves the function before the failure is recorded, so
    // a busy server does not count as a wrong password.
    if (found) {
        ok = co_await rt.passwords.verify(found->password_hash, password);
    } else {
        // Same time whether or not the account exists.
        co_await rt.passwords.verify_nothing(password);
    }
    if (!ok) {
        // The clock is read again because verification may have waited for a slot: the failure is
        // dated from its end, not from steady_now.
        rt.failed_logins_per_account.failed(throttle_key, LoginThrottle::Clock::now());
        rt.failed_logins_per_client.allow(client, now);
        spdlog::info("account: failed login from {}", client);
        refuse(bhttp::status::unauthorized, "账号或密码错误");
    }
    rt.failed_logins_per_account.succeeded(throttle_key);
    rt.logins_per_client.allow(client, now);
    std::string rehash;
    // The plain password is at hand only during a request like this one, so a hash made with other
    // cost settings is renewed here. It is computed before the write, so that hashing does not
    // hold the write lock.
    if (rt.passwords.needs_rehash(found->password_hash))
        rehash = co_await rt.passwords.hash(password);
    MorvalenQuota quota;
    const auto token = rt.store.write([&](store::Connection& c) {
        // An empty string means that no new hash was needed; a computed one is never empty.
        if (!rehash.empty())
            repo::set_password_hash(c, found->info.id, rehash);
        quota = rt.quota(c, found->info.id, now);
        return rt.create_session(c, found->info.id, now);
    });
    spdlog::info("account: {} signed in from {}", found->info.user_id, call.client());
    co_return rt.login_answer(found->info, token, quota);
}

json code_login(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "code", "request_id"});
    const auto proof = read_code_proof(f);
    require_email(proof.email);
    auto& rt = call.rt;
    const auto now = unix_now();
    AccountInfo account;
    MorvalenQuota quota;
    std::string token;
    // The callback fills the three locals above by reference. They are used only after
    // with_proven_account has returned, so if it throws, nothing is logged or answered.
    with_proven_account(call, proof, CodePurpose::login, now,
                        "该邮箱尚未绑定账号，请先注册并在设置中绑定邮箱",
                        [&](store::Connection& c, const StoredAccount& found) {
                            account = found.info;
                            quota = rt.quota(c, account.id, now);
                            token = rt.create_session(c, account.id, now);
                        });
    spdlog::info("account: {} signed in by e-mail code from {}", account.user_id, call.client());
    return rt.login_answer(account, token, quota);
}

json logout(Call& call) {
    // Built only for the constructor's check: with an empty list, a body holding any field at all
    // is refused.
    [[maybe_unused]] const RequestFields f(call.ctx.request, {});
    const AccountInfo account = call.session();
    const auto token = AccountRuntime::token_hash(call.ctx.request["signature"]);
    // Signing out ends chat as well: the user signature this device was given must not sign in
    // again, so the account's credential generation moves on (which also closes its other chat
    // connections; their member API sessions stay and get fresh signatures at their next login).
    const AccountInfo now_account = call.rt.store.write([&](store::Connection& c) {
        // The session is named by the hash of its token, hence token_hash on the request's
        // signature above.
        repo::delete_session(c, token);
        return call.rt.revoke_credentials(c, account.id);
    });
    // Comes after the write has returned, so a write that throws announces nothing.
    call.rt.announce_revocation(now_account);
    spdlog::info("account: {} signed out", account.user_id);
    return json{{"success", true}, {"message", "已退出登录"}};
}

json account_cancel(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "code", "request_id"});
    const auto proof = read_code_proof(f);
    require_email(proof.email);
    auto& rt = call.rt;
    const auto now = unix_now();
    with_proven_account(call, proof, CodePurpose::cancel, now, "该邮箱尚未绑定账号",
                        [&](store::Connection& c, const StoredAccount& found) {
                            // The hooks share the connection with the deletion and run before it,
                            // while the account still exists. One that throws keeps delete_account
                            // from being reached.
                            for (const auto& hook : rt.deletion_hooks)
                                hook(c, found.info);
                            repo::delete_account(c, found.info.id, now);
                            spdlog::info("account: {} cancelled its account", found.info.user_id);
                        });
    return json{{"success", true}, {"message", "账号已注销"}};
}

}  // namespace morvalen::account::member
