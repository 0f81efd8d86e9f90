#pragma once
// Account data in the store: accounts, session tokens, morvalen ID changes, verification codes.
// Every function takes the Connection of the caller's transaction, so a handler composes several
// of them into one atomic step. Functions throw only store errors; "not found" is an empty
// optional.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/directory.hpp"
#include "store/store.hpp"

namespace morvalen::account {

std::vector<store::Migration> account_migrations();

struct StoredAccount {
    AccountInfo info;
    std::string password_hash;
};

namespace repo {

std::optional<StoredAccount> by_id(store::Connection& c, std::int64_t id);
std::optional<StoredAccount> by_account_or_morvalen_id(store::Connection& c, std::string_view name);
std::optional<StoredAccount> by_email(store::Connection& c, std::string_view email);
std::optional<StoredAccount> by_morvalen_id(store::Connection& c, std::string_view morvalen_id);
std::optional<IdentityMatch> by_chat_user_id(store::Connection& c, std::string_view user_id);

// True when `name` is taken as an account name or a morvalen ID by an account other than
// `except_account` (0: none). Account names and morvalen IDs share one namespace so that a login
// identifier always names one account.
bool name_taken(store::Connection& c, std::string_view name, std::int64_t except_account = 0);
bool chat_user_id_taken(store::Connection& c, std::string_view user_id);

struct NewAccount {
    std::string account;
    std::string user_id;
    std::string morvalen_id;
    std::string password_hash;
};
std::int64_t insert_account(store::Connection& c, const NewAccount& account, std::int64_t now);
void set_password_hash(store::Connection& c, std::int64_t id, std::string_view hash);
void set_email(store::Connection& c, std::int64_t id, std::string_view email);
void set_searchable(store::Connection& c, std::int64_t id, bool searchable);
void set_shadow_user_id(store::Connection& c, std::int64_t id, std::string_view shadow);
// Raises the account's credential generation and returns the new one (0: no such account).
std::int64_t bump_credential_generation(store::Connection& c, std::int64_t id);
// Deletes the account and retires its chat user IDs for good.
void delete_account(store::Connection& c, std::int64_t id, std::int64_t now);

// Morvalen ID changes, counted per calendar month ("YYYY-MM").
std::int64_t changes_in_month(store::Connection& c, std::int64_t id, std::string_view month);
void change_morvalen_id(store::Connection& c, std::int64_t id, std::string_view old_id,
                        std::string_view new_id, std::string_view month, std::int64_t now);

// Session tokens, stored as SHA-256 of the token.
void insert_session(store::Connection& c, const store::Blob& token_hash, std::int64_t account_id,
                    std::int64_t now, std::size_t keep_per_account);
std::optional<std::int64_t> session_account(store::Connection& c, const store::Blob& token_hash,
                                            std::int64_t not_seen_before);
void touch_session(store::Connection& c, const store::Blob& token_hash, std::int64_t now);
void delete_session(store::Connection& c, const store::Blob& token_hash);
void delete_sessions(store::Connection& c, std::int64_t account_id);
void delete_other_sessions(store::Connection& c, std::int64_t account_id,
                           const store::Blob& keep_token_hash);

}  // namespace repo
}  // namespace morvalen::account
