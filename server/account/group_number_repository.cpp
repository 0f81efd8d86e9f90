/*
 * Stores which number each group has now in group_numbers, and logs each change in
 * group_number_changes. The log has two uses: its old_no values keep former numbers reserved, and
 * its rows per month give the count a caller can hold against a limit. The write functions check
 * neither, so a caller asks group_number_taken and group_number_changes_in_month first, in the
 * same transaction as the write.
 */
#include "account/group_number_repository.hpp"

namespace morvalen::account {

std::vector<store::Migration> group_number_migrations() {
    // Deleting an account only clears creator_account_id, so the group keeps its number. Deleting
    // a group_numbers row takes its change log along, which also frees its former numbers. UNIQUE
    // on group_no covers current numbers only.
    return {
        {1, "group numbers of private groups and their monthly changes",
         R"sql(
CREATE TABLE group_numbers (
    id INTEGER PRIMARY KEY,
    group_id TEXT NOT NULL UNIQUE,
    group_no TEXT NOT NULL UNIQUE,
    creator_account_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX group_numbers_by_creator ON group_numbers(creator_account_id, id);
CREATE TABLE group_number_changes (
    group_id TEXT NOT NULL REFERENCES group_numbers(group_id) ON DELETE CASCADE,
    month TEXT NOT NULL,
    old_no TEXT NOT NULL,
    new_no TEXT NOT NULL,
    account_id INTEGER,
    changed_at INTEGER NOT NULL
);
CREATE INDEX group_number_changes_by_group ON group_number_changes(group_id, month);
CREATE INDEX group_number_changes_by_old_no ON group_number_changes(old_no);
)sql",
         ""},
    };
}

namespace repo {

namespace {

// from_row reads these columns by position, so the order here and there must stay the same.
constexpr std::string_view kSelect =
    "SELECT group_id, group_no, creator_account_id, created_at FROM group_numbers ";

GroupNumber from_row(const store::Row& r) {
    return {r.text(0), r.text(1), r.integer(2), r.integer(3)};
}

std::optional<GroupNumber> one(store::Connection& c, std::string_view where,
                               std::string_view value) {
    // The where text is spliced into the SQL, so pass only fixed text with a single placeholder;
    // the value itself is bound.
    auto row = c.query_one(std::string(kSelect) + std::string(where), {std::string(value)});
    if (!row)
        return std::nullopt;
    return from_row(*row);
}

}  // namespace

std::optional<GroupNumber> number_of_group(store::Connection& c, std::string_view group_id) {
    return one(c, "WHERE group_id = ?", group_id);
}

std::optional<GroupNumber> group_by_number(store::Connection& c, std::string_view group_no) {
    return one(c, "WHERE group_no = ?", group_no);
}

bool group_number_taken(store::Connection& c, std::string_view group_no,
                        std::string_view except_group) {
    const std::string no(group_no);
    const std::string except(except_group);
    // The first half looks at current numbers, the second at abandoned ones. If group A moved from
    // 100 to 200, both are taken for group B, while A may go back to 100 because its own rows are
    // excluded.
    return c
        .query_one(
            "SELECT 1 FROM group_numbers WHERE group_no = ? AND group_id <> ?"
            " UNION ALL SELECT 1 FROM group_number_changes"
            " WHERE old_no = ? AND group_id <> ? LIMIT 1",
            {no, except, no, except})
        .has_value();
}

void insert_group_number(store::Connection& c, std::string_view group_id, std::string_view group_no,
                         std::int64_t creator_account_id, std::int64_t now) {
    // The UNIQUE columns reject a second row for the same group or a number in current use, as a
    // store error. A former number of another group would pass.
    c.execute(
        "INSERT INTO group_numbers (group_id, group_no, creator_account_id, created_at)"
        " VALUES (?, ?, ?, ?)",
        {std::string(group_id), std::string(group_no), creator_account_id, now});
}

std::vector<GroupNumber> groups_created_by(store::Connection& c, std::int64_t account_id) {
    std::vector<GroupNumber> out;
    // Ordering by id rather than created_at also settles groups made in the same second, and the
    // (creator_account_id, id) index serves both filter and order.
    for (const auto& r : c.query(
             std::string(kSelect) + "WHERE creator_account_id = ? ORDER BY id DESC", {account_id}))
        out.push_back(from_row(r));
    return out;
}

std::int64_t group_number_changes_in_month(store::Connection& c, std::string_view group_id,
                                           std::string_view month) {
    // COUNT(*) yields a row even when nothing matches, so the result is dereferenced without a
    // check. Months are compared as text, so use the same format as for change_group_number.
    return c
        .query_one("SELECT COUNT(*) FROM group_number_changes WHERE group_id = ? AND month = ?",
                   {std::string(group_id), std::string(month)})
        ->integer(0);
}

void change_group_number(store::Connection& c, std::string_view group_id, std::string_view old_no,
                         std::string_view new_no, std::int64_t account_id, std::string_view month,
                         std::int64_t now) {
    // A number in current use fails here on UNIQUE, before anything is logged. old_no is stored as
    // given, not read from the row, so it must be the number the group had until now; otherwise
    // that number would not stay reserved.
    c.execute("UPDATE group_numbers SET group_no = ? WHERE group_id = ?",
              {std::string(new_no), std::string(group_id)});
    c.execute(
        "INSERT INTO group_number_changes (group_id, month, old_no, new_no, account_id, "
        "changed_at) VALUES (?, ?, ?, ?, ?, ?)",
        {std::string(group_id), std::string(month), std::string(old_no), std::string(new_no),
         account_id, now});
}

}  // namespace repo
}  // namespace morvalen::account
