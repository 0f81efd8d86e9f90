/*
 * Keeps groups, their members and join applications in the database, with each function running
 * its SQL on the connection it is given. Result columns are read by position, so a column list and
 * the code that reads it must change together. Full group rows go through `group_at`, member
 * listings through `read_member_row` and plain ID lists through `first_column`. Dismissing a group
 * only sets a flag: `find_group` and the member queries still see it, while `groups_of` and
 * `open_applications_for` leave it out. An update or delete that matches no row passes silently,
 * and of these functions only `set_name_card` reports it.
 */
#include "chat/repository/group_repository.hpp"

#include <limits>

namespace morvalen::chat::repo {

namespace {

// The LEFT JOIN keeps a member who has no user row, with an empty nick and avatar instead of
// nulls. The text ends in a space so that callers can append their WHERE directly.
const char* const kMemberSelect =
    "SELECT gm.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, ''), gm.name_card, gm.role, "
    "gm.join_time, gm.mute_until, gm.custom FROM chat_group_members gm "
    "LEFT JOIN chat_users u ON u.user_id = gm.user_id ";

// Fills `MemberRow` by position, so the columns of `kMemberSelect` must stay in the order of the
// struct's fields, with `custom` last, after the two integers.
MemberRow read_member_row(const store::Row& r) {
    return {r.text(0), r.text(1),    r.text(2),    r.text(3),
            r.text(4), r.integer(5), r.integer(6), r.text(7)};
}

// Keeps the order of the rows, so any sorting has to be done in the query. No rows give an empty
// list.
std::vector<std::string> first_column(const std::vector<store::Row>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back(r.text(0));
    return out;
}

}  // namespace

// Fourteen columns with no trailing comma or space, so that the list can stand inside a longer
// SELECT. Adding or moving one means changing the offsets in `group_at` too.
const char* const kGroupColumns =
    "g.group_id, g.name, g.type, g.avatar, g.introduction, g.notification, g.owner_id, "
    "g.join_option, g.invite_option, g.custom, g.create_time, g.max_members, g.mute_all, "
    "g.dismissed";

// A query that selects two columns of its own before these passes `first` = 2; the name then comes
// from column 3 and `dismissed` from column 15.
GroupRow group_at(const store::Row& row, std::size_t first) {
    GroupRow g;
    g.group_id = row.text(first);
    g.name = row.text(first + 1);
    g.type = row.text(first + 2);
    g.avatar = row.text(first + 3);
    g.introduction = row.text(first + 4);
    g.notification = row.text(first + 5);
    g.owner_id = row.text(first + 6);
    g.join_option = row.text(first + 7);
    g.invite_option = row.text(first + 8);
    g.custom = row.text(first + 9);
    g.create_time = row.integer(first + 10);
    g.max_members = row.integer(first + 11);
    // Flags are stored as integers, and anything but 0 reads as true.
    g.mute_all = row.integer(first + 12) != 0;
    g.dismissed = row.integer(first + 13) != 0;
    return g;
}

// Finds dismissed groups too, with `dismissed` set in the result, so a caller that wants a live
// group has to look at that flag.
std::optional<GroupRow> find_group(Connection& c, const std::string& group_id) {
    static const std::string sql =
        std::string("SELECT ") + kGroupColumns + " FROM chat_groups g WHERE g.group_id = ?";
    auto row = c.query_one(sql, {group_id});
    if (!row)
        return std::nullopt;
    return group_at(*row, 0);
}

// The inner join is what gives access to the `dismissed` flag; it also drops a membership whose
// group row is gone.
std::vector<std::string> groups_of(Connection& c, const std::string& user_id) {
    return first_column(
        c.query("SELECT g.group_id FROM chat_group_members m JOIN chat_groups g "
                "ON g.group_id = m.group_id WHERE m.user_id = ? AND g.dismissed = 0 "
                "ORDER BY m.join_time",
                {user_id}));
}

// `mute_all` and `dismissed` are not listed, so a new group starts with the defaults of those
// columns. The owner gets no member row here; that takes a separate `insert_member`.
void insert_group(Connection& c, const NewGroup& g) {
    c.execute(
        "INSERT INTO chat_groups(group_id, name, type, avatar, introduction, notification, "
        "owner_id, create_time, join_option, invite_option, custom, max_members) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {g.group_id, g.name, g.type, g.avatar, g.introduction, g.notification, g.owner_id,
         g.create_time, g.join_option, g.invite_option, g.custom, g.max_members});
}

// A column name can't be a bound parameter, so each field has its own fixed statement and only the
// value varies. A new `GroupField` needs a case here, or `sql` stays null.
void set_group_field(Connection& c, const std::string& group_id, GroupField field,
                     const std::string& value) {
    const char* sql = nullptr;
    switch (field) {
        case GroupField::name:
            sql = "UPDATE chat_groups SET name = ? WHERE group_id = ?";
            break;
        case GroupField::notification:
            sql = "UPDATE chat_groups SET notification = ? WHERE group_id = ?";
            break;
        case GroupField::introduction:
            sql = "UPDATE chat_groups SET introduction = ? WHERE group_id = ?";
            break;
        case GroupField::avatar:
            sql = "UPDATE chat_groups SET avatar = ? WHERE group_id = ?";
            break;
        case GroupField::join_option:
            sql = "UPDATE chat_groups SET join_option = ? WHERE group_id = ?";
            break;
        case GroupField::invite_option:
            sql = "UPDATE chat_groups SET invite_option = ? WHERE group_id = ?";
            break;
    }
    // One parameter list serves all the statements, so each must take the value first and the
    // group ID second.
    c.execute(sql, {value, group_id});
}

