#pragma once
// Messages and what hangs on them in the store: the per-conversation sequence counters
// ("streams"), mentions, messages hidden by one user, group read receipts and reactions.
// Functions run on the caller's transaction and throw only store errors.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat/repository/user_repository.hpp"
#include "store/store.hpp"

namespace morvalen::chat::repo {

// A stored message with what its readers see of the sender (nick and avatar of the profile, name
// card in a group).
struct MessageRow {
    std::string id, stream, sender, conv_type, target, type, payload, cloud, at_users, revoker;
    std::int64_t seq = 0, time = 0, receivers = 0;
    bool need_receipt = false, revoked = false;
    std::string nick, avatar, name_card;
};

// The columns of a message as `message_at` reads them from column `first` on: of `m`
// (chat_messages), `u` (the sender's chat_users row) and `gm` (the sender's chat_group_members row
// in a group), the last two joined with LEFT JOIN.
extern const char* const kMessageColumns;
MessageRow message_at(const store::Row& r, std::size_t first);

std::optional<MessageRow> find_message(Connection& c, const std::string& id);
// Who sent the message with this ID, if one is stored (retries and ID clashes).
std::optional<std::string> message_sender(Connection& c, const std::string& id);

// Takes the next sequence number of a stream (1 for a new stream).
std::int64_t next_seq(Connection& c, const std::string& stream);
// The newest sequence number of a stream; 0 when nothing was sent.
std::int64_t last_seq(Connection& c, const std::string& stream);

struct NewMessage {
    std::string stream;
    std::int64_t seq = 0;
    std::string id, sender, conv_type, target, type, payload, cloud;
    std::string at_users = "[]";
    bool need_receipt = false;
    std::int64_t time = 0;
    std::string search_text;
    std::int64_t receivers = 0;  // group members other than the sender, for read receipts
};
// Both deferred (`Connection::execute_deferred`): the writer sends them with the next statement.
// The message ID is unique, so a caller checks it first (`message_sender`) rather than catching
// here.
void insert_message(Connection& c, const NewMessage& m);
// A one-to-one send on PostgreSQL in one statement (data-modifying CTEs), where checking and
// storing it statement by statement costs a round trip each: it reads who holds the message ID,
// whether the peer is known and blocks the sender, and only when none of that stands in the way
// takes the stream's next sequence number, stores the message, opens both conversations and moves
// the sender's read mark. While the writer lets results wait, the sends of a commit group run as
// one statement, which stores all of them or, when any one is refused, none. `seq` is set exactly
// when the message was stored; otherwise nothing was written and the caller decides from the rest
// (a send that passed its own checks may still have waited on another one). The sender's nick and
// avatar come with it ("" when the sender has no profile yet).
struct C2cSendOutcome {
    std::optional<std::string> taken_by;  // the sender of a stored message with this ID
    bool peer_known = false;
    bool blocked = false;
    std::optional<std::int64_t> seq;
    std::string sender_nick, sender_avatar;
};
// `take` gets the outcome, at once or, while the writer lets results wait, once the statement
// has run (see `Connection::query_row_deferred`).
void send_c2c_at_once(Connection& c, const NewMessage& m, const std::string& sender_conv_id,
                      const std::string& peer_conv_id,
                      const std::function<void(const C2cSendOutcome&)>& take);
void add_mention(Connection& c, const std::string& stream, std::int64_t seq,
                 const std::string& user_id);
void set_revoked(Connection& c, const std::string& id, const std::string& revoker);
void set_payload(Connection& c, const std::string& id, const std::string& sender,
                 const std::string& payload);

enum class Order { oldest_first, newest_first };
// Messages of `stream` with after < seq <= up_to that `viewer` has not deleted for themself, at
// most `limit`, starting from the oldest or the newest end.
std::vector<MessageRow> messages_between(Connection& c, const std::string& stream,
                                         const std::string& viewer, std::int64_t after,
                                         std::int64_t up_to, Order order, std::int64_t limit);
// How many messages with after < seq <= up_to others than `user` sent.
std::int64_t count_from_others(Connection& c, const std::string& stream, std::int64_t after,
                               std::int64_t up_to, const std::string& user);

// Mentions of `user` (or of everyone) in a range, per message.
struct Mention {
    std::int64_t seq = 0;
    bool of_user = false, of_everyone = false;
};
inline constexpr const char* kMentionEveryone = "@ALL";
std::vector<Mention> mentions(Connection& c, const std::string& stream, const std::string& user,
                              std::int64_t after, std::int64_t up_to);

// Messages deleted for one user only.
bool is_hidden(Connection& c, const std::string& user_id, const std::string& message_id);
void hide(Connection& c, const std::string& user_id, const std::string& message_id);

// Group read receipts. `add_receipt` is false when the user had already read the message.
bool add_receipt(Connection& c, const std::string& message_id, const std::string& user_id);
std::int64_t receipt_count(Connection& c, const std::string& message_id);
// Readers in the order they read; members who have not read, in the order they joined.
std::vector<UserBrief> readers(Connection& c, const std::string& message_id, std::int64_t limit,
                               std::int64_t offset);
std::vector<UserBrief> non_readers(Connection& c, const std::string& group_id,
                                   const std::string& sender, const std::string& message_id,
                                   std::int64_t limit, std::int64_t offset);

struct Reaction {
    std::string reaction_id, user_id, nick, avatar;
};
// Every reaction of a message, grouped by reaction ID, each group in the order users reacted.
std::vector<Reaction> reactions(Connection& c, const std::string& message_id);
struct ReactionTally {
    std::int64_t distinct = 0;  // different reaction IDs on the message
    bool has_reaction = false;  // `reaction_id` among them
};
ReactionTally reaction_tally(Connection& c, const std::string& message_id,
                             const std::string& reaction_id);
void add_reaction(Connection& c, const std::string& message_id, const std::string& reaction_id,
                  const std::string& user_id, std::int64_t now);
void remove_reaction(Connection& c, const std::string& message_id, const std::string& reaction_id,
                     const std::string& user_id);
std::vector<UserBrief> reaction_users(Connection& c, const std::string& message_id,
                                      const std::string& reaction_id, std::int64_t limit,
                                      std::int64_t offset);

// Search over the messages a user may see (inside each conversation's visible range, not revoked,
// not deleted for them, no group tips or notices), newest first.
struct SearchQuery {
    std::vector<std::string> keywords;  // matched literally anywhere in the searchable text
    bool all_keywords = true;           // false: any keyword
    std::vector<std::string> types;     // empty: every type
    std::string conversation_id;        // empty: every conversation
    std::optional<std::int64_t> from_time = std::nullopt;  // exclusive
    std::optional<std::int64_t> to_time = std::nullopt;    // inclusive
};
std::vector<MessageRow> search_messages(Connection& c, const std::string& viewer,
                                        const SearchQuery& q, std::int64_t limit,
                                        std::int64_t offset);

// A cancelled account's own marks on messages (hidden ones, reactions).
void forget_message_marks(Connection& c, const std::string& user_id);

}  // namespace morvalen::chat::repo
