/*
 * Wraps member handlers so that their JSON becomes a 200 answer and their refusals become
 * envelopes. For each request an envelope builds a Call, runs the handler and passes what it threw
 * to one shared translator, so the plain and coroutine forms answer alike. Handlers refuse by
 * throwing, through refuse or with an ApiError of their own. Code checks differ: they hand the
 * refusal back as a value, because the transaction that counts attempts has to commit before
 * anything is thrown.
 */
#include "account/member_api/call.hpp"

#include <spdlog/spdlog.h>

#include <cctype>
#include <exception>

#include "http/json.hpp"

namespace morvalen::account::member {

namespace {

http::Response envelope_error(const http::Request& request, bhttp::status status,
                              const std::string& message) {
    return http::json_response(request, status, json{{"success", false}, {"message", message}});
}

}  // namespace

// An empty token is refused before the lookup and an unknown one after it; both give 401, with
// different texts.
AccountInfo Call::session() const {
    const auto token = ctx.request["signature"];
    if (token.empty())
        refuse(bhttp::status::unauthorized, "未登录或登录已失效，请重新登录");
    auto account = rt.account_for_token(token);
    if (!account)
        refuse(bhttp::status::unauthorized, "登录已失效，请重新登录");
    return std::move(*account);
}

AccountInfo Call::session_for(const std::string& user_id) const {
    AccountInfo account = session();
    // An account without a shadow identity has an empty shadow_user_id; without the empty test, a
    // request with an empty user_id would match it and pass.
    if (user_id != account.user_id &&
        (account.shadow_user_id.empty() || user_id != account.shadow_user_id))
        refuse(bhttp::status::forbidden, "无权操作其他用户的账号");
    return account;
}

namespace {

// The answer to a handler's refusal; what is not a refusal goes on to the server (a logged 500).
http::Response refusal_answer(const http::RequestContext& ctx, const std::exception_ptr& failure,
                              bool as_ok) {
    // Rethrowing lets the catch clauses sort by type. An exception that matches none of them
    // leaves this function and passes through the envelope to its caller.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        // For example, a 403 becomes 200 under as_ok, but an ApiError marked malformed, as
        // send_code throws for an unknown purpose, keeps its 400.
        const auto status = as_ok && !e.malformed() ? bhttp::status::ok : e.status();
        return envelope_error(ctx.request, status, e.what());
    } catch (const HashingBusy&) {
        return envelope_error(ctx.request, bhttp::status::service_unavailable,
                              "服务器繁忙，请稍后再试");
    } catch (const store::ConstraintError&) {
        // A concurrent request took the same unique value between our check and the write.
        return envelope_error(ctx.request, as_ok ? bhttp::status::ok : bhttp::status::conflict,
                              "数据已被占用，请更换后重试");
    } catch (const store::StoreError& e) {
        spdlog::error("account: {} failed in the store: {}", ctx.path, e.what());
        return envelope_error(ctx.request, bhttp::status::service_unavailable,
                              "服务暂时不可用，请稍后重试");
    }
}

http::Response ok_answer(const http::RequestContext& ctx, const json& answer) {
    return http::json_response(ctx.request, bhttp::status::ok, answer);
}

}  // namespace

http::Handler envelope(AccountRuntime& rt, Handler handler, Refusals refusals) {
    const bool as_ok = refusals == Refusals::as_ok;
    return [&rt, handler = std::move(handler), as_ok](const http::RequestContext& ctx) {
        Call call{rt, ctx};
        try {
            return ok_answer(ctx, handler(call));
        } catch (...) {
            return refusal_answer(ctx, std::current_exception(), as_ok);
        }
    };
}

