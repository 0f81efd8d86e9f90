/*
 * Holds the working state of account handling and turns stored accounts into what a client
 * receives: session tokens, signed chat identities, new IDs and the login answer. create_session
 * stores only a token's hash, and account_for_token later hashes the presented token to find the
 * account again. Methods that take a connection work inside the caller's transaction, while
 * account_for_token opens its own. Revocation has two halves: revoke_credentials changes the
 * database and returns the account, and announce_revocation passes an account to hooks that get no
 * connection.
 */
#include "account/account_runtime.hpp"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "account/secrets.hpp"

namespace morvalen::account {

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Uses the server's local time zone, so the monthly quota turns over at local midnight. Counting
// compares this text for equality, so changes must be recorded with a month in the same form.
std::string month_of(std::int64_t now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m", &tm);
    return out;
}

namespace {

// Without an SMTP URL, mail goes to an outbox file in the data directory instead of a mail server.
std::unique_ptr<mail::Mailer> make_mailer(const AccountSettings& settings,
                                          const std::filesystem::path& data_dir) {
    if (settings.smtp.url.empty())
        return std::make_unique<mail::OutboxMailer>(data_dir / "outbox.jsonl");
    return std::make_unique<mail::SmtpMailer>(settings.smtp);
}

// The first digit is drawn from 1 to 9 so that the number has no leading zero: a count of 9 gives
// 100000000 to 999999999. randombytes_uniform avoids the bias of a plain modulo.
std::string random_digits(std::size_t count) {
    std::string out;
    out.push_back(static_cast<char>('1' + randombytes_uniform(9)));
    while (out.size() < count)
        out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
    return out;
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a terminating zero, hence the extra byte, which is removed again
    // below: 8 bytes need 17 characters and leave 16.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

// Chat user IDs: a prefix ("u" real, "vs_" shadow) and random hex digits.
constexpr std::string_view kRealUserPrefix = "u";
constexpr std::size_t kChatIdRandomBytes = 8;

// Draws until an ID is neither in use nor retired. Nothing is reserved, so the caller must store
// the ID in the same transaction.
std::string new_chat_user_id(store::Connection& c, std::string_view prefix) {
    for (;;) {
        // Appended: GCC 12 at -O3 mistakes the insert inside `"u" + random_hex(...)` for an
        // overlapping copy (-Wrestrict).
        std::string id(prefix);
        id += random_hex(kChatIdRandomBytes);
        if (!repo::chat_user_id_taken(c, id))
            return id;
    }
}

}  // namespace

// Signatures and verification codes use separate key files. Password memory is configured in KiB
// and passed on multiplied by 1024, and a queue setting of 0 is raised to 1. The limiter windows
// are in seconds and must agree with the names of their settings: 900 for 15 minutes, 600 for 10
// minutes, 3600 for an hour.
AccountRuntime::AccountRuntime(const AccountSettings& s, const std::filesystem::path& dir,
                               store::Store& st)
    : settings(s),
      data_dir(dir),
      store(st),
      signer(load_or_create_secret(dir / "user-sig.key", 32), s.app_id, s.sig_lifetime_seconds),
      passwords(PasswordCost{s.password_ops, s.password_memory_kib * 1024},
                HashingLimits{s.password_threads, std::max<std::size_t>(1, s.password_queue)}),
      codes(load_or_create_secret(dir / "verification-code.key", 32)),
      mailer(make_mailer(s, dir)),
      sends_per_address(10, 3600, s.code_send_interval_seconds),
      failed_logins_per_account(s.login_delays),
      failed_logins_per_client(static_cast<std::size_t>(s.failed_logins_per_address_15min), 900, 0),
      logins_per_client(static_cast<std::size_t>(s.logins_per_address_10min), 600, 0),
      registrations_per_client(static_cast<std::size_t>(s.registrations_per_address_hour), 3600, 0),
      code_checks_per_client(static_cast<std::size_t>(s.code_checks_per_address_15min), 900, 0) {}

// The bump comes before the read so that the returned account carries the new generation;
// signatures made from an older copy would carry the old one. An unknown account passes the bump
// unnoticed and throws after the read.
AccountInfo AccountRuntime::revoke_credentials(store::Connection& c,
                                               std::int64_t account_id) const {
    repo::bump_credential_generation(c, account_id);
    auto found = repo::by_id(c, account_id);
    if (!found)
        throw std::invalid_argument("no account " + std::to_string(account_id));
    return std::move(found->info);
}

void AccountRuntime::announce_revocation(const AccountInfo& account) const {
    for (const auto& hook : revocation_hooks)
        hook(account);
}

// Both signatures carry the same credential generation, so one bump applies to the real and the
// shadow identity alike.
void AccountRuntime::add_signatures(const AccountInfo& account, nlohmann::json& answer) const {
    answer["user_sig"] = signer.issue(account.user_id, account.credential_generation).sig;
    if (!account.shadow_user_id.empty())
        answer["shadow_user_sig"] =
            signer.issue(account.shadow_user_id, account.credential_generation).sig;
}

// Unsalted on purpose of lookup: the same token must always give the same hash, which is the
// primary key of the sessions table.
store::Blob AccountRuntime::token_hash(std::string_view token) {
    store::Blob out(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(token.data()),
                       token.size());
    return out;
}

// The 32 random bytes become 43 characters of unpadded URL-safe base64. The plain token exists
// only in the return value, so it cannot be read back from the database later.
std::string AccountRuntime::create_session(store::Connection& c, std::int64_t account_id,
                                           std::int64_t now) const {
    unsigned char raw[32];  // 256 bits
    randombytes_buf(raw, sizeof raw);
    char encoded[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(encoded, sizeof encoded, raw, sizeof raw,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    const std::string token = encoded;
    repo::insert_session(c, token_hash(token), account_id, now,
                         static_cast<std::size_t>(settings.sessions_per_account));
    return token;
}

std::optional<AccountInfo> AccountRuntime::account_for_token(std::string_view token) const {
    // Tokens from create_session have 43 characters, so the bound spares hashing and a query for
    // input that cannot match.
    if (token.empty() || token.size() > 256)
        return std::nullopt;
    const auto hash = token_hash(token);
    const std::int64_t now = unix_now();
    const std::int64_t idle_limit = std::int64_t{settings.session_idle_days} * 86400;
    struct Found {
        AccountInfo info;
        std::int64_t last_seen;
    };
    // Session and account are read in one transaction and so belong to the same state. With 30
    // idle days the limit is 2592000 seconds, and a session idle for exactly that long is still
    // accepted.
    auto found = store.read([&](store::Connection& c) -> std::optional<Found> {
        const auto row = c.query_one(
            "SELECT account_id, last_seen_at FROM sessions WHERE token_hash = ?", {hash});
        if (!row || row->integer(1) < now - idle_limit)
            return std::nullopt;
        auto account = repo::by_id(c, row->integer(0));
        if (!account)
            return std::nullopt;
        return Found{std::move(account->info), row->integer(1)};
    });
    if (!found)
        return std::nullopt;
    // Refresh the idle clock at most once a day: a write per request would serialise every call.
    if (now - found->last_seen > 86400) {
        // This is a second transaction. If the session was deleted in between, the update matches
        // no row and does not bring it back.
        store.write([&](store::Connection& c) { repo::touch_session(c, hash, now); });
    }
    return std::move(found->info);
}

MorvalenQuota AccountRuntime::quota(store::Connection& c, std::int64_t account_id,
                                    std::int64_t now) const {
    MorvalenQuota q;
    q.max = settings.morvalen_id_changes_per_month;
    q.used = repo::changes_in_month(c, account_id, month_of(now));
    // Clamped because the limit may be lowered in mid-month: 5 changes used with a limit of 3
    // leaves 0, not -2.
    q.remaining = std::max<std::int64_t>(0, q.max - q.used);
    return q;
}

// The empty arrays make sure those fields exist even if no decorator is registered. Decorators run
// last and are handed the answer with the signatures already in it.
nlohmann::json AccountRuntime::login_answer(const AccountInfo& account, const std::string& token,
                                            const MorvalenQuota& quota) const {
    nlohmann::json answer{
        {"success", true},
        {"message", "登录成功"},
        {"account", account.account},
        {"userid", account.user_id},
        {"token", token},
        {"morvalen_id", account.morvalen_id},
        {"searchable_by_morvalen_id", account.searchable_by_morvalen_id},
        {"morvalen_id_changes_remaining", quota.remaining},
        {"morvalen_id_changes_used", quota.used},
        {"max_morvalen_id_changes_per_month", quota.max},
        {"sig_expire_seconds", settings.sig_lifetime_seconds},
        {"email", account.email},
        {"single_im_identity", account.shadow_user_id.empty()},
        {"vip_groups", nlohmann::json::array()},
        {"owned_group_members", nlohmann::json::array()},
        {"friend_custom_key", "VShadow"},
    };
    if (!account.shadow_user_id.empty())
        answer["shadow_user_id"] = account.shadow_user_id;
    add_signatures(account, answer);
    for (const auto& decorate : login_decorators)
        decorate(account, answer);
    return answer;
}

std::string AccountRuntime::new_user_id(store::Connection& c) const {
    return new_chat_user_id(c, kRealUserPrefix);
}

std::string AccountRuntime::new_shadow_user_id(store::Connection& c) const {
    return new_chat_user_id(c, kShadowPrefix);
}

// Repeated calls return the ID already stored and run no hooks. For a new ID, the hooks run after
// the update on the same connection, with the ID already set in the account they receive, so their
// database work commits or rolls back with it.
std::string AccountRuntime::issue_shadow(store::Connection& c, std::int64_t account_id) const {
    auto found = repo::by_id(c, account_id);
    if (!found)
        throw std::invalid_argument("no account " + std::to_string(account_id));
    if (!found->info.shadow_user_id.empty())
        return found->info.shadow_user_id;
    found->info.shadow_user_id = new_shadow_user_id(c);
    repo::set_shadow_user_id(c, account_id, found->info.shadow_user_id);
    for (const auto& hook : shadow_hooks)
        hook(c, found->info);
    return found->info.shadow_user_id;
}

std::string AccountRuntime::new_morvalen_id(store::Connection& c) const {
    // Numbers: never equal to an account name (those begin with a letter).
    for (std::size_t digits = 9;; ++digits) {
        // After eight taken numbers in a row the length grows by one digit, up to 32, so the
        // search stays short as the shorter numbers fill up.
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string id = random_digits(std::min<std::size_t>(digits, 32));
            if (!repo::name_taken(c, id))
                return id;
        }
    }
}

}  // namespace morvalen::account
