#include "account/verification_codes.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

namespace morvalen::account {

RateLimiter::RateLimiter(std::size_t max_events, std::int64_t window_seconds,
                         std::int64_t min_gap_seconds)
    : max_events_(max_events), window_(window_seconds), min_gap_(min_gap_seconds) {}

bool RateLimiter::allow(const std::string& key, std::int64_t now) {
    const std::lock_guard lock(mutex_);
    if (now - last_sweep_ > window_) {
        // Forget keys whose events have all left the window, so memory stays bounded.
        std::erase_if(events_, [&](const auto& e) {
            return e.second.empty() || e.second.back() <= now - window_;
        });
        last_sweep_ = now;
    }
    auto& times = events_[key];
    while (!times.empty() && times.front() <= now - window_)
        times.pop_front();
    if (times.size() >= max_events_ || (!times.empty() && now - times.back() < min_gap_)) {
        if (times.empty())
            events_.erase(key);
        return false;
    }
    times.push_back(now);
    return true;
}

std::int64_t RateLimiter::wait_seconds(const std::string& key, std::int64_t now) {
    const std::lock_guard lock(mutex_);
    const auto it = events_.find(key);
    if (it == events_.end() || it->second.empty())
        return 0;
    const auto& times = it->second;
    std::int64_t wait = std::max<std::int64_t>(0, times.back() + min_gap_ - now);
    if (times.size() >= max_events_)
        wait = std::max(wait, times.front() + window_ - now);
    return wait;
}

namespace {
struct PurposeName {
    CodePurpose purpose;
    std::string_view name;
};
constexpr PurposeName kPurposes[] = {
    {CodePurpose::login, "login"},
    {CodePurpose::reset, "reset"},
    {CodePurpose::cancel, "cancel"},
    {CodePurpose::bind, "bind"},
};
}  // namespace

std::string_view purpose_name(CodePurpose purpose) {
    for (const auto& p : kPurposes)
        if (p.purpose == purpose)
            return p.name;
    return "login";
}

std::optional<CodePurpose> purpose_from_name(std::string_view name) {
    for (const auto& p : kPurposes)
        if (p.name == name)
            return p.purpose;
    return std::nullopt;
}

bool purpose_needs_session(CodePurpose purpose) {
    return purpose == CodePurpose::cancel || purpose == CodePurpose::bind;
}

VerificationCodes::VerificationCodes(std::string key) : key_(std::move(key)) {}

store::Blob VerificationCodes::digest(std::string_view request_id, std::string_view code) const {
    store::Blob out(crypto_generichash_BYTES);
    crypto_generichash_state state;
    crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(key_.data()),
                            key_.size(), out.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(request_id.data()),
                              request_id.size());
    const unsigned char separator = 0;
    crypto_generichash_update(&state, &separator, 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(code.data()),
                              code.size());
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

VerificationCodes::Issued VerificationCodes::issue(store::Connection& c, std::string_view email,
                                                   CodePurpose purpose, std::int64_t account_id,
                                                   std::int64_t now) const {
    char code[8];
    std::snprintf(code, sizeof code, "%06u", randombytes_uniform(1000000));
    unsigned char id_bytes[16];
    randombytes_buf(id_bytes, sizeof id_bytes);
    char hex[sizeof id_bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, id_bytes, sizeof id_bytes);
    Issued issued{hex, code};
    c.execute("DELETE FROM verification_codes WHERE expires_at <= ?", {now});
    c.execute(
        "INSERT INTO verification_codes"
        " (request_id, email, code_hash, expires_at, created_at, purpose, account_id)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {issued.request_id, std::string(email), digest(issued.request_id, issued.code),
         now + kLifetimeSeconds, now, std::string(purpose_name(purpose)),
         account_id != 0 ? store::Value{account_id} : store::Value{nullptr}});
    return issued;
}

CodeCheck VerificationCodes::check(store::Connection& c, std::string_view request_id,
                                   std::string_view email, std::string_view code,
                                   CodePurpose purpose, std::int64_t account_id,
                                   std::int64_t now) const {
    const auto row = c.query_one(
        "SELECT code_hash, attempts, expires_at, purpose, account_id FROM verification_codes"
        " WHERE request_id = ? AND email = ?",
        {std::string(request_id), std::string(email)});
    if (!row)
        return CodeCheck::expired;
    if (row->integer(2) <= now) {
        withdraw(c, request_id);
        return CodeCheck::expired;
    }
    if (row->text(3) != purpose_name(purpose) ||
        (account_id != 0 && (row->is_null(4) || row->integer(4) != account_id)))
        return CodeCheck::other_use;
    const auto& stored = row->blob(0);
    const auto given = digest(request_id, code);
    if (stored.size() == given.size() &&
        sodium_memcmp(stored.data(), given.data(), given.size()) == 0) {
        withdraw(c, request_id);
        return CodeCheck::ok;
    }
    if (row->integer(1) + 1 >= kMaxAttempts) {
        withdraw(c, request_id);
        return CodeCheck::exhausted;
    }
    c.execute("UPDATE verification_codes SET attempts = attempts + 1 WHERE request_id = ?",
              {std::string(request_id)});
    return CodeCheck::wrong;
}

void VerificationCodes::withdraw(store::Connection& c, std::string_view request_id) const {
    c.execute("DELETE FROM verification_codes WHERE request_id = ?", {std::string(request_id)});
}

}  // namespace morvalen::account
