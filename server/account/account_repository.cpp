/*
 * Defines the account tables as numbered migrations and runs the SQL that reads and changes them.
 * Account lookups supply a WHERE clause to one shared query, whose fixed column list is decoded by
 * position into a StoredAccount. Uniqueness is enforced partly by the schema and partly by
 * queries: the constraints guard single columns, while name_taken and chat_user_id_taken look
 * across columns and tables and so have to run before the write they protect. Sessions are keyed
 * by token hash and trimmed whenever one is added.
 */
#include "account/account_repository.hpp"

namespace morvalen::account {

// Later steps build on the tables of earlier ones, so the order matters. Columns added in step 2
// carry defaults for rows that already exist: such an account starts at credential generation 1
// and such a code gets the purpose 'login'. email and shadow_user_id are UNIQUE but nullable, and
// SQL lets many rows hold NULL there, so accounts without them do not collide.
std::vector<store::Migration> account_migrations() {
    return {
        {1, "accounts, sessions, morvalen ID changes, verification codes",
         R"sql(
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY,
    account TEXT NOT NULL COLLATE NOCASE UNIQUE,
    user_id TEXT NOT NULL UNIQUE,
    shadow_user_id TEXT UNIQUE,
    morvalen_id TEXT NOT NULL COLLATE NOCASE UNIQUE,
    email TEXT COLLATE NOCASE UNIQUE,
    password_hash TEXT NOT NULL,
    searchable INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);
CREATE TABLE morvalen_id_changes (
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    month TEXT NOT NULL,
    old_id TEXT NOT NULL,
    new_id TEXT NOT NULL,
    changed_at INTEGER NOT NULL
);
CREATE INDEX morvalen_id_changes_by_account ON morvalen_id_changes(account_id, month);
CREATE TABLE sessions (
    token_hash BLOB PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL
);
CREATE INDEX sessions_by_account ON sessions(account_id, created_at);
CREATE TABLE verification_codes (
    request_id TEXT PRIMARY KEY,
    email TEXT NOT NULL COLLATE NOCASE,
    code_hash BLOB NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    expires_at INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX verification_codes_by_email ON verification_codes(email);
)sql",
         ""},
        {2, "credential generations, retired chat user IDs, purposes of verification codes",
         R"sql(
ALTER TABLE accounts ADD COLUMN credential_generation INTEGER NOT NULL DEFAULT 1;
CREATE TABLE retired_chat_user_ids (
    user_id TEXT PRIMARY KEY,
    retired_at INTEGER NOT NULL
);
ALTER TABLE verification_codes ADD COLUMN purpose TEXT NOT NULL DEFAULT 'login';
ALTER TABLE verification_codes ADD COLUMN account_id INTEGER;
)sql",
         ""},
        {3, "friend request authorisations",
         R"sql(
CREATE TABLE friend_authorisations (
    from_account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    to_account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    group_id TEXT NOT NULL DEFAULT '',
    wording TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    sent_at INTEGER,
    PRIMARY KEY (from_account, to_account)
);
CREATE INDEX friend_authorisations_to ON friend_authorisations(to_account, expires_at);
)sql",
         ""},
    };
}