http::AsyncHandler envelope(AccountRuntime& rt, AsyncHandler handler, Refusals refusals) {
    const bool as_ok = refusals == Refusals::as_ok;
    // The router keeps this function object for the server's lifetime, so the coroutine may use
    // its captures; `ctx` lives in the connection's coroutine, which awaits this one.
    return [&rt, handler = std::move(handler),
            as_ok](const http::RequestContext& ctx) -> boost::asio::awaitable<http::Response> {
        Call call{rt, ctx};
        json answer;
        // Stays null when the handler finishes, so it also tells which of the two answers to
        // build.
        std::exception_ptr failure;
        try {
            answer = co_await handler(call);
        } catch (...) {
            failure = std::current_exception();
        }
        co_return failure ? refusal_answer(ctx, failure, as_ok) : ok_answer(ctx, answer);
    };
}

void refuse(bhttp::status status, const std::string& message) {
    throw ApiError(status, message);
}

void require_email(const std::string& email) {
    if (!is_email(email))
        refuse(bhttp::status::bad_request, "请输入有效的邮箱地址");
}

void require_new_password(const std::string& password) {
    // Both bounds are inclusive: 5 characters are refused, 6 and 128 pass, 129 are refused.
    if (code_points(password) < kMinPasswordChars)
        refuse(bhttp::status::bad_request, "密码至少6位");
    if (code_points(password) > kMaxPasswordChars)
        refuse(bhttp::status::bad_request, "密码不能超过128位");
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: a plain char may be negative for bytes above 127, and
    // std::tolower is undefined for such values.
    for (auto& ch : out)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

void limit_code_checks(const Call& call) {
    // Keyed by client address, so the handlers that check codes draw on one shared allowance.
    if (!call.rt.code_checks_per_client.allow(call.client(), unix_now()))
        refuse(bhttp::status::too_many_requests, "验证次数过多，请稍后再试");
}

std::optional<ApiError> check_code(const AccountRuntime& rt, store::Connection& c,
                                   const CodeProof& proof, CodePurpose purpose,
                                   std::int64_t account_id, std::int64_t now) {
    switch (
        rt.codes.check(c, proof.request_id, proof.email, proof.code, purpose, account_id, now)) {
        case CodeCheck::ok:
            return std::nullopt;
        case CodeCheck::wrong:
            return ApiError(bhttp::status::bad_request, "验证码错误");
        case CodeCheck::exhausted:
            return ApiError(bhttp::status::bad_request, "验证码错误次数过多，请重新获取");
        case CodeCheck::other_use:
            return ApiError(bhttp::status::forbidden, "该验证码不能用于此操作，请重新获取");
        case CodeCheck::expired:
            break;
    }
    return ApiError(bhttp::status::bad_request, "验证码已失效，请重新获取");
}

CodeProof read_code_proof(const RequestFields& fields) {
    // Braces evaluate left to right, so with several bad fields the email is refused first, then
    // the code, then the request_id. The order also has to follow CodeProof's members.
    return CodeProof{fields.text("email", kMaxEmailBytes), fields.text("code", kMaxCodeBytes),
                     fields.text("request_id", kMaxIdBytes)};
}

void with_proven_account(
    const Call& call, const CodeProof& proof, CodePurpose purpose, std::int64_t now,
    const std::string& unbound,
    const std::function<void(store::Connection&, const StoredAccount&)>& action) {
    // Counted before the transaction opens, so a client past its limit causes no store write.
    limit_code_checks(call);
    std::optional<ApiError> refusal;
    call.rt.store.write([&](store::Connection& c) {
        const auto found = repo::by_email(c, proof.email);
        // A code that must come from the account's own session names that account; for an
        // unbound address no code can match (-1 is never an account).
        const std::int64_t asker =
            purpose_needs_session(purpose) ? (found ? found->info.id : -1) : 0;
        // The code is judged before a missing account is reported, so `unbound` is answered only
        // after a right code; with a wrong one the caller learns just that the code failed.
        refusal = check_code(call.rt, c, proof, purpose, asker, now);
        if (refusal)
            return;
        if (!found) {
            refusal = ApiError(bhttp::status::not_found, unbound);
            return;
        }
        // Runs in the same transaction as the lookup and the check, on the account that was found
        // there.
        action(c, *found);
    });
    if (refusal)
        throw *refusal;
}

}  // namespace morvalen::account::member
