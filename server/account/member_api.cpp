#include "account/member_api.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>

#include "account/request_fields.hpp"
#include "http/json.hpp"

namespace morvalen::account {

namespace bhttp = http::bhttp;
using nlohmann::json;

namespace {

// Field limits (bytes).
constexpr std::size_t kMaxPassword = 256;
constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxEmail = 254;
constexpr std::size_t kMaxCode = 16;
constexpr std::size_t kMaxId = 128;

struct Call {
    AccountRuntime& rt;
    const http::RequestContext& ctx;
    std::string client() const { return ctx.client_address.to_string(); }

    // The account of the request's "signature" token; refuses without a valid one.
    AccountInfo session() const {
        const auto token = ctx.request["signature"];
        if (token.empty())
            throw ApiError(bhttp::status::unauthorized, "未登录或登录已失效，请重新登录");
        auto account = rt.account_for_token(token);
        if (!account)
            throw ApiError(bhttp::status::unauthorized, "登录已失效，请重新登录");
        return std::move(*account);
    }
    // The session's account, which `user_id` (its real or shadow chat user ID) must name.
    AccountInfo session_for(const std::string& user_id) const {
        AccountInfo account = session();
        if (user_id != account.user_id &&
            (account.shadow_user_id.empty() || user_id != account.shadow_user_id))
            throw ApiError(bhttp::status::forbidden, "无权操作其他用户的账号");
        return account;
    }
};

using ApiHandler = std::function<json(Call&)>;

http::Response envelope_error(const http::Request& request, bhttp::status status,
                              const std::string& message) {
    return http::json_response(request, status, json{{"success", false}, {"message", message}});
}

// Wraps a member API handler: answers its JSON with 200, and its refusals as envelopes. The login
// screen tests the HTTP status before it reads the envelope, so on its endpoints
// (`refusals_as_ok`) a refusal answers 200 so that the user sees the reason, not a status number.
http::Handler api(AccountRuntime& rt, ApiHandler handler, bool refusals_as_ok = false) {
    return [&rt, handler = std::move(handler), refusals_as_ok](const http::RequestContext& ctx) {
        Call call{rt, ctx};
        try {
            return http::Response{
                http::json_response(ctx.request, bhttp::status::ok, handler(call))};
        } catch (const ApiError& e) {
            const auto status = refusals_as_ok && !e.malformed() ? bhttp::status::ok : e.status();
            return envelope_error(ctx.request, status, e.what());
        } catch (const store::ConstraintError&) {
            // A concurrent request took the same unique value between our check and the write.
            return envelope_error(ctx.request,
                                  refusals_as_ok ? bhttp::status::ok : bhttp::status::conflict,
                                  "数据已被占用，请更换后重试");
        } catch (const store::StoreError& e) {
            spdlog::error("account: {} failed in the store: {}", ctx.path, e.what());
            return envelope_error(ctx.request, bhttp::status::service_unavailable,
                                  "服务暂时不可用，请稍后重试");
        }
    };
}

[[noreturn]] void refuse(bhttp::status status, const std::string& message) {
    throw ApiError(status, message);
}

void require_email(const std::string& email) {
    if (!is_email(email))
        refuse(bhttp::status::bad_request, "请输入有效的邮箱地址");
}

void require_new_password(const std::string& password) {
    if (code_points(password) < 6)
        refuse(bhttp::status::bad_request, "密码至少6位");
    if (code_points(password) > 128)
        refuse(bhttp::status::bad_request, "密码不能超过128位");
}

bool is_account_name(std::string_view name) {
    if (name.size() < 4 || name.size() > 20)
        return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(name.front()))
        return false;
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_')
            return false;
    return true;
}

bool is_morvalen_id(std::string_view id) {
    if (id.size() < 4 || id.size() > 32)
        return false;
    for (const char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Checks a code inside the caller's write transaction; refuses with the user's text unless it is
// right. The transaction must commit even on refusal (attempts are counted), so the caller returns
// the refusal from the transaction and throws it after.
std::optional<ApiError> check_code(AccountRuntime& rt, store::Connection& c,
                                   const std::string& request_id, const std::string& email,
                                   const std::string& code, std::int64_t now) {
    switch (rt.codes.check(c, request_id, email, code, now)) {
        case CodeCheck::ok:
            return std::nullopt;
        case CodeCheck::wrong:
            return ApiError(bhttp::status::bad_request, "验证码错误");
        case CodeCheck::exhausted:
            return ApiError(bhttp::status::bad_request, "验证码错误次数过多，请重新获取");
        case CodeCheck::expired:
            break;
    }
    return ApiError(bhttp::status::bad_request, "验证码已失效，请重新获取");
}

json quota_fields(const AccountInfo& account, const MorvalenQuota& q) {
    return json{{"morvalen_id", account.morvalen_id},
                {"searchable_by_morvalen_id", account.searchable_by_morvalen_id},
                {"changes_remaining_this_month", q.remaining},
                {"changes_used_this_month", q.used},
                {"max_changes_per_month", q.max}};
}

// ---- documents ------------------------------------------------------------------------------

struct Document {
    const char* file;
    const char* title;
    const char* fallback;
};

constexpr Document kAgreement{
    "user-agreement.html", "用户协议",
    "<h2>Morvalen 用户协议</h2>"
    "<p>欢迎使用 Morvalen。注册或使用本服务，即表示您同意遵守本协议。</p>"
    "<p>1. 您应妥善保管账号和密码，对账号下的一切行为负责。</p>"
    "<p>2. 您不得利用本服务发布违法、侵权或骚扰他人的内容。</p>"
    "<p>3. 服务运营方可能因维护或升级暂停服务，并会尽量提前告知。</p>"
    "<p>4. 您可以随时在“关于”中注销账号；注销后账号及相关数据将被删除且无法恢复。</p>"
    "<p>本协议的最新版本以服务运营方公布的为准。</p>"};

constexpr Document kPrivacy{
    "privacy-policy.html", "隐私政策",
    "<h2>Morvalen 隐私政策</h2>"
    "<p>"
    "我们仅收集提供服务所必需的信息：登录账号、Morvalen号、您绑定的邮箱地址，以及您在聊天中发送的内"
    "容。</p>"
    "<p>密码以不可逆的方式加密保存；验证码仅用于验证您的身份。</p>"
    "<p>您可以在设置中关闭“允许Morvalen号添加我”，使他人无法通过 Morvalen号找到您。</p>"
    "<p>注销账号后，我们会删除您的账号及相关数据。</p>"};

// The operator's document from <data>/documents/<file> when present, else the built-in text. A
// first line "<!-- title: ... -->" sets the title.
json document(const AccountRuntime& rt, const Document& doc) {
    std::string title = doc.title;
    std::string content = doc.fallback;
    std::ifstream in(rt.data_dir / "documents" / doc.file, std::ios::binary);
    if (in) {
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        static constexpr std::string_view kTitle = "<!-- title:";
        if (content.starts_with(kTitle)) {
            const auto end = content.find("-->");
            if (end != std::string::npos) {
                std::string t = content.substr(kTitle.size(), end - kTitle.size());
                while (!t.empty() && t.front() == ' ')
                    t.erase(t.begin());
                while (!t.empty() && t.back() == ' ')
                    t.pop_back();
                if (!t.empty())
                    title = t;
                content.erase(0, end + 3);
            }
        }
    }
    return json{{"success", true}, {"data", {{"title", title}, {"content", content}}}};
}

// ---- handlers -------------------------------------------------------------------------------

json password_login(Call& call) {
    const RequestFields f(call.ctx.request, {"password", "account", "email"});
    const auto password = f.text("password", kMaxPassword);
    const auto email = f.optional_text("email", kMaxEmail);
    const auto name = f.optional_text("account", kMaxName);
    if (email.has_value() == name.has_value())
        throw ApiError(bhttp::status::bad_request, "请提供 account 或 email 之一", true);
    const std::string identifier = email ? *email : *name;
    if (identifier.empty() || password.empty())
        refuse(bhttp::status::bad_request, "请输入账号和密码");

    auto& rt = call.rt;
    const auto now = unix_now();
    std::string name_key = "login:" + identifier;
    for (auto& ch : name_key)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (rt.failed_logins_per_name.wait_seconds(name_key, now) > 0 ||
        rt.failed_logins_per_client.wait_seconds(call.client(), now) > 0)
        refuse(bhttp::status::too_many_requests, "登录失败次数过多，请15分钟后再试");

    auto found = rt.store.read([&](store::Connection& c) {
        return email ? repo::by_email(c, *email) : repo::by_account_or_morvalen_id(c, *name);
    });
    bool ok = false;
    if (found) {
        ok = rt.passwords.verify(found->password_hash, password);
    } else {
        rt.passwords.verify_nothing(password);  // same time whether or not the account exists
    }
    if (!ok) {
        rt.failed_logins_per_name.allow(name_key, now);
        rt.failed_logins_per_client.allow(call.client(), now);
        spdlog::info("account: failed login from {}", call.client());
        refuse(bhttp::status::unauthorized, "账号或密码错误");
    }
    const std::string rehash = rt.passwords.needs_rehash(found->password_hash)
                                   ? rt.passwords.hash(password)
                                   : std::string();
    MorvalenQuota quota;
    const auto token = rt.store.write([&](store::Connection& c) {
        if (!rehash.empty())
            repo::set_password_hash(c, found->info.id, rehash);
        quota = rt.quota(c, found->info.id, now);
        return rt.create_session(c, found->info.id, now);
    });
    spdlog::info("account: {} signed in from {}", found->info.user_id, call.client());
    return rt.login_answer(found->info, token, quota);
}

json register_account(Call& call) {
    const RequestFields f(call.ctx.request, {"account", "password"});
    const auto name = f.text("account", kMaxName);
    const auto password = f.text("password", kMaxPassword);
    if (!is_account_name(name))
        refuse(bhttp::status::bad_request, "账号需4-20位，字母开头，仅字母/数字/下划线");
    require_new_password(password);
    auto& rt = call.rt;
    const auto now = unix_now();
    if (rt.store.read([&](store::Connection& c) { return repo::name_taken(c, name); }))
        refuse(bhttp::status::conflict, "该账号已被注册");
    const std::string hash = rt.passwords.hash(password);  // outside the write lock: it is slow
    AccountInfo info;
    MorvalenQuota quota;
    const auto token = rt.store.write([&](store::Connection& c) {
        if (repo::name_taken(c, name))
            refuse(bhttp::status::conflict, "该账号已被注册");
        repo::NewAccount a{name, rt.new_user_id(c), rt.new_morvalen_id(c), hash};
        const auto id = repo::insert_account(c, a, now);
        info = repo::by_id(c, id)->info;
        quota = rt.quota(c, id, now);
        return rt.create_session(c, id, now);
    });
    spdlog::info("account: registered {} (morvalen ID {}) from {}", info.user_id, info.morvalen_id,
                 call.client());
    json answer = rt.login_answer(info, token, quota);
    answer["message"] = "注册成功";
    return answer;
}

json send_code(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "language"});
    const auto email = f.text("email", kMaxEmail);
    [[maybe_unused]] const auto language = f.optional_text("language", 16);
    require_email(email);
    auto& rt = call.rt;
    const auto now = unix_now();
    std::string key = email;
    for (auto& ch : key)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (const auto wait = rt.sends_per_address.wait_seconds(key, now); wait > 0)
        refuse(bhttp::status::too_many_requests,
               "发送过于频繁，请" + std::to_string(wait) + "秒后再试");
    if (!rt.sends_per_client.allow(call.client(), now))
        refuse(bhttp::status::too_many_requests, "发送过于频繁，请稍后再试");
    if (!rt.sends_per_address.allow(key, now))
        refuse(bhttp::status::too_many_requests, "发送过于频繁，请稍后再试");

    const auto issued =
        rt.store.write([&](store::Connection& c) { return rt.codes.issue(c, email, now); });
    try {
        rt.mailer->send(mail::Mail{email, rt.settings.site_name + " 验证码",
                                   "您的验证码是 " + issued.code +
                                       "，10分钟内有效。\n请勿将验证码告诉他人。如果这不是您本人的"
                                       "操作，请忽略本邮件。\n"});
    } catch (const std::exception& e) {
        spdlog::error("account: verification mail could not be sent: {}", e.what());
        rt.store.write([&](store::Connection& c) {
            c.execute("DELETE FROM verification_codes WHERE request_id = ?", {issued.request_id});
        });
        refuse(bhttp::status::bad_gateway, "验证码邮件发送失败，请稍后重试");
    }
    spdlog::info("account: verification code mailed for a request from {}", call.client());
    return json{{"success", true},
                {"message", "验证码已发送，请查收邮箱"},
                {"request_id", issued.request_id}};
}

json code_login(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "code", "request_id"});
    const auto email = f.text("email", kMaxEmail);
    const auto code = f.text("code", kMaxCode);
    const auto request_id = f.text("request_id", kMaxId);
    require_email(email);
    auto& rt = call.rt;
    const auto now = unix_now();
    std::optional<ApiError> refusal;
    std::optional<StoredAccount> found;
    MorvalenQuota quota;
    std::string token;
    rt.store.write([&](store::Connection& c) {
        refusal = check_code(rt, c, request_id, email, code, now);
        if (refusal)
            return;
        found = repo::by_email(c, email);
        if (!found) {
            refusal = ApiError(bhttp::status::not_found,
                               "该邮箱尚未绑定账号，请先注册并在设置中绑定邮箱");
            return;
        }
        quota = rt.quota(c, found->info.id, now);
        token = rt.create_session(c, found->info.id, now);
    });
    if (refusal)
        throw *refusal;
    spdlog::info("account: {} signed in by e-mail code from {}", found->info.user_id,
                 call.client());
    return rt.login_answer(found->info, token, quota);
}

