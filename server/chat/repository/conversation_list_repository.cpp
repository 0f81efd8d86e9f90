/*
 * Assembles an owner's conversation list from a few wide joins, each returning one kind of detail
 * for many conversations at once. The readers that take a ListScope give for_scope a lambda that
 * wraps a WHERE condition in their own SQL, and a callback that turns a row into a result;
 * for_scope picks the condition, binds the values and splits long ID lists. member_groups_listed
 * stands apart and starts from group memberships. Rows are read by column position, so a SELECT
 * list and its indexes must change together.
 */
#include "chat/repository/conversation_list_repository.hpp"

#include <algorithm>

namespace morvalen::chat::repo {

using store::Value;

namespace {

// Conversations named in one IN list: far below either engine's limit on a statement's values. A
// shorter list is padded with NULL (which matches nothing), so that every list has the same
// statement text, prepared once per connection.
constexpr std::size_t kInListChunk = 500;

// The end of the range an owner may read when nothing ends it (a conversation they did not leave).
constexpr const char* kTop = "COALESCE(c.visible_to, 9223372036854775807)";
// The owner's read mark, counting what they cleared as read.
constexpr const char* kSeen =
    "CASE WHEN c.read_seq > c.cleared_seq THEN c.read_seq ELSE c.cleared_seq END";

// Built on the first call and shared afterwards: one placeholder before the loop and 499 from it
// make the 500 that append_chunk fills.
const std::string& in_list() {
    static const std::string list = [] {
        std::string out = "(?";
        for (std::size_t i = 1; i < kInListChunk; ++i)
            out += ", ?";
        return out + ")";
    }();
    return list;
}

// Appends the values of `ids` from `start` on, at most one list's worth, padded to a whole list.
void append_chunk(std::vector<Value>& params, const std::vector<std::string>& ids,
                  std::size_t start) {
    // With 1200 IDs and start 1000, end is 1200: 200 IDs are copied and 300 NULLs follow. start
    // must not lie beyond the end of ids, or the range would run backwards.
    const auto end = std::min(ids.size(), start + kInListChunk);
    params.insert(params.end(), ids.begin() + static_cast<std::ptrdiff_t>(start),
                  ids.begin() + static_cast<std::ptrdiff_t>(end));
    params.resize(params.size() + (kInListChunk - (end - start)), nullptr);
}

// Runs `sql_with_scope(condition)` once for every owner's list, or once per chunk of the named
// conversations, with the scope's values bound after `leading` ones; hands each row to `take`.
template <class SqlWithScope, class Take>
void for_scope(Connection& c, const ListScope& scope, const std::vector<Value>& leading,
               SqlWithScope sql_with_scope, Take take) {
    // Values are bound in the order their placeholders stand in the text: leading ones, owner,
    // IDs. A statement must therefore keep its own placeholders before the condition and have none
    // after it.
    const auto run = [&](const std::string& condition, std::vector<Value> params) {
        for (const auto& r :
             c.query(sql_with_scope(condition), store::Params(params.data(), params.size())))
            take(r);
    };
    std::vector<Value> params = leading;
    params.emplace_back(scope.owner);
    // No list means every listed conversation in one statement; an empty list runs no statement
    // and yields nothing.
    if (!scope.conv_ids) {
        run("c.owner = ? AND c.deleted = 0", std::move(params));
        return;
    }
    const auto& ids = *scope.conv_ids;
    for (std::size_t start = 0; start < ids.size(); start += kInListChunk) {
        auto chunk = params;
        append_chunk(chunk, ids, start);
        run("c.owner = ? AND c.deleted = 0 AND c.conv_id IN " + in_list(), std::move(chunk));
    }
}

}  // namespace

// unread and newest cover different ranges. With cleared_seq 10, read_seq 14 and no visible_to,
// unread counts messages from 15 on by other senders, while newest is the highest number from 11
// on that the owner has not hidden. The message is a LEFT JOIN so that an entry with nothing
// visible still appears. Sorting holds within one statement; several chunks follow one another in
// chunk order.
std::vector<ListedEntry> listed_entries(Connection& c, const ListScope& scope) {
    // The newest visible sequence number of each entry is found first and kept (MATERIALIZED):
    // joined as an expression, an engine may evaluate it once per message of the stream.
    const auto sql = [](const std::string& condition) {
        return std::string("WITH e AS MATERIALIZED (SELECT ") + kConversationColumns +
               ", COALESCE((SELECT s.last_seq FROM chat_streams s WHERE s.stream = c.stream), 0) "
               "AS stream_last, "
               "(SELECT COUNT(*) FROM chat_messages x WHERE x.stream = c.stream AND x.seq > " +
               kSeen + " AND x.seq <= " + kTop +
               " AND x.sender <> c.owner) AS unread, "
               "(SELECT y.seq FROM chat_messages y WHERE y.stream = c.stream "
               "AND y.seq > c.cleared_seq AND y.seq <= " +
               kTop +
               " AND y.id NOT IN (SELECT h.message_id FROM chat_hidden h "
               "WHERE h.user_id = c.owner) ORDER BY y.seq DESC LIMIT 1) AS newest "
               "FROM chat_conversations c WHERE " +
               condition +
               ") SELECT e.owner, e.conv_id, e.stream, e.remind, e.draft, e.pinned, e.deleted, "
               "e.read_seq, e.cleared_seq, e.visible_to, e.left_reason, e.stream_last, e.unread, " +
               kMessageColumns +
               " FROM e LEFT JOIN chat_messages m ON m.stream = e.stream AND m.seq = e.newest "
               "LEFT JOIN chat_users u ON u.user_id = m.sender "
               "LEFT JOIN chat_group_members gm ON m.conv_type = 'GROUP' "
               "AND gm.group_id = m.target AND gm.user_id = m.sender ORDER BY e.conv_id";
    };
    // The outer SELECT spells out the eleven conversation columns, 0 to 10, in the order
    // conversation_at reads them; one more column there shifts the three indexes after kEntry.
    constexpr std::size_t kEntry = 0, kStreamLast = 11, kUnread = 12, kMessage = 13;
    std::vector<ListedEntry> out;
    for_scope(c, scope, {}, sql, [&](const store::Row& r) {
        ListedEntry e;
        e.row = conversation_at(r, kEntry);
        e.stream_last_seq = r.integer(kStreamLast);
        e.unread = r.integer(kUnread);
        if (!r.is_null(kMessage))
            e.newest = message_at(r, kMessage);
        out.push_back(std::move(e));
    });
    return out;
}

// A message that mentions both the owner and everyone has two rows in chat_mentions, which the
// grouping folds into one: (7, owner) and (7, everyone) become {7, true, true}. A conversation
// without unread mentions has no key in the map.
std::map<std::string, std::vector<Mention>> unread_mentions(Connection& c, const ListScope& scope) {
    const auto sql = [](const std::string& condition) {
        return std::string(
                   "SELECT c.conv_id, mn.seq, MAX(CASE WHEN mn.user_id = c.owner THEN 1 ELSE 0 "
                   "END), MAX(CASE WHEN mn.user_id = ? THEN 1 ELSE 0 END) "
                   "FROM chat_conversations c JOIN chat_mentions mn ON mn.stream = c.stream "
                   "AND mn.user_id IN (c.owner, ?) AND mn.seq > ") +
               kSeen + " AND mn.seq <= " + kTop + " WHERE " + condition +
               " AND substr(c.conv_id, 1, 5) = 'GROUP' "
               "GROUP BY c.owner, c.conv_id, mn.seq ORDER BY c.conv_id, mn.seq";
    };
    std::map<std::string, std::vector<Mention>> out;
    // kMentionEveryone is bound twice, for the second MAX and for the join's IN list, both ahead
    // of the owner in the condition.
    for_scope(c, scope, {kMentionEveryone, kMentionEveryone}, sql, [&](const store::Row& r) {
        out[r.text(0)].push_back({r.integer(1), r.integer(2) != 0, r.integer(3) != 0});
    });
    return out;
}

// The peer's ID is what follows the three-character prefix: C2Cbob gives bob, as substr counts
// from 1. Both joins are LEFT joins, so a peer without a user row or friendship still gets an
// entry.
std::map<std::string, ListedPeer> listed_peers(Connection& c, const ListScope& scope) {
    const auto sql = [](const std::string& condition) {
        return std::string("SELECT c.conv_id, ") + kUserColumns +
               ", COALESCE(f.remark, '') FROM chat_conversations c "
               "LEFT JOIN chat_users u ON u.user_id = substr(c.conv_id, 4) "
               "LEFT JOIN chat_friends f ON f.owner = c.owner AND f.friend_id = substr(c.conv_id, "
               "4) WHERE " +
               condition + " AND substr(c.conv_id, 1, 3) = 'C2C'";
    };
    std::map<std::string, ListedPeer> out;
    for_scope(c, scope, {}, sql, [&](const store::Row& r) {
        ListedPeer p;
        if (!r.is_null(1))
            p.profile = user_at(r, 1);
        p.remark = r.text(9);
        out.emplace(r.text(0), std::move(p));
    });
    return out;
}

// Unlike the peer's profile, the group is an inner join: a conversation whose group row is gone
// yields no entry. A dismissed group that still has its row is included.
std::map<std::string, ListedGroup> listed_groups(Connection& c, const ListScope& scope) {
    const auto sql = [](const std::string& condition) {
        return std::string("SELECT c.conv_id, ") + kGroupColumns +
               ", gm.user_id, gm.role, gm.name_card, gm.custom, gm.join_time, gm.mute_until, "
               "(SELECT COUNT(*) FROM chat_group_members k WHERE k.group_id = g.group_id) "
               "FROM chat_conversations c JOIN chat_groups g ON g.group_id = substr(c.conv_id, 6) "
               "LEFT JOIN chat_group_members gm ON gm.group_id = g.group_id "
               "AND gm.user_id = c.owner WHERE " +
               condition + " AND substr(c.conv_id, 1, 5) = 'GROUP'";
    };
    std::map<std::string, ListedGroup> out;
    for_scope(c, scope, {}, sql, [&](const store::Row& r) {
        ListedGroup g;
        g.group = group_at(r, 1);
        // Column 15 is gm.user_id, selected only to tell whether the owner is a member; if not,
        // self stays empty while the group and its count are still filled.
        if (!r.is_null(15))
            g.self = Member{r.text(16), r.text(17), r.text(18), r.integer(19), r.integer(20)};
        g.member_count = r.integer(21);
        out.emplace(r.text(0), std::move(g));
    });
    return out;
}

// Starting from memberships also finds groups whose conversation is absent or off the list; the
// conversation is joined only for remind, whatever its deleted flag.
std::map<std::string, MemberGroup> member_groups_listed(Connection& c, const std::string& user_id) {
    static const std::string sql =
        std::string("SELECT ") + kGroupColumns +
        ", gm.role, gm.name_card, gm.custom, gm.join_time, gm.mute_until, "
        "(SELECT COUNT(*) FROM chat_group_members k WHERE k.group_id = g.group_id), c.remind "
        "FROM chat_group_members gm JOIN chat_groups g ON g.group_id = gm.group_id "
        "LEFT JOIN chat_conversations c ON c.owner = gm.user_id "
        "AND c.conv_id = 'GROUP' || g.group_id WHERE gm.user_id = ? AND g.dismissed = 0";
    std::map<std::string, MemberGroup> out;
    for (const auto& r : c.query(sql, {user_id})) {
        MemberGroup m;
        m.listed.group = group_at(r, 0);
        // No NULL check is needed, since the membership is what the row was found by. Indexes
        // after the group columns are two lower than in listed_groups: no conversation ID precedes
        // them and gm.user_id is not selected.
        m.listed.self = Member{r.text(14), r.text(15), r.text(16), r.integer(17), r.integer(18)};
        m.listed.member_count = r.integer(19);
        m.remind = r.optional_text(20);
        out.emplace(m.listed.group.group_id, std::move(m));
    }
    return out;
}

}  // namespace morvalen::chat::repo
