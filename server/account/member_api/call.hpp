#pragma once
// What every member API handler works with: the request and the account service's state (`Call`),
// the caller's session, the checks several flows share, and the envelope that turns a handler's
// answer or refusal into an HTTP response.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_runtime.hpp"
#include "account/request_fields.hpp"
#include "http/router.hpp"

namespace morvalen::account::member {

namespace bhttp = http::bhttp;
using nlohmann::json;

// Field limits (bytes).
inline constexpr std::size_t kMaxPasswordBytes = 256;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::size_t kMaxCodeBytes = 16;
inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxLanguageBytes = 16;
inline constexpr std::size_t kMaxPurposeBytes = 16;

// A new password's length, in characters.
inline constexpr std::size_t kMinPasswordChars = 6;
inline constexpr std::size_t kMaxPasswordChars = 128;

struct Call {
    AccountRuntime& rt;
    const http::RequestContext& ctx;

    std::string client() const { return ctx.client_address.to_string(); }
    // The account of the request's "signature" token; refuses without a valid one.
    AccountInfo session() const;
    // The session's account, which `user_id` (its real or shadow chat user ID) must name.
    AccountInfo session_for(const std::string& user_id) const;
};

// A member API handler: returns the answer's JSON, throws ApiError to refuse.
using Handler = std::function<json(Call&)>;
// The same for handlers that hash passwords: the worker is free while the hash runs.
using AsyncHandler = std::function<boost::asio::awaitable<json>(Call&)>;

// How refusals reach the client. The login screen tests the HTTP status before it reads the
// envelope, so its endpoints answer a refusal with 200 so that the user sees the reason, not a
// status number; requests no correct client sends keep their 4xx either way.
enum class Refusals { with_status, as_ok };

// Answers the handler's JSON with 200, and its refusals as envelopes {"success": false, ...}.
http::Handler envelope(AccountRuntime& rt, Handler handler, Refusals refusals);
http::AsyncHandler envelope(AccountRuntime& rt, AsyncHandler handler, Refusals refusals);

[[noreturn]] void refuse(bhttp::status status, const std::string& message);
void require_email(const std::string& email);
void require_new_password(const std::string& password);

// ASCII letters lowered: the key under which names and addresses are rate-limited.
std::string ascii_lower(std::string_view text);

// The fields by which a request proves that it reads the mail of an address.
struct CodeProof {
    std::string email;
    std::string code;
    std::string request_id;
};

// Counts a code check against the client address's limit; refuses past it. Every handler that
// checks a code calls it first, so that guessing across many codes is bounded per address too.
void limit_code_checks(const Call& call);

// Checks a code inside the caller's write transaction and returns the refusal with the user's text
// unless it is right: it must have been asked for `purpose` (and by `account_id`'s session, unless
// 0). The transaction must commit even on refusal (attempts are counted), so the caller returns
// the refusal from the transaction and throws it after.
std::optional<ApiError> check_code(const AccountRuntime& rt, store::Connection& c,
                                   const CodeProof& proof, CodePurpose purpose,
                                   std::int64_t account_id, std::int64_t now);
// Reads "email", "code" and "request_id" (`fields` must allow them); the caller checks the address
// with `require_email` once it has read its other fields, so that refusals keep their order.
CodeProof read_code_proof(const RequestFields& fields);

// In one write transaction: finds the account the proof's address is bound to, checks the code
// (asked for `purpose`; for purposes that need a session, by that account's own session), refuses
// with `unbound` when no account has the address, and runs `action` on it. A refusal is thrown
// after the transaction has committed, so that the code's attempts stay counted.
void with_proven_account(
    const Call& call, const CodeProof& proof, CodePurpose purpose, std::int64_t now,
    const std::string& unbound,
    const std::function<void(store::Connection&, const StoredAccount&)>& action);

}  // namespace morvalen::account::member
