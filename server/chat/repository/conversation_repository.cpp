/*
 * Reads and changes the rows of chat_conversations, one per owner and conversation ID. Two marks
 * bound what an owner sees of a stream: messages after cleared_seq, up to and including visible_to
 * when that is set. Taking a conversation off the list only sets its deleted flag, so the marks
 * outlive it and still apply when open_conversation, relist_for_members or set_draft lists it
 * again. The updates return nothing, so one that matches no row passes unnoticed.
 */
#include "chat/repository/conversation_repository.hpp"

namespace morvalen::chat::repo {

namespace {

std::vector<std::string> first_column(const std::vector<store::Row>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back(r.text(0));
    return out;
}

}  // namespace

// Order matters: conversation_at reads these by position, and listed_entries repeats them in its
// outer SELECT and counts on there being eleven. A new column has to be added in all three places.
const char* const kConversationColumns =
    "c.owner, c.conv_id, c.stream, c.remind, c.draft, c.pinned, c.deleted, c.read_seq, "
    "c.cleared_seq, c.visible_to, c.left_reason";

ConversationRow conversation_at(const store::Row& row, std::size_t first) {
    ConversationRow r;
    r.owner = row.text(first);
    r.conv_id = row.text(first + 1);
    r.stream = row.text(first + 2);
    r.remind = row.text(first + 3);
    r.draft = row.text(first + 4);
    r.pinned = row.integer(first + 5) != 0;
    r.deleted = row.integer(first + 6) != 0;
    r.read_seq = row.integer(first + 7);
    r.cleared_seq = row.integer(first + 8);
    r.visible_to = row.optional_integer(first + 9);
    r.left_reason = row.integer(first + 10);
    return r;
}

// Also finds conversations taken off the list, so a caller that cares must look at deleted.
std::optional<ConversationRow> find_conversation(Connection& c, const std::string& owner,
                                                 const std::string& conv_id) {
    static const std::string sql = std::string("SELECT ") + kConversationColumns +
                                   " FROM chat_conversations c WHERE c.owner = ? AND c.conv_id = ?";
    auto row = c.query_one(sql, {owner, conv_id});
    if (!row)
        return std::nullopt;
    return conversation_at(*row, 0);
}

// No row gives nullopt, which is distinct from a conversation whose read mark is 0.
std::optional<std::int64_t> read_seq_of(Connection& c, const std::string& owner,
                                        const std::string& conv_id) {
    auto row =
        c.query_one("SELECT read_seq FROM chat_conversations WHERE owner = ? AND conv_id = ?",
                    {owner, conv_id});
    if (!row)
        return std::nullopt;
    return row->integer(0);
}

std::vector<std::string> listed_conversations(Connection& c, const std::string& owner) {
    return first_column(
        c.query("SELECT conv_id FROM chat_conversations WHERE owner = ? AND deleted = 0", {owner}));
}

// Owners who left the group but kept the conversation are included, since visible_to is not looked
// at.
std::vector<std::string> owners_listing(Connection& c, const std::string& conv_id) {
    return first_column(c.query(
        "SELECT owner FROM chat_conversations WHERE conv_id = ? AND deleted = 0", {conv_id}));
}

// On conflict only the flag changes, and only if it was set, so opening a listed conversation
// updates nothing. The marks stay: deleted at 40, the conversation comes back showing messages
// from 41 on.
void open_conversation(Connection& c, const std::string& owner, const std::string& conv_id,
                       const std::string& stream) {
    c.execute_deferred(
        "INSERT INTO chat_conversations(owner, conv_id, stream) VALUES(?, ?, ?) "
        "ON CONFLICT(owner, conv_id) DO UPDATE SET deleted = 0 "
        "WHERE chat_conversations.deleted <> 0",
        {owner, conv_id, stream});
}

// The visible_to test keeps the group off the lists of people who left it, as a new message lies
// beyond what they may read.
void relist_for_members(Connection& c, const std::string& stream) {
    c.execute_deferred(
        "UPDATE chat_conversations SET deleted = 0 WHERE stream = ? AND deleted = 1 "
        "AND visible_to IS NULL",
        {stream});
}

// The mark is assigned without a comparison, so a lower seq would move it back; raise_read_seq is
// the variant that only goes up.
void set_read_by_stream(Connection& c, const std::string& owner, const std::string& stream,
                        std::int64_t seq) {
    c.execute_deferred("UPDATE chat_conversations SET read_seq = ? WHERE owner = ? AND stream = ?",
                       {seq, owner, stream});
}

void set_read_seq(Connection& c, const std::string& owner, const std::string& conv_id,
                  std::int64_t seq) {
    c.execute("UPDATE chat_conversations SET read_seq = ? WHERE owner = ? AND conv_id = ?",
              {seq, owner, conv_id});
}

// seq is bound twice, for the comparison and for the ELSE. A mark of 12 stays 12 for seq 9 and
// becomes 15 for seq 15.
void raise_read_seq(Connection& c, const std::string& owner, const std::string& conv_id,
                    std::int64_t seq) {
    c.execute(
        "UPDATE chat_conversations SET read_seq = CASE WHEN read_seq > ? THEN read_seq ELSE ? END "
        "WHERE owner = ? AND conv_id = ?",
        {seq, seq, owner, conv_id});
}

// cleared_seq is assigned while read_seq can only rise: with seq 20, a read mark of 25 stays and
// one of 5 becomes 20.
void clear_history(Connection& c, const std::string& owner, const std::string& conv_id,
                   std::int64_t seq) {
    c.execute(
        "UPDATE chat_conversations SET cleared_seq = ?, "
        "read_seq = CASE WHEN read_seq > ? THEN read_seq ELSE ? END "
        "WHERE owner = ? AND conv_id = ?",
        {seq, seq, seq, owner, conv_id});
}

// The row keeps its notification setting and visible_to. Both marks are set to seq outright,
// unlike in clear_history, where a further read mark survives.
void delete_conversation(Connection& c, const std::string& owner, const std::string& conv_id,
                         std::int64_t seq) {
    c.execute(
        "UPDATE chat_conversations SET deleted = 1, pinned = 0, draft = '', cleared_seq = ?, "
        "read_seq = ? WHERE owner = ? AND conv_id = ?",
        {seq, seq, owner, conv_id});
}

void set_pinned(Connection& c, const std::string& owner, const std::string& conv_id, bool pinned) {
    c.execute("UPDATE chat_conversations SET pinned = ? WHERE owner = ? AND conv_id = ?",
              {std::int64_t{pinned}, owner, conv_id});
}

void set_remind(Connection& c, const std::string& owner, const std::string& conv_id,
                const std::string& remind) {
    c.execute("UPDATE chat_conversations SET remind = ? WHERE owner = ? AND conv_id = ?",
              {remind, owner, conv_id});
}

void set_draft(Connection& c, const std::string& owner, const std::string& conv_id,
               const std::string& draft) {
    c.execute(
        "UPDATE chat_conversations SET draft = ?, deleted = 0 WHERE owner = ? AND conv_id = ?",
        {draft, owner, conv_id});
}

// With top 120 the member sees messages from 121 on. Rejoining lifts the old end and also hides
// the range seen before, while pin, notification setting and draft stay as they were.
void enter_group(Connection& c, const std::string& owner, const std::string& conv_id,
                 const std::string& stream, std::int64_t top) {
    c.execute(
        "INSERT INTO chat_conversations(owner, conv_id, stream, cleared_seq, read_seq) "
        "VALUES(?, ?, ?, ?, ?) ON CONFLICT(owner, conv_id) DO UPDATE SET deleted = 0, "
        "visible_to = NULL, left_reason = ?, cleared_seq = excluded.cleared_seq, "
        "read_seq = excluded.read_seq",
        {owner, conv_id, stream, top, top, left_reason::none});
}

// The conversation stays in the list, and until is inclusive, as the list queries compare with <=.
void leave_group(Connection& c, const std::string& owner, const std::string& conv_id,
                 std::int64_t until, std::int64_t reason) {
    c.execute(
        "UPDATE chat_conversations SET visible_to = ?, left_reason = ? "
        "WHERE owner = ? AND conv_id = ?",
        {until, reason, owner, conv_id});
}

// Rows that already have an end are skipped, so someone removed at 80 keeps that end and reason
// when the group closes at 200. The stream needs its row in chat_streams, as a NULL from the
// subquery would leave the range open.
void end_group_for_all(Connection& c, const std::string& conv_id, const std::string& stream,
                       std::int64_t reason) {
    c.execute(
        "UPDATE chat_conversations SET left_reason = ?, visible_to = (SELECT last_seq FROM "
        "chat_streams WHERE stream = ?) WHERE conv_id = ? AND visible_to IS NULL",
        {reason, stream, conv_id});
}

// Removes the rows outright, flagged ones included; other owners' conversations on the same
// streams stay.
void delete_conversations_of(Connection& c, const std::string& owner) {
    c.execute("DELETE FROM chat_conversations WHERE owner = ?", {owner});
}

}  // namespace morvalen::chat::repo
