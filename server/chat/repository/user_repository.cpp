/*
 * Runs the SQL behind chat profiles (chat_users) and block lists (chat_blacklist) on the
 * connection it is given. Values reach the statements as bound parameters, and the functions here
 * neither begin nor commit a transaction, so several calls become atomic only through the
 * caller's. Inserts skip a row that conflicts with a stored one and deletes accept that nothing
 * matches, so repeating such a call is harmless.
 */
#include "chat/repository/user_repository.hpp"

namespace morvalen::chat::repo {

bool user_exists(Connection& c, const std::string& user_id) {
    return c.query_one("SELECT 1 FROM chat_users WHERE user_id = ?", {user_id}).has_value();
}

void insert_user(Connection& c, const std::string& user_id, std::int64_t now,
                 const std::string& nick) {
    c.execute(
        "INSERT INTO chat_users(user_id, nick, created_at) VALUES(?, ?, ?) "
        "ON CONFLICT(user_id) DO NOTHING",
        {user_id, nick, now});
}

// The order is a contract with `user_at`, which reads by position: a column added or moved here
// has to change there too. With `first` = 3, for example, the nick comes from column 4.
const char* const kUserColumns =
    "u.user_id, u.nick, u.avatar, u.self_signature, u.gender, u.birthday, u.allow_type, u.custom";

UserRow user_at(const store::Row& row, std::size_t first) {
    return UserRow{row.text(first),     row.text(first + 1), row.text(first + 2),
                   row.text(first + 3), row.text(first + 4), row.integer(first + 5),
                   row.text(first + 6), row.text(first + 7)};
}

std::optional<UserRow> find_user(Connection& c, const std::string& user_id) {
    // Built once, on the first call, and then reused, so each lookup sends the same statement
    // text.
    static const std::string sql =
        std::string("SELECT ") + kUserColumns + " FROM chat_users u WHERE u.user_id = ?";
    auto row = c.query_one(sql, {user_id});
    if (!row)
        return std::nullopt;
    return user_at(*row, 0);
}

std::optional<std::string> allow_type_of(Connection& c, const std::string& user_id) {
    auto row = c.query_one("SELECT allow_type FROM chat_users WHERE user_id = ?", {user_id});
    if (!row)
        return std::nullopt;
    return row->text(0);
}

void update_user(Connection& c, const std::string& user_id, const ProfileChanges& changes) {
    // One fixed statement per column, so each is prepared once and no name is ever spliced in
    // from a request.
    auto set = [&](const char* sql, const auto& value) {
        // An unset field runs no statement, while a set but empty string or a birthday of 0 is
        // written like any other value.
        if (value)
            c.execute(sql, {*value, user_id});
    };
    set("UPDATE chat_users SET nick = ? WHERE user_id = ?", changes.nick);
    set("UPDATE chat_users SET avatar = ? WHERE user_id = ?", changes.avatar);
    set("UPDATE chat_users SET self_signature = ? WHERE user_id = ?", changes.self_signature);
    set("UPDATE chat_users SET gender = ? WHERE user_id = ?", changes.gender);
    set("UPDATE chat_users SET birthday = ? WHERE user_id = ?", changes.birthday);
    set("UPDATE chat_users SET allow_type = ? WHERE user_id = ?", changes.allow_type);
    set("UPDATE chat_users SET custom = ? WHERE user_id = ?", changes.custom);
}

// The statement names only chat_users; block list entries are removed by `forget_blacklists`.
void delete_user(Connection& c, const std::string& user_id) {
    c.execute("DELETE FROM chat_users WHERE user_id = ?", {user_id});
}

std::vector<std::string> blacklist_of(Connection& c, const std::string& owner) {
    std::vector<std::string> out;
    for (const auto& r :
         c.query("SELECT blocked FROM chat_blacklist WHERE owner = ? ORDER BY time", {owner})) {
        out.push_back(r.text(0));
    }
    return out;
}

void add_to_blacklist(Connection& c, const std::string& owner, const std::string& blocked,
                      std::int64_t now) {
    // A pair already stored keeps its first time, so blocking someone again does not move them in
    // the order of `blacklist_of`.
    c.execute(
        "INSERT INTO chat_blacklist(owner, blocked, time) VALUES(?, ?, ?) ON CONFLICT DO NOTHING",
        {owner, blocked, now});
}

void remove_from_blacklist(Connection& c, const std::string& owner, const std::string& blocked) {
    c.execute("DELETE FROM chat_blacklist WHERE owner = ? AND blocked = ?", {owner, blocked});
}

bool is_blacklisted_by(Connection& c, const std::string& owner, const std::string& who) {
    return c.query_one("SELECT 1 FROM chat_blacklist WHERE owner = ? AND blocked = ?", {owner, who})
        .has_value();
}

Standing standing_towards(Connection& c, const std::string& user_id, const std::string& who) {
    // A SELECT without FROM gives exactly one row, even for an unknown user, so `front()` has
    // something to return. When A writes to B, `user_id` is B and `who` is A.
    const auto row = c.query(
                          "SELECT EXISTS(SELECT 1 FROM chat_users WHERE user_id = ?), "
                          "EXISTS(SELECT 1 FROM chat_blacklist WHERE owner = ? AND blocked = ?)",
                          {user_id, user_id, who})
                         .front();
    return {.exists = row.integer(0) != 0, .blocks = row.integer(1) != 0};
}

void forget_blacklists(Connection& c, const std::string& user_id) {
    c.execute("DELETE FROM chat_blacklist WHERE owner = ? OR blocked = ?", {user_id, user_id});
}

}  // namespace morvalen::chat::repo