json password_reset(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "code", "request_id", "password"});
    const auto email = f.text("email", kMaxEmail);
    const auto code = f.text("code", kMaxCode);
    const auto request_id = f.text("request_id", kMaxId);
    const auto password = f.text("password", kMaxPassword);
    require_email(email);
    require_new_password(password);
    auto& rt = call.rt;
    const auto now = unix_now();
    const std::string hash = rt.passwords.hash(password);
    std::optional<ApiError> refusal;
    rt.store.write([&](store::Connection& c) {
        refusal = check_code(rt, c, request_id, email, code, now);
        if (refusal)
            return;
        const auto found = repo::by_email(c, email);
        if (!found) {
            refusal = ApiError(bhttp::status::not_found, "该邮箱尚未绑定账号");
            return;
        }
        repo::set_password_hash(c, found->info.id, hash);
        spdlog::info("account: password of {} reset by e-mail code", found->info.user_id);
    });
    if (refusal)
        throw *refusal;
    return json{{"success", true}, {"message", "密码已重置"}};
}

json password_change(Call& call) {
    const RequestFields f(call.ctx.request, {"old_password", "new_password"});
    const auto old_password = f.text("old_password", kMaxPassword);
    const auto new_password = f.text("new_password", kMaxPassword);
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

json account_cancel(Call& call) {
    const RequestFields f(call.ctx.request, {"email", "code", "request_id"});
    const auto email = f.text("email", kMaxEmail);
    const auto code = f.text("code", kMaxCode);
    const auto request_id = f.text("request_id", kMaxId);
    require_email(email);
    auto& rt = call.rt;
    const auto now = unix_now();
    std::optional<ApiError> refusal;
    rt.store.write([&](store::Connection& c) {
        refusal = check_code(rt, c, request_id, email, code, now);
        if (refusal)
            return;
        const auto found = repo::by_email(c, email);
        if (!found) {
            refusal = ApiError(bhttp::status::not_found, "该邮箱尚未绑定账号");
            return;
        }
        for (const auto& hook : rt.deletion_hooks)
            hook(c, found->info);
        repo::delete_account(c, found->info.id);
        spdlog::info("account: {} cancelled its account", found->info.user_id);
    });
    if (refusal)
        throw *refusal;
    return json{{"success", true}, {"message", "账号已注销"}};
}

json email_bind(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "email", "code", "request_id"});
    const auto user_id = f.text("user_id", kMaxId);
    const auto email = f.text("email", kMaxEmail);
    const auto code = f.text("code", kMaxCode);
    const auto request_id = f.text("request_id", kMaxId);
    require_email(email);
    auto& rt = call.rt;
    const AccountInfo account = call.session_for(user_id);
    const auto now = unix_now();
    std::optional<ApiError> refusal;
    rt.store.write([&](store::Connection& c) {
        // Checked before the code so that a refused address does not use the code up.
        const auto holder = repo::by_email(c, email);
        if (holder && holder->info.id != account.id) {
            refusal = ApiError(bhttp::status::conflict, "该邮箱已被其他账号绑定");
            return;
        }
        refusal = check_code(rt, c, request_id, email, code, now);
        if (refusal)
            return;
        repo::set_email(c, account.id, email);
    });
    if (refusal)
        throw *refusal;
    spdlog::info("account: {} bound an e-mail address", account.user_id);
    return json{{"success", true}, {"message", "邮箱绑定成功"}, {"email", email}};
}

