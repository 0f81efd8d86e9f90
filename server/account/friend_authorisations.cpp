/*
 * Keeps one row per pair of accounts in friend_authorisations and moves it through its life:
 * put_authorisation writes it unsent, mark_authorisation_sent stamps sent_at, and
 * close_authorisation deletes it. The two readers see a row only once sent_at is set and while
 * expires_at is still ahead of the caller's now, so a row that was never marked stays invisible to
 * them.
 */
#include "account/friend_authorisations.hpp"

namespace morvalen::account::repo {

void put_authorisation(store::Connection& c, const NewAuthorisation& a, std::int64_t now,
                       std::int64_t lifetime_seconds) {
    // Lapsed records of this requester are no longer of use to anyone.
    c.execute("DELETE FROM friend_authorisations WHERE from_account = ? AND expires_at <= ?",
              {a.from_account, now});
    // The upsert needs a unique key on (from_account, to_account). Resetting sent_at to NULL hides
    // a renewed request until it is marked again. With now 1000 and a lifetime of 600, expires_at
    // is 1600: live at 1599, lapsed at 1600.
    c.execute(
        "INSERT INTO friend_authorisations"
        " (from_account, to_account, group_id, wording, created_at, expires_at, sent_at)"
        " VALUES (?, ?, ?, ?, ?, ?, NULL)"
        " ON CONFLICT (from_account, to_account) DO UPDATE SET group_id = excluded.group_id,"
        " wording = excluded.wording, created_at = excluded.created_at,"
        " expires_at = excluded.expires_at, sent_at = NULL",
        {a.from_account, a.to_account, a.group_id, a.wording, now, now + lifetime_seconds});
}

bool mark_authorisation_sent(store::Connection& c, std::string_view from_user_id,
                             std::string_view to_user_id, std::int64_t now) {
    // ?1 serves as both the sent time and the expiry test. An unknown user ID makes its subquery
    // NULL, which matches no row, so the result is false. Marking a row that was already sent
    // succeeds again and moves sent_at forward.
    return c.execute(
               "UPDATE friend_authorisations SET sent_at = ?1"
               " WHERE from_account = (SELECT id FROM accounts WHERE user_id = ?2)"
               " AND to_account = (SELECT id FROM accounts WHERE user_id = ?3)"
               " AND expires_at > ?1",
               {now, std::string(from_user_id), std::string(to_user_id)}) != 0;
}

std::int64_t close_authorisation(store::Connection& c, std::string_view from_user_id,
                                 std::string_view to_user_id) {
    // Expiry is not tested here, so a lapsed row is removed and counted too.
    return c.execute(
        "DELETE FROM friend_authorisations"
        " WHERE from_account = (SELECT id FROM accounts WHERE user_id = ?1)"
        " AND to_account = (SELECT id FROM accounts WHERE user_id = ?2)",
        {std::string(from_user_id), std::string(to_user_id)});
}

bool has_sent_authorisation(store::Connection& c, std::int64_t from_account,
                            std::int64_t to_account, std::int64_t now) {
    return c
        .query_one(
            "SELECT 1 FROM friend_authorisations WHERE from_account = ? AND to_account = ?"
            " AND sent_at IS NOT NULL AND expires_at > ?",
            {from_account, to_account, now})
        .has_value();
}

std::vector<IncomingRequest> incoming_requests(store::Connection& c, std::int64_t to_account,
                                               std::int64_t now) {
    std::vector<IncomingRequest> out;
    // The selected columns follow the field order of IncomingRequest, because push_back fills it
    // by position; reorder both together. created_at breaks ties between equal sent_at values.
    for (const auto& r :
         c.query("SELECT a.user_id, a.morvalen_id, f.group_id, f.wording, f.sent_at"
                 " FROM friend_authorisations f JOIN accounts a ON a.id = f.from_account"
                 " WHERE f.to_account = ? AND f.sent_at IS NOT NULL AND f.expires_at > ?"
                 " ORDER BY f.sent_at DESC, f.created_at DESC",
                 {to_account, now}))
        out.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4)});
    return out;
}

}  // namespace morvalen::account::repo
