/*
 * Stores chat messages as numbered entries of a stream, along with the mentions, receipts,
 * reactions and per-user deletions attached to them. `insert_message` stores the number it is
 * given, which `next_seq` hands out, while `send_c2c_at_once` checks, numbers and stores a
 * one-to-one message and updates both conversations in one statement. Message reads share one
 * select and one positional reader, so they return the same fields. Revoking or hiding a message
 * leaves its row and number in place, and each query decides whether to skip it.
 */
#include "chat/repository/message_repository.hpp"

namespace morvalen::chat::repo {

using store::Value;

// Eighteen columns that rely on the aliases `m`, `u` and `gm`, so a query using them must join all
// three tables. Their order is fixed by the offsets in `message_at`.
const char* const kMessageColumns =
    "m.id, m.stream, m.seq, m.sender, m.conv_type, m.target, m.type, m.payload, m.cloud, "
    "m.at_users, m.need_receipt, m.time, m.revoked, m.revoker, m.receivers, "
    "COALESCE(u.nick, ''), COALESCE(u.avatar, ''), COALESCE(gm.name_card, '')";

// `first` is the position of the message ID: with three other columns ahead of it, `seq` is read
// from column 5 and the name card from column 20.
MessageRow message_at(const store::Row& r, std::size_t first) {
    MessageRow m;
    m.id = r.text(first);
    m.stream = r.text(first + 1);
    m.seq = r.integer(first + 2);
    m.sender = r.text(first + 3);
    m.conv_type = r.text(first + 4);
    m.target = r.text(first + 5);
    m.type = r.text(first + 6);
    m.payload = r.text(first + 7);
    m.cloud = r.text(first + 8);
    m.at_users = r.text(first + 9);
    m.need_receipt = r.integer(first + 10) != 0;
    m.time = r.integer(first + 11);
    m.revoked = r.integer(first + 12) != 0;
    m.revoker = r.text(first + 13);
    m.receivers = r.integer(first + 14);
    // These three come from the joined tables, not from the message, so they show the sender's
    // present profile. They are empty when the sender has no such row, and the name card also for
    // messages outside groups.
    m.nick = r.text(first + 15);
    m.avatar = r.text(first + 16);
    m.name_card = r.text(first + 17);
    return m;
}

namespace {

// Column list and joins that `read_message` understands; append WHERE/ORDER.
const std::string kMessageSelect =
    std::string("SELECT ") + kMessageColumns +
    " FROM chat_messages m LEFT JOIN chat_users u ON u.user_id = m.sender "
    "LEFT JOIN chat_group_members gm ON m.conv_type = 'GROUP' AND gm.group_id = m.target "
    "AND gm.user_id = m.sender ";

// Leaves out what the viewer (the one bound parameter) deleted for themself.
const char* const kNotHidden =
    " AND m.id NOT IN (SELECT message_id FROM chat_hidden WHERE user_id = ?) ";

// `kMessageSelect` puts the message columns first, hence the offset 0.
MessageRow read_message(const store::Row& r) {
    return message_at(r, 0);
}

std::vector<MessageRow> read_messages(const std::vector<store::Row>& rows) {
    std::vector<MessageRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back(read_message(r));
    return out;
}

// Expects user ID, nick and avatar in that order from each query that passes its rows here.
std::vector<UserBrief> read_briefs(const std::vector<store::Row>& rows) {
    std::vector<UserBrief> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back({r.text(0), r.text(1), r.text(2)});
    return out;
}

// LIKE pattern matching `word` literally anywhere (with ESCAPE '\').
std::string like_pattern(const std::string& word) {
    // The word `5%_a` becomes `%5\%\_a%`, so its own percent sign and underscore match only
    // themselves. The backslash is escaped too, since it is the escape character. An empty word
    // gives `%%`, which matches any text.
    std::string out = "%";
    for (const char ch : word) {
        if (ch == '%' || ch == '_' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "%";
}

}  // namespace

// Finds revoked messages as well, and knows no viewer, so it doesn't leave out what a user has
// hidden.
std::optional<MessageRow> find_message(Connection& c, const std::string& id) {
    auto rows = c.query(std::string(kMessageSelect) + "WHERE m.id = ?", {id});
    if (rows.empty())
        return std::nullopt;
    return read_message(rows.front());
}

std::optional<std::string> message_sender(Connection& c, const std::string& id) {
    auto row = c.query_one("SELECT sender FROM chat_messages WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    return row->text(0);
}

// The first call for a stream inserts 1, and each later one adds 1 and returns the result. Either
// way RETURNING yields a row, which is why it is read without a check. The increment belongs to
// the caller's transaction, so a rollback takes the number back as well.
std::int64_t next_seq(Connection& c, const std::string& stream) {
    return c
        .query_one(
            "INSERT INTO chat_streams(stream, last_seq) VALUES(?, 1) ON CONFLICT(stream) "
            "DO UPDATE SET last_seq = chat_streams.last_seq + 1 RETURNING last_seq",
            {stream})
        ->integer(0);
}

// Reads the counter without moving it; 0 means that the stream has no number yet, as the first is
// 1.
std::int64_t last_seq(Connection& c, const std::string& stream) {
    auto row = c.query_one("SELECT last_seq FROM chat_streams WHERE stream = ?", {stream});
    return row ? row->integer(0) : 0;
}

// `search_text` is stored beside the payload because `search_messages` looks only there. The
// revoked flag and the revoker are left to their column defaults.
void insert_message(Connection& c, const NewMessage& m) {
    c.execute_deferred(
        "INSERT INTO chat_messages(stream, seq, id, sender, conv_type, target, type, payload, "
        "cloud, at_users, need_receipt, time, search_text, receivers) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {m.stream, m.seq, m.id, m.sender, m.conv_type, m.target, m.type, m.payload, m.cloud,
         m.at_users, std::int64_t{m.need_receipt}, m.time, m.search_text, m.receivers});
}

// With a stream at 10 and three sends to it, `sends` is 3 and `last_seq` becomes 13, so the sends
// get 13 - 3 + 1 = 11, then 12 and 13. A new stream starts at 3 and gives 1, 2 and 3. If one user
// sent 11 and 13 and the other 12, their read marks become 13 and 12. The statement is built on
// PostgreSQL arrays and inserts inside WITH, so it does not run on SQLite. Any `seq` already in
// `m` is ignored.
void send_c2c_at_once(Connection& c, const NewMessage& m, const std::string& sender_conv_id,
                      const std::string& peer_conv_id,
                      const std::function<void(const C2cSendOutcome&)>& take) {
    // Over arrays, one element per send, so that the sends of a commit group run as one
    // statement (see `Connection::query_row_deferred`). Every part of a WITH sees the snapshot
    // the statement started with, and no row may be changed twice by one statement: so nothing is
    // written unless every send passes its checks (a refused send among them makes the group run
    // again send by send), two sends with one ID count as refused (neither would see the other),
    // a stream takes its sends' numbers in one step and hands them out in send order, and each
    // conversation row is written once, however many sends touch it from either side: the
    // sender's read mark moves to their newest send, the receiver's stays.
    static constexpr const char* kSql =
        "WITH r AS (SELECT * FROM unnest(?1::text[], ?2::text[], ?3::text[], ?4::text[], "
        "?5::text[], ?6::text[], ?7::text[], ?8::text[], ?9::text[], ?10::bigint[], "
        "?11::bigint[], ?12::text[], ?13::bigint[], ?14::text[], ?15::text[]) WITH ORDINALITY "
        "AS r(id, peer, sender, stream, conv_type, type, payload, cloud, at_users, need_receipt, "
        "time, search_text, receivers, mine, theirs, ord)), "
        "pre AS (SELECT r.ord, (SELECT sender FROM chat_messages WHERE id = r.id) AS taken, "
        "EXISTS(SELECT 1 FROM chat_users WHERE user_id = r.peer) AS known, "
        "EXISTS(SELECT 1 FROM chat_blacklist WHERE owner = r.peer AND blocked = r.sender) "
        "AS blocks FROM r), "
        "go AS (SELECT 1 WHERE NOT EXISTS(SELECT 1 FROM pre WHERE taken IS NOT NULL OR NOT known "
        "OR blocks) AND (SELECT COUNT(DISTINCT id) = COUNT(*) FROM r)), "
        "ranked AS (SELECT r.*, row_number() OVER (PARTITION BY r.stream ORDER BY r.ord) AS nth, "
        "COUNT(*) OVER (PARTITION BY r.stream) AS sends FROM r, go), "
        "s AS (INSERT INTO chat_streams(stream, last_seq) SELECT DISTINCT stream, sends "
        "FROM ranked ON CONFLICT(stream) DO UPDATE "
        "SET last_seq = chat_streams.last_seq + excluded.last_seq RETURNING stream, last_seq), "
        "numbered AS (SELECT k.*, s.last_seq - k.sends + k.nth AS seq "
        "FROM ranked k JOIN s ON s.stream = k.stream), "
        "m AS (INSERT INTO chat_messages(stream, seq, id, sender, conv_type, target, type, "
        "payload, cloud, at_users, need_receipt, time, search_text, receivers) "
        "SELECT stream, seq, id, sender, conv_type, peer, type, payload, cloud, at_users, "
        "need_receipt, time, search_text, receivers FROM numbered), "
        "convs AS (SELECT owner, conv_id, MIN(stream) AS stream, MAX(read) AS read FROM ("
        "SELECT sender AS owner, mine AS conv_id, stream, seq AS read FROM numbered "
        "UNION ALL SELECT peer, theirs, stream, 0 FROM numbered) t GROUP BY owner, conv_id), "
        "c AS (INSERT INTO chat_conversations(owner, conv_id, stream, read_seq) "
        "SELECT owner, conv_id, stream, read FROM convs ON CONFLICT(owner, conv_id) "
        "DO UPDATE SET deleted = 0, "
        "read_seq = GREATEST(chat_conversations.read_seq, excluded.read_seq) "
        "WHERE chat_conversations.deleted <> 0 OR chat_conversations.read_seq < excluded.read_seq) "
        "SELECT pre.taken, pre.known, pre.blocks, n.seq, COALESCE(u.nick, ''), "
        "COALESCE(u.avatar, '') FROM r JOIN pre ON pre.ord = r.ord "
        "LEFT JOIN numbered n ON n.ord = r.ord LEFT JOIN chat_users u ON u.user_id = r.sender "
        "ORDER BY r.ord";
    // The order must match `?1` to `?15`, and each type its array: text, or bigint for the receipt
    // flag, the time and the receivers. The flag is widened to an integer for that reason.
    const Value row[] = {
        m.id,   m.target,      m.sender,    m.stream,       m.conv_type,
        m.type, m.payload,     m.cloud,     m.at_users,     std::int64_t{m.need_receipt},
        m.time, m.search_text, m.receivers, sender_conv_id, peer_conv_id};
    // `take` is copied into the callback because the answer may come after this function has
    // returned.
    c.query_row_deferred(kSql, row, [take](store::Row answer) {
        // `seq` is empty when nothing was written, as the join to `numbered` then finds no row.
        // `taken_by` names the sender of a stored message with the same ID, which lets the caller
        // tell a repeated send from a clash. If two sends of one group share a new ID, `seq` is
        // empty although no check of their own failed.
        take({.taken_by = answer.optional_text(0),
              .peer_known = answer.integer(1) != 0,
              .blocked = answer.integer(2) != 0,
              .seq = answer.optional_integer(3),
              .sender_nick = answer.text(4),
              .sender_avatar = answer.text(5)});
    });
}

// Naming a user twice in one message leaves one row. A mention of the whole group is stored the
// same way, with `kMentionEveryone` as the user ID, and `mentions` reads it back.
void add_mention(Connection& c, const std::string& stream, std::int64_t seq,
                 const std::string& user_id) {
    c.execute_deferred(
        "INSERT INTO chat_mentions(stream, seq, user_id) VALUES(?, ?, ?) ON CONFLICT DO NOTHING",
        {stream, seq, user_id});
}

// The payload is kept; reads return the message with its flag set, while `search_messages` leaves
// it out.
void set_revoked(Connection& c, const std::string& id, const std::string& revoker) {
    c.execute("UPDATE chat_messages SET revoked = 1, revoker = ? WHERE id = ?", {revoker, id});
}

// The sender is part of the condition, so a call for someone else's message changes nothing and
// raises no error.
void set_payload(Connection& c, const std::string& id, const std::string& sender,
                 const std::string& payload) {
    c.execute("UPDATE chat_messages SET payload = ? WHERE id = ? AND sender = ?",
              {payload, id, sender});
}

// The range leaves out `after` and includes `up_to`: 10 and 20 cover 11 to 20. With a limit of 5,
// `oldest_first` gives 11 to 15 and `newest_first` 20 down to 16. Messages the viewer hid are
// dropped before the limit applies, so they don't shorten a page. Revoked ones are returned.
std::vector<MessageRow> messages_between(Connection& c, const std::string& stream,
                                         const std::string& viewer, std::int64_t after,
                                         std::int64_t up_to, Order order, std::int64_t limit) {
    // A sort direction can't be bound as a parameter, so there is one statement for each, built on
    // first use and then kept.
    static const std::string oldest = std::string(kMessageSelect) +
                                      "WHERE m.stream = ? AND m.seq > ? AND m.seq <= ?" +
                                      kNotHidden + "ORDER BY m.seq ASC LIMIT ?";
    static const std::string newest = std::string(kMessageSelect) +
                                      "WHERE m.stream = ? AND m.seq > ? AND m.seq <= ?" +
                                      kNotHidden + "ORDER BY m.seq DESC LIMIT ?";
    // The viewer goes between the range and the limit, because that is where `kNotHidden` puts its
    // placeholder.
    return read_messages(c.query(order == Order::oldest_first ? oldest : newest,
                                 {stream, after, up_to, viewer, limit}));
}

// Uses the same bounds as `messages_between`, but counts by sender alone: revoked messages and
// those the user hid are included.
std::int64_t count_from_others(Connection& c, const std::string& stream, std::int64_t after,
                               std::int64_t up_to, const std::string& user) {
    auto row = c.query_one(
        "SELECT COUNT(*) FROM chat_messages WHERE stream = ? AND seq > ? AND seq <= ? "
        "AND sender <> ?",
        {stream, after, up_to, user});
    return row ? row->integer(0) : 0;
}

// A message may name both the user and everyone, which makes two rows. Grouping by `seq` merges
// them, so such a message 7 comes back once, as 7 with both flags true. Mentions of other users
// are filtered out.
std::vector<Mention> mentions(Connection& c, const std::string& stream, const std::string& user,
                              std::int64_t after, std::int64_t up_to) {
    std::vector<Mention> out;
    for (const auto& r :
         c.query("SELECT seq, MAX(CASE WHEN user_id = ? THEN 1 ELSE 0 END), "
                 "MAX(CASE WHEN user_id = ? THEN 1 ELSE 0 END) FROM chat_mentions "
                 "WHERE stream = ? AND seq > ? AND seq <= ? AND user_id IN (?, ?) "
                 "GROUP BY seq ORDER BY seq",
                 {user, kMentionEveryone, stream, after, up_to, user, kMentionEveryone})) {
        out.push_back({r.integer(0), r.integer(1) != 0, r.integer(2) != 0});
    }
    return out;
}

bool is_hidden(Connection& c, const std::string& user_id, const std::string& message_id) {
    return c
        .query_one("SELECT 1 FROM chat_hidden WHERE user_id = ? AND message_id = ?",
                   {user_id, message_id})
        .has_value();
}

// Affects this user's view only; the message stays for others. Hiding it again does nothing.
void hide(Connection& c, const std::string& user_id, const std::string& message_id) {
    c.execute("INSERT INTO chat_hidden(user_id, message_id) VALUES(?, ?) ON CONFLICT DO NOTHING",
              {user_id, message_id});
}

// True only when a row was added, so a caller can count a reader once however often the receipt is
// sent.
bool add_receipt(Connection& c, const std::string& message_id, const std::string& user_id) {
    return c.execute(
               "INSERT INTO chat_receipts(message_id, user_id) VALUES(?, ?) "
               "ON CONFLICT DO NOTHING",
               {message_id, user_id}) != 0;
}

std::int64_t receipt_count(Connection& c, const std::string& message_id) {
    auto row = c.query_one("SELECT COUNT(*) FROM chat_receipts WHERE message_id = ?", {message_id});
    return row ? row->integer(0) : 0;
}

// The LEFT JOIN keeps a reader without a user row in the list, so the pages add up to
// `receipt_count`.
std::vector<UserBrief> readers(Connection& c, const std::string& message_id, std::int64_t limit,
                               std::int64_t offset) {
    return read_briefs(c.query(
        "SELECT r.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, '') FROM chat_receipts r "
        "LEFT JOIN chat_users u ON u.user_id = r.user_id WHERE r.message_id = ? "
        "ORDER BY r.rowid LIMIT ? OFFSET ?",
        {message_id, limit, offset}));
}

// Starts from the members the group has now, takes away the sender and then those with a receipt.
// Someone who has left is therefore not listed, while someone who joined after the message was
// sent is.
std::vector<UserBrief> non_readers(Connection& c, const std::string& group_id,
                                   const std::string& sender, const std::string& message_id,
                                   std::int64_t limit, std::int64_t offset) {
    return read_briefs(
        c.query("SELECT gm.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, '') "
                "FROM chat_group_members gm LEFT JOIN chat_users u ON u.user_id = gm.user_id "
                "WHERE gm.group_id = ? AND gm.user_id <> ? AND gm.user_id NOT IN "
                "(SELECT user_id FROM chat_receipts WHERE message_id = ?) "
                "ORDER BY gm.join_time, gm.user_id LIMIT ? OFFSET ?",
                {group_id, sender, message_id, limit, offset}));
}

// Gives one entry per reaction and user. Sorting by reaction first puts the users of one reaction
// next to each other, so a caller can group them in a single pass.
std::vector<Reaction> reactions(Connection& c, const std::string& message_id) {
    std::vector<Reaction> out;
    for (const auto& r :
         c.query("SELECT r.reaction_id, r.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, '') "
                 "FROM chat_reactions r LEFT JOIN chat_users u ON u.user_id = r.user_id "
                 "WHERE r.message_id = ? ORDER BY r.reaction_id, r.rowid",
                 {message_id})) {
        out.push_back({r.text(0), r.text(1), r.text(2), r.text(3)});
    }
    return out;
}

// Counts kinds of reaction, not users. If two users gave `x` and one gave `y`, asking about `y`
// yields 2 and true, and asking about `z` yields 2 and false.
ReactionTally reaction_tally(Connection& c, const std::string& message_id,
                             const std::string& reaction_id) {
    auto row = c.query_one(
        "SELECT COUNT(DISTINCT reaction_id), SUM(CASE WHEN reaction_id = ? THEN 1 ELSE 0 END) "
        "FROM chat_reactions WHERE message_id = ?",
        {reaction_id, message_id});
    if (!row)
        return {};
    return {row->integer(0), row->integer(1) > 0};
}

// A repeated reaction by the same user is ignored and keeps its first `created_at`.
void add_reaction(Connection& c, const std::string& message_id, const std::string& reaction_id,
                  const std::string& user_id, std::int64_t now) {
    c.execute(
        "INSERT INTO chat_reactions(message_id, reaction_id, user_id, created_at) "
        "VALUES(?, ?, ?, ?) ON CONFLICT DO NOTHING",
        {message_id, reaction_id, user_id, now});
}

void remove_reaction(Connection& c, const std::string& message_id, const std::string& reaction_id,
                     const std::string& user_id) {
    c.execute("DELETE FROM chat_reactions WHERE message_id = ? AND reaction_id = ? AND user_id = ?",
              {message_id, reaction_id, user_id});
}

std::vector<UserBrief> reaction_users(Connection& c, const std::string& message_id,
                                      const std::string& reaction_id, std::int64_t limit,
                                      std::int64_t offset) {
    return read_briefs(c.query(
        "SELECT r.user_id, COALESCE(u.nick, ''), COALESCE(u.avatar, '') FROM chat_reactions r "
        "LEFT JOIN chat_users u ON u.user_id = r.user_id WHERE r.message_id = ? AND "
        "r.reaction_id = ? ORDER BY r.rowid LIMIT ? OFFSET ?",
        {message_id, reaction_id, limit, offset}));
}

std::vector<MessageRow> search_messages(Connection& c, const std::string& viewer,
                                        const SearchQuery& q, std::int64_t limit,
                                        std::int64_t offset) {
    // The join to the viewer's own conversations limits the search to streams they have one for,
    // and to the part they may see: with `cleared_seq` 5 and `visible_to` 9, messages 6 to 9. A
    // null `visible_to` sets no upper end.
    std::string sql =
        std::string(kMessageSelect) +
        "JOIN chat_conversations c ON c.stream = m.stream AND c.owner = ? "
        "WHERE m.seq > c.cleared_seq AND (c.visible_to IS NULL OR m.seq <= c.visible_to) "
        "AND m.revoked = 0 AND m.type NOT IN ('groupTip', 'groupSystemNotice')" +
        kNotHidden;
    // The viewer is bound twice, for the conversation's owner and for `kNotHidden`. From here on,
    // each condition must add its values in the order its placeholders appear in the text, as they
    // are matched by position.
    std::vector<Value> params{viewer, viewer};
    if (!q.conversation_id.empty()) {
        sql += " AND c.conv_id = ?";
        params.emplace_back(q.conversation_id);
    }
    // An empty list means any type; it has to skip the condition, since PostgreSQL rejects an
    // empty `IN ()`. The values themselves are bound, and only placeholders are added to the text.
    if (!q.types.empty()) {
        sql += " AND m.type IN (";
        for (std::size_t i = 0; i < q.types.size(); ++i) {
            sql += i == 0 ? "?" : ", ?";
            params.emplace_back(q.types[i]);
        }
        sql += ")";
    }
    // The start is left out and the end below is included, so two searches whose ranges meet at
    // one time don't both return a message from that moment.
    if (q.from_time) {
        sql += " AND m.time > ?";
        params.emplace_back(*q.from_time);
    }
    if (q.to_time) {
        sql += " AND m.time <= ?";
        params.emplace_back(*q.to_time);
    }
    // The brackets are needed because OR binds more weakly than AND: without them, a match on the
    // second keyword alone would bypass the viewer, type and time conditions.
    if (!q.keywords.empty()) {
        sql += " AND (";
        for (std::size_t i = 0; i < q.keywords.size(); ++i) {
            if (i > 0)
                sql += q.all_keywords ? " AND " : " OR ";
            // Letter case is ignored, as SQLite's LIKE does; lower() keeps it so on PostgreSQL.
            sql += "lower(m.search_text) LIKE lower(?) ESCAPE '\\'";
            // Escaping happens here, and the ESCAPE clause above must name the same character that
            // `like_pattern` puts in.
            params.emplace_back(like_pattern(q.keywords[i]));
        }
        sql += ")";
    }
    // Results can come from several streams, so time leads; `seq` orders messages of one stream
    // that share a time.
    sql += " ORDER BY m.time DESC, m.seq DESC LIMIT ? OFFSET ?";
    params.emplace_back(limit);
    params.emplace_back(offset);
    // The parameters are passed as a pointer and a count because their number varies with the
    // query, so nothing may be added to `params` after this point.
    return read_messages(c.query(sql, store::Params(params.data(), params.size())));
}

// Removes what the user hid and how they reacted. Their messages, receipts and mentions are not
// touched.
void forget_message_marks(Connection& c, const std::string& user_id) {
    c.execute("DELETE FROM chat_hidden WHERE user_id = ?", {user_id});
    c.execute("DELETE FROM chat_reactions WHERE user_id = ?", {user_id});
}

}  // namespace morvalen::chat::repo