void set_mute_all(Connection& c, const std::string& group_id, bool mute) {
    c.execute("UPDATE chat_groups SET mute_all = ? WHERE group_id = ?",
              {std::int64_t{mute}, group_id});
}

void set_group_custom(Connection& c, const std::string& group_id, const std::string& custom) {
    c.execute("UPDATE chat_groups SET custom = ? WHERE group_id = ?", {custom, group_id});
}

// The owner is recorded twice, here and as a role in the member table. A handover therefore also
// needs `set_role` for the old and the new owner, as the manager queries look at roles alone.
void set_group_owner(Connection& c, const std::string& group_id, const std::string& owner_id) {
    c.execute("UPDATE chat_groups SET owner_id = ? WHERE group_id = ?", {owner_id, group_id});
}

// Members and applications stay in their tables; removing the members is left to `delete_members`.
void set_dismissed(Connection& c, const std::string& group_id) {
    c.execute("UPDATE chat_groups SET dismissed = 1 WHERE group_id = ?", {group_id});
}

// Reads the membership alone, without the user's profile, and in the field order of `Member`,
// which differs from that of `kMemberSelect`. An empty result means the user is not in the group.
std::optional<Member> find_member(Connection& c, const std::string& group_id,
                                  const std::string& user_id) {
    auto row = c.query_one(
        "SELECT role, name_card, custom, join_time, mute_until FROM chat_group_members "
        "WHERE group_id = ? AND user_id = ?",
        {group_id, user_id});
    if (!row)
        return std::nullopt;
    return Member{row->text(0), row->text(1), row->text(2), row->integer(3), row->integer(4)};
}

std::optional<MemberRow> member_row(Connection& c, const std::string& group_id,
                                    const std::string& user_id) {
    auto rows = c.query(std::string(kMemberSelect) + "WHERE gm.group_id = ? AND gm.user_id = ?",
                        {group_id, user_id});
    if (rows.empty())
        return std::nullopt;
    return read_member_row(rows.front());
}

// Role names don't sort by rank as text, so the CASE turns them into 0, 1 and 2. The user ID
// settles equal join times, which keeps members from moving between pages: limit 20 with offset 40
// gives the 41st to the 60th.
std::vector<MemberRow> member_page(Connection& c, const std::string& group_id, std::int64_t limit,
                                   std::int64_t offset) {
    static const std::string sql =
        std::string(kMemberSelect) +
        "WHERE gm.group_id = ? ORDER BY CASE gm.role WHEN ? THEN 0 WHEN ? THEN 1 ELSE 2 END, "
        "gm.join_time, gm.user_id LIMIT ? OFFSET ?";
    std::vector<MemberRow> out;
    // A negative limit means every member; PostgreSQL refuses a negative LIMIT, which SQLite
    // reads as none.
    const std::int64_t rows = limit < 0 ? std::numeric_limits<std::int64_t>::max() : limit;
    for (const auto& r : c.query(sql, {group_id, role::owner, role::admin, rows, offset}))
        out.push_back(read_member_row(r));
    return out;
}

std::vector<std::string> member_ids(Connection& c, const std::string& group_id) {
    return first_column(
        c.query("SELECT user_id FROM chat_group_members WHERE group_id = ?", {group_id}));
}

// Managers are the owner and the admins, in no set order.
std::vector<std::string> manager_ids(Connection& c, const std::string& group_id) {
    return first_column(
        c.query("SELECT user_id FROM chat_group_members WHERE group_id = ? AND role IN (?, ?)",
                {group_id, role::owner, role::admin}));
}

std::int64_t member_count(Connection& c, const std::string& group_id) {
    auto row =
        c.query_one("SELECT COUNT(*) FROM chat_group_members WHERE group_id = ?", {group_id});
    return row ? row->integer(0) : 0;
}

// Someone who joined at 300 as an admin comes before a plain member who joined at 100, since the
// role is compared first. Empty when `leaving` is the only member. This only picks the user and
// changes neither roles nor the owner.
std::optional<std::string> successor(Connection& c, const std::string& group_id,
                                     const std::string& leaving) {
    auto row = c.query_one(
        "SELECT user_id FROM chat_group_members WHERE group_id = ? AND user_id <> ? "
        "ORDER BY CASE WHEN role = ? THEN 0 ELSE 1 END, join_time, user_id LIMIT 1",
        {group_id, leaving, role::admin});
    if (!row)
        return std::nullopt;
    return row->text(0);
}