json morvalen_id_info(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id"});
    const AccountInfo account = call.session_for(f.text("user_id", kMaxId));
    const auto quota = call.rt.store.read(
        [&](store::Connection& c) { return call.rt.quota(c, account.id, unix_now()); });
    json data = quota_fields(account, quota);
    json answer = data;
    answer["success"] = true;
    answer["data"] = std::move(data);
    return answer;
}

json morvalen_id_change(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "new_morvalen_id"});
    const auto wanted = f.text("new_morvalen_id", kMaxName);
    const AccountInfo account = call.session_for(f.text("user_id", kMaxId));
    if (!is_morvalen_id(wanted))
        refuse(bhttp::status::bad_request, "Morvalen号需4-32位字母、数字或下划线");
    if (wanted == account.morvalen_id)
        refuse(bhttp::status::bad_request, "新Morvalen号与当前Morvalen号相同");
    auto& rt = call.rt;
    const auto now = unix_now();
    const auto month = month_of(now);
    AccountInfo updated;
    MorvalenQuota quota;
    rt.store.write([&](store::Connection& c) {
        const auto current = repo::by_id(c, account.id);
        if (!current)
            refuse(bhttp::status::unauthorized, "登录已失效，请重新登录");
        if (rt.quota(c, account.id, now).remaining <= 0)
            refuse(bhttp::status::too_many_requests, "本月修改次数已用完，请下月再试");
        if (repo::name_taken(c, wanted, account.id) || repo::chat_user_id_taken(c, wanted) ||
            std::string_view(wanted).starts_with(kShadowPrefix))
            refuse(bhttp::status::conflict, "该Morvalen号已被占用");
        repo::change_morvalen_id(c, account.id, current->info.morvalen_id, wanted, month, now);
        updated = repo::by_id(c, account.id)->info;
        quota = rt.quota(c, account.id, now);
    });
    spdlog::info("account: {} changed its morvalen ID", account.user_id);
    json data = quota_fields(updated, quota);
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
    const auto target = f.text("target_user_id", kMaxId);
    call.session_for(f.text("user_id", kMaxId));
    // A shadow identity must not lead to the account behind it: only real IDs resolve.
    const auto found =
        call.rt.store.read([&](store::Connection& c) { return repo::by_chat_user_id(c, target); });
    std::string morvalen_id;
    if (found && found->kind == IdentityKind::real)
        morvalen_id = found->account.morvalen_id;
    return json{{"success", true},
                {"morvalen_id", morvalen_id},
                {"data", {{"user_id", target}, {"morvalen_id", morvalen_id}}}};
}