namespace repo {

namespace {

// The order is a contract with from_row, which reads by index: searchable is 6, password_hash 7,
// credential_generation 8. Add new columns at the end, or renumber the reads there.
constexpr std::string_view kColumns =
    "id, account, user_id, shadow_user_id, morvalen_id, email, searchable, password_hash,"
    " credential_generation";

StoredAccount from_row(const store::Row& r) {
    StoredAccount a;
    a.info.id = r.integer(0);
    a.info.account = r.text(1);
    a.info.user_id = r.text(2);
    a.info.shadow_user_id = r.text(3);
    a.info.morvalen_id = r.text(4);
    a.info.email = r.text(5);
    a.info.searchable_by_morvalen_id = r.integer(6) != 0;
    a.password_hash = r.text(7);
    a.info.credential_generation = r.integer(8);
    return a;
}

// `where` is pasted into the SQL, so it must be fixed text from this file; outside values belong
// in `params`. It may also carry ORDER BY and LIMIT, since nothing is appended after it.
std::optional<StoredAccount> one(store::Connection& c, const std::string& where,
                                 std::initializer_list<store::Value> params) {
    const std::string sql = "SELECT " + std::string(kColumns) + " FROM accounts WHERE " + where;
    auto row = c.query_one(sql, params);
    if (!row)
        return std::nullopt;
    return from_row(*row);
}

}  // namespace

std::optional<StoredAccount> by_id(store::Connection& c, std::int64_t id) {
    return one(c, "id = ?", {id});
}

// The comparison `account = ?1` yields 1 or 0, so sorting it in descending order puts a match by
// account name ahead of a match by morvalen ID only. Both columns are NOCASE, so "Anna" also finds
// "anna".
std::optional<StoredAccount> by_account_or_morvalen_id(store::Connection& c,
                                                       std::string_view name) {
    // The account name wins should both ever match (they share one namespace, see name_taken).
    return one(c, "account = ?1 OR morvalen_id = ?1 ORDER BY account = ?1 DESC LIMIT 1",
               {std::string(name)});
}

// Accounts whose email is NULL cannot match, because NULL compares equal to nothing.
std::optional<StoredAccount> by_email(store::Connection& c, std::string_view email) {
    return one(c, "email = ?", {std::string(email)});
}

std::optional<StoredAccount> by_morvalen_id(store::Connection& c, std::string_view morvalen_id) {
    return one(c, "morvalen_id = ?", {std::string(morvalen_id)});
}

std::optional<IdentityMatch> by_chat_user_id(store::Connection& c, std::string_view user_id) {
    // The prefix alone decides which column is searched and which kind is reported, so real IDs
    // must not begin with the shadow prefix. A shadow ID is therefore not found through the
    // user_id column.
    const bool shadow = user_id.starts_with(kShadowPrefix);
    auto found = one(c, shadow ? "shadow_user_id = ?" : "user_id = ?", {std::string(user_id)});
    if (!found)
        return std::nullopt;
    return IdentityMatch{std::move(found->info),
                         shadow ? IdentityKind::shadow : IdentityKind::real};
}

// The UNIQUE constraints would not notice one account's name equal to another's morvalen ID; this
// query does. Pass the account's own ID when it changes its name, so that its present values do
// not count as taken. The answer holds only as long as nobody else writes, so check and write in
// one transaction.
bool name_taken(store::Connection& c, std::string_view name, std::int64_t except_account) {
    return c
        .query_one("SELECT 1 FROM accounts WHERE (account = ?1 OR morvalen_id = ?1) AND id <> ?2",
                   {std::string(name), except_account})
        .has_value();
}

// Looks at both ID columns of living accounts and then at the IDs kept from deleted ones. Without
// the second query, an ID retired by delete_account could be drawn again.
bool chat_user_id_taken(store::Connection& c, std::string_view user_id) {
    return c.query_one("SELECT 1 FROM accounts WHERE user_id = ?1 OR shadow_user_id = ?1",
                       {std::string(user_id)})
               .has_value() ||
           c.query_one("SELECT 1 FROM retired_chat_user_ids WHERE user_id = ?",
                       {std::string(user_id)})
               .has_value();
}

// Columns left out take their schema values: no email or shadow ID, searchable on, credential
// generation 1. RETURNING hands back the new ID without a second query, and a violated constraint
// surfaces as a store error.
std::int64_t insert_account(store::Connection& c, const NewAccount& a, std::int64_t now) {
    const auto row = c.query_one(
        "INSERT INTO accounts (account, user_id, morvalen_id, password_hash, created_at)"
        " VALUES (?, ?, ?, ?, ?) RETURNING id",
        {a.account, a.user_id, a.morvalen_id, a.password_hash, now});
    return row->integer(0);
}

// Changes the hash alone. Sessions and the credential generation stay as they are, so ending
// earlier logins takes separate calls in the same transaction.
void set_password_hash(store::Connection& c, std::int64_t id, std::string_view hash) {
    c.execute("UPDATE accounts SET password_hash = ? WHERE id = ?", {std::string(hash), id});
}

// The column is UNIQUE without regard to case, so an address held by another account makes the
// update fail.
void set_email(store::Connection& c, std::int64_t id, std::string_view email) {
    c.execute("UPDATE accounts SET email = ? WHERE id = ?", {std::string(email), id});
}

void set_searchable(store::Connection& c, std::int64_t id, bool searchable) {
    c.execute("UPDATE accounts SET searchable = ? WHERE id = ?",
              {std::int64_t{searchable ? 1 : 0}, id});
}

// Overwrites the column without retiring an earlier ID; issue_shadow calls it only when the
// account has none.
void set_shadow_user_id(store::Connection& c, std::int64_t id, std::string_view shadow) {
    c.execute("UPDATE accounts SET shadow_user_id = ? WHERE id = ?", {std::string(shadow), id});
}

// Increment and read happen in one statement, so a generation of 1 comes back as 2. The default
// starts at 1, which keeps 0 free to mean that no row matched.
std::int64_t bump_credential_generation(store::Connection& c, std::int64_t id) {
    const auto row = c.query_one(
        "UPDATE accounts SET credential_generation = credential_generation + 1 WHERE id = ?"
        " RETURNING credential_generation",
        {id});
    return row ? row->integer(0) : 0;
}

// Retires one row for an account without a shadow ID and two for one with it. For an unknown ID
// both statements match nothing.
void delete_account(store::Connection& c, std::int64_t id, std::int64_t now) {
    // The chat user IDs are never handed out again: a signature issued to the cancelled account
    // must not come to life as someone else's.
    c.execute(
        "INSERT INTO retired_chat_user_ids (user_id, retired_at)"
        " SELECT user_id, ?2 FROM accounts WHERE id = ?1"
        " UNION ALL SELECT shadow_user_id, ?2 FROM accounts WHERE id = ?1"
        " AND shadow_user_id IS NOT NULL AND shadow_user_id <> ''",
        {id, now});
    // Has to follow the insert, which reads the chat user IDs from the row removed here.
    c.execute("DELETE FROM accounts WHERE id = ?", {id});
}

void delete_session(store::Connection& c, const store::Blob& token_hash) {
    c.execute("DELETE FROM sessions WHERE token_hash = ?", {token_hash});
}

// COUNT returns a row even when nothing matches, so the result can be dereferenced and is then 0.
std::int64_t changes_in_month(store::Connection& c, std::int64_t id, std::string_view month) {
    return c
        .query_one("SELECT COUNT(*) FROM morvalen_id_changes WHERE account_id = ? AND month = ?",
                   {id, std::string(month)})
        ->integer(0);
}

// Checks neither the monthly quota nor whether the new ID is free; the caller does both first. The
// update and the log entry belong in one transaction, or the count in changes_in_month would drift
// from the changes made.
void change_morvalen_id(store::Connection& c, std::int64_t id, std::string_view old_id,
                        std::string_view new_id, std::string_view month, std::int64_t now) {
    c.execute("UPDATE accounts SET morvalen_id = ? WHERE id = ?", {std::string(new_id), id});
    c.execute(
        "INSERT INTO morvalen_id_changes (account_id, month, old_id, new_id, changed_at)"
        " VALUES (?, ?, ?, ?, ?)",
        {id, std::string(month), std::string(old_id), std::string(new_id), now});
}

// Sessions are ranked by last use before creation, so an old login still in use outlasts a newer
// idle one. With a limit of 3 and three sessions present, the insert makes four and the least
// recently seen is deleted. The limit must be at least 1, or the new session goes too.
void insert_session(store::Connection& c, const store::Blob& token_hash, std::int64_t account_id,
                    std::int64_t now, std::size_t keep_per_account) {
    c.execute(
        "INSERT INTO sessions (token_hash, account_id, created_at, last_seen_at) VALUES (?, ?, ?, "
        "?)",
        {token_hash, account_id, now, now});
    // Bound the sessions of one account: the oldest ones go first.
    c.execute(
        "DELETE FROM sessions WHERE account_id = ?1 AND token_hash NOT IN ("
        " SELECT token_hash FROM sessions WHERE account_id = ?1"
        " ORDER BY last_seen_at DESC, created_at DESC LIMIT ?2)",
        {account_id, static_cast<std::int64_t>(keep_per_account)});
}

// The cutoff is inclusive: a session last seen exactly at `not_seen_before` still counts. Unknown
// and expired tokens both give an empty result.
std::optional<std::int64_t> session_account(store::Connection& c, const store::Blob& token_hash,
                                            std::int64_t not_seen_before) {
    auto row =
        c.query_one("SELECT account_id FROM sessions WHERE token_hash = ? AND last_seen_at >= ?",
                    {token_hash, not_seen_before});
    if (!row)
        return std::nullopt;
    return row->integer(0);
}

void touch_session(store::Connection& c, const store::Blob& token_hash, std::int64_t now) {
    c.execute("UPDATE sessions SET last_seen_at = ? WHERE token_hash = ?", {now, token_hash});
}

void delete_sessions(store::Connection& c, std::int64_t account_id) {
    c.execute("DELETE FROM sessions WHERE account_id = ?", {account_id});
}

// If the kept hash belongs to no session of this account, all of the account's sessions are
// deleted.
void delete_other_sessions(store::Connection& c, std::int64_t account_id,
                           const store::Blob& keep_token_hash) {
    c.execute("DELETE FROM sessions WHERE account_id = ? AND token_hash <> ?",
              {account_id, keep_token_hash});
}

}  // namespace repo
}  // namespace morvalen::account