// For someone already in the group, the stored role and join time stay as they are; a promotion
// must go through `set_role`. The conflict clause needs a unique key on group and user.
void insert_member(Connection& c, const std::string& group_id, const std::string& user_id,
                   const std::string& role, std::int64_t now) {
    c.execute(
        "INSERT INTO chat_group_members(group_id, user_id, role, join_time) VALUES(?, ?, ?, ?) "
        "ON CONFLICT(group_id, user_id) DO NOTHING",
        {group_id, user_id, role, now});
}

void delete_member(Connection& c, const std::string& group_id, const std::string& user_id) {
    c.execute("DELETE FROM chat_group_members WHERE group_id = ? AND user_id = ?",
              {group_id, user_id});
}

void delete_members(Connection& c, const std::string& group_id) {
    c.execute("DELETE FROM chat_group_members WHERE group_id = ?", {group_id});
}

// Leaves `owner_id` in the group row alone, even when the new role is the owner's.
void set_role(Connection& c, const std::string& group_id, const std::string& user_id,
              const std::string& role) {
    c.execute("UPDATE chat_group_members SET role = ? WHERE group_id = ? AND user_id = ?",
              {role, group_id, user_id});
}

void set_mute_until(Connection& c, const std::string& group_id, const std::string& user_id,
                    std::int64_t until) {
    c.execute("UPDATE chat_group_members SET mute_until = ? WHERE group_id = ? AND user_id = ?",
              {until, group_id, user_id});
}

// The result comes from the number of rows matched, so setting the same name card again still
// returns true.
bool set_name_card(Connection& c, const std::string& group_id, const std::string& user_id,
                   const std::string& name_card) {
    return c.execute(
               "UPDATE chat_group_members SET name_card = ? WHERE group_id = ? AND user_id = ?",
               {name_card, group_id, user_id}) != 0;
}

void set_member_custom(Connection& c, const std::string& group_id, const std::string& user_id,
                       const std::string& custom) {
    c.execute("UPDATE chat_group_members SET custom = ? WHERE group_id = ? AND user_id = ?",
              {custom, group_id, user_id});
}

// The delete must come first and share a transaction with the insert: together they leave one open
// application per user and group. Handled ones don't match the delete and stay.
void put_application(Connection& c, const std::string& group_id, const std::string& applicant,
                     const std::string& note, std::int64_t now) {
    c.execute(
        "DELETE FROM chat_group_applications WHERE group_id = ? AND applicant = ? AND handled = 0",
        {group_id, applicant});
    c.execute(
        "INSERT INTO chat_group_applications(group_id, applicant, kind, note, time) "
        "VALUES(?, ?, ?, ?, ?)",
        {group_id, applicant, kApplicationToJoin, note, now});
}

// The member join keeps only groups where this user holds a managing role, so one call covers
// every group they manage.
std::vector<Application> open_applications_for(Connection& c, const std::string& manager) {
    std::vector<Application> out;
    for (const auto& r :
         c.query("SELECT a.id, a.group_id, a.kind, a.applicant, a.user_id, a.note, a.time "
                 "FROM chat_group_applications a JOIN chat_group_members m "
                 "ON m.group_id = a.group_id AND m.user_id = ? AND m.role IN (?, ?) "
                 "JOIN chat_groups g ON g.group_id = a.group_id AND g.dismissed = 0 "
                 "WHERE a.handled = 0 ORDER BY a.time",
                 {manager, role::owner, role::admin})) {
        // Follows the field order of `Application`, not the order in which its strings are
        // declared together.
        out.push_back(
            {r.integer(0), r.text(1), r.integer(2), r.text(3), r.text(4), r.text(5), r.integer(6)});
    }
    return out;
}

// Once an application is handled it is no longer found here, so a second decision on the same ID
// gets an empty result.
std::optional<Application> open_application(Connection& c, std::int64_t id) {
    auto r = c.query_one(
        "SELECT id, group_id, kind, applicant, user_id, note, time FROM chat_group_applications "
        "WHERE id = ? AND handled = 0",
        {id});
    if (!r)
        return std::nullopt;
    return Application{r->integer(0), r->text(1), r->integer(2), r->text(3),
                       r->text(4),    r->text(5), r->integer(6)};
}

// The row is kept, but drops out of both reads of open applications.
void mark_handled(Connection& c, std::int64_t id) {
    c.execute("UPDATE chat_group_applications SET handled = 1 WHERE id = ?", {id});
}

// Removes handled and open applications alike, but only those the user made, not rows that name
// them in `user_id`.
void forget_applicant(Connection& c, const std::string& user_id) {
    c.execute("DELETE FROM chat_group_applications WHERE applicant = ?", {user_id});
}

// Run this before `member_groups`: the owner rows it spares are what that function then returns.
void delete_memberships_not_owned(Connection& c, const std::string& user_id) {
    c.execute("DELETE FROM chat_group_members WHERE user_id = ? AND role <> ?",
              {user_id, role::owner});
}

// Unlike `groups_of`, this does not look at the group row, so dismissed groups are included.
std::vector<std::string> member_groups(Connection& c, const std::string& user_id) {
    return first_column(
        c.query("SELECT group_id FROM chat_group_members WHERE user_id = ?", {user_id}));
}

}  // namespace morvalen::chat::repo