json privacy_morvalen(Call& call) {
    const RequestFields f(call.ctx.request, {"user_id", "searchable_by_morvalen_id"});
    const bool searchable = f.boolean("searchable_by_morvalen_id");
    const AccountInfo account = call.session_for(f.text("user_id", kMaxId));
    call.rt.store.write(
        [&](store::Connection& c) { repo::set_searchable(c, account.id, searchable); });
    return json{{"success", true},
                {"message", searchable ? "已开启" : "已关闭"},
                {"searchable_by_morvalen_id", searchable},
                {"data", {{"searchable_by_morvalen_id", searchable}}}};
}

json site_info(Call& call) {
    const RequestFields f(call.ctx.request, {});
    const auto& s = call.rt.settings;
    json data{{"name", s.site_name},
              {"version", MORVALEN_VERSION},
              {"app_id", s.app_id},
              {"line", call.ctx.line_id},
              {"max_morvalen_id_changes_per_month", s.morvalen_id_changes_per_month},
              {"sig_expire_seconds", s.sig_lifetime_seconds}};
    return json{{"success", true}, {"data", data}};
}

}  // namespace

void mount_member_api(AccountRuntime& rt, http::Router& router) {
    const auto post = [&](std::string path, ApiHandler handler, bool refusals_as_ok = false) {
        router.add(bhttp::verb::post, std::move(path), api(rt, std::move(handler), refusals_as_ok));
    };
    const auto get_and_post = [&](const std::string& path, ApiHandler handler) {
        router.add(bhttp::verb::get, path, api(rt, handler));
        router.add(bhttp::verb::post, path, api(rt, std::move(handler)));
    };

    get_and_post("/v1/public/user.agreement", [](Call& c) { return document(c.rt, kAgreement); });
    get_and_post("/v1/public/privacy.policy", [](Call& c) { return document(c.rt, kPrivacy); });
    get_and_post("/v1/public/site.info", site_info);

    post("/v1/member/password.login", password_login, true);
    post("/v1/member/register", register_account, true);
    post("/v1/member/code.verify", code_login, true);
    post("/v1/api/send.sms.code", send_code);
    post("/v1/member/password.reset", password_reset);
    post("/v1/member/password.change", password_change);
    post("/v1/member/account.cancel", account_cancel);
    post("/v1/member/email.bind", email_bind);
    post("/v1/member/morvalen_id.info", morvalen_id_info);
    post("/v1/member/morvalen_id.change", morvalen_id_change);
    post("/v1/member/morvalen_id.resolve", morvalen_id_resolve);
    post("/v1/member/privacy.morvalen", privacy_morvalen);
}

}  // namespace morvalen::account
