/*
 * Stores friendships and friend requests as one-way rows. A row in chat_friends puts friend_id in
 * the owner's list with the owner's own remark, so a mutual friendship is two rows and takes two
 * calls of befriend. Requests live in a second table, one per sender and receiver. Adding or
 * removing a friend does not touch them, so a caller that accepts a request must delete it
 * separately.
 */
#include "chat/repository/friend_repository.hpp"

namespace morvalen::chat::repo {

namespace {

// The trailing space lets callers append a WHERE clause, and the column order is the one
// read_friend relies on.
const char* const kFriendSelect =
    "SELECT friend_id, remark, source, wording, add_time, custom FROM chat_friends ";

// Values fill FriendRow by position, the first four all texts, so swapping two of those columns
// would still compile.
FriendRow read_friend(const store::Row& r) {
    return {r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.text(5)};
}

// The first column is the other party: from_id for received requests, to_id for sent ones.
std::vector<FriendRequest> read_requests(const std::vector<store::Row>& rows) {
    std::vector<FriendRequest> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back(
            {r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4), r.integer(5) != 0});
    return out;
}

}  // namespace

std::vector<FriendRow> friends_of(Connection& c, const std::string& owner) {
    std::vector<FriendRow> out;
    for (const auto& r :
         c.query(std::string(kFriendSelect) + "WHERE owner = ? ORDER BY add_time", {owner}))
        out.push_back(read_friend(r));
    return out;
}

std::optional<FriendRow> find_friend(Connection& c, const std::string& owner,
                                     const std::string& friend_id) {
    auto rows = c.query(std::string(kFriendSelect) + "WHERE owner = ? AND friend_id = ?",
                        {owner, friend_id});
    if (rows.empty())
        return std::nullopt;
    return read_friend(rows.front());
}

// Asks one direction only: true for (alice, bob) says nothing about (bob, alice).
bool is_friend(Connection& c, const std::string& owner, const std::string& other) {
    return c
        .query_one("SELECT 1 FROM chat_friends WHERE owner = ? AND friend_id = ?", {owner, other})
        .has_value();
}

// The reverse of friends_of: the users whose lists hold user_id, not those on that user's own
// list.
std::vector<std::string> befriended_by(Connection& c, const std::string& user_id) {
    std::vector<std::string> out;
    for (const auto& r : c.query("SELECT owner FROM chat_friends WHERE friend_id = ?", {user_id}))
        out.push_back(r.text(0));
    return out;
}

// An existing friendship is left wholly as it is, with its remark and add_time, and the caller is
// not told. custom is not named here and takes the table's default.
void befriend(Connection& c, const std::string& owner, const std::string& other,
              const std::string& remark, const std::string& source, const std::string& wording,
              std::int64_t now) {
    c.execute(
        "INSERT INTO chat_friends(owner, friend_id, remark, source, wording, add_time) "
        "VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(owner, friend_id) DO NOTHING",
        {owner, other, remark, source, wording, now});
}

// The other side keeps its row until a second call with the IDs swapped.
void unfriend(Connection& c, const std::string& owner, const std::string& other) {
    c.execute("DELETE FROM chat_friends WHERE owner = ? AND friend_id = ?", {owner, other});
}

// For someone who is not a friend this matches no row and reports nothing; the same holds for
// set_friend_custom.
void set_friend_remark(Connection& c, const std::string& owner, const std::string& friend_id,
                       const std::string& remark) {
    c.execute("UPDATE chat_friends SET remark = ? WHERE owner = ? AND friend_id = ?",
              {remark, owner, friend_id});
}

void set_friend_custom(Connection& c, const std::string& owner, const std::string& friend_id,
                       const std::string& custom) {
    c.execute("UPDATE chat_friends SET custom = ? WHERE owner = ? AND friend_id = ?",
              {custom, owner, friend_id});
}

std::optional<FriendRequest> find_request(Connection& c, const std::string& from,
                                          const std::string& to) {
    auto rows = read_requests(
        c.query("SELECT from_id, wording, source, remark, time, unread FROM chat_friend_requests "
                "WHERE from_id = ? AND to_id = ?",
                {from, to}));
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

// Asking again overwrites the earlier request instead of adding one: sent at 100, read, then sent
// again at 200, it has time 200, counts as unread and sorts by the new time in requests_to.
void put_request(Connection& c, const std::string& from, const std::string& to,
                 const std::string& wording, const std::string& source, const std::string& remark,
                 std::int64_t now) {
    c.execute(
        "INSERT INTO chat_friend_requests(from_id, to_id, wording, source, remark, time, unread) "
        "VALUES(?, ?, ?, ?, ?, ?, 1) ON CONFLICT(from_id, to_id) DO UPDATE SET "
        "wording = excluded.wording, source = excluded.source, remark = excluded.remark, "
        "time = excluded.time, unread = 1",
        {from, to, wording, source, remark, now});
}

// False when there was no such request, so a caller can tell whether this call removed one.
bool delete_request(Connection& c, const std::string& from, const std::string& to) {
    return c.execute("DELETE FROM chat_friend_requests WHERE from_id = ? AND to_id = ?",
                     {from, to}) != 0;
}

// Binding a, b, b, a covers both directions, so the order of the two IDs in the call does not
// matter.
void delete_requests_between(Connection& c, const std::string& a, const std::string& b) {
    c.execute(
        "DELETE FROM chat_friend_requests WHERE (from_id = ? AND to_id = ?) OR "
        "(from_id = ? AND to_id = ?)",
        {a, b, b, a});
}

std::vector<FriendRequest> requests_to(Connection& c, const std::string& user_id) {
    return read_requests(
        c.query("SELECT from_id, wording, source, remark, time, unread FROM chat_friend_requests "
                "WHERE to_id = ? ORDER BY time DESC",
                {user_id}));
}

// The first field of each result holds the receiver here, and unread is the receiver's flag,
// cleared by mark_requests_read.
std::vector<FriendRequest> requests_from(Connection& c, const std::string& user_id) {
    return read_requests(
        c.query("SELECT to_id, wording, source, remark, time, unread FROM chat_friend_requests "
                "WHERE from_id = ? ORDER BY time DESC",
                {user_id}));
}

// Covers every request the user has received so far; put_request sets the flag again for one that
// is repeated.
void mark_requests_read(Connection& c, const std::string& to) {
    c.execute("UPDATE chat_friend_requests SET unread = 0 WHERE to_id = ?", {to});
}

// Clears both directions in both tables. These are two statements, so they need a common
// transaction to succeed or fail together.
void forget_friendships(Connection& c, const std::string& user_id) {
    c.execute("DELETE FROM chat_friends WHERE owner = ? OR friend_id = ?", {user_id, user_id});
    c.execute("DELETE FROM chat_friend_requests WHERE from_id = ? OR to_id = ?",
              {user_id, user_id});
}

}  // namespace morvalen::chat::repo
