#pragma once
// Each user's view of a message stream in the store: pin, notification setting, draft, how far
// they read, what they cleared and, after leaving a group, how far they may still read and why.
// Functions run on the caller's transaction and throw only store errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace morvalen::chat::repo {

using store::Connection;

// Why a group conversation stopped growing for its owner (stored, and shown as the
// conversation's `operationType`). The values are those of the matching group system notices.
namespace left_reason {
inline constexpr std::int64_t none = 0;
inline constexpr std::int64_t removed = 4;
inline constexpr std::int64_t dismissed = 5;
inline constexpr std::int64_t quit = 8;
}  // namespace left_reason

struct ConversationRow {
    std::string owner, conv_id, stream, remind, draft;
    bool pinned = false, deleted = false;
    std::int64_t read_seq = 0, cleared_seq = 0;
    std::optional<std::int64_t> visible_to;  // set once the owner left the group
    std::int64_t left_reason = left_reason::none;
};

// The columns of a conversation row (table alias `c`) as `conversation_at` reads them from column
// `first` on.
extern const char* const kConversationColumns;
ConversationRow conversation_at(const store::Row& row, std::size_t first);
std::optional<ConversationRow> find_conversation(Connection& c, const std::string& owner,
                                                 const std::string& conv_id);
std::optional<std::int64_t> read_seq_of(Connection& c, const std::string& owner,
                                        const std::string& conv_id);
// The conversations in the owner's list (not deleted).
std::vector<std::string> listed_conversations(Connection& c, const std::string& owner);
// Owners who have `conv_id` in their list.
std::vector<std::string> owners_listing(Connection& c, const std::string& conv_id);

// The next three are deferred (`Connection::execute_deferred`): on PostgreSQL they travel with the
// send's next statement instead of costing a round trip each.
// Creates the owner's conversation on a stream, or brings a deleted one back into the list.
void open_conversation(Connection& c, const std::string& owner, const std::string& conv_id,
                       const std::string& stream);
// A new group message brings the group back into the list of members who deleted it.
void relist_for_members(Connection& c, const std::string& stream);
// The owner's conversation on `stream` is read up to `seq` (their own message).
void set_read_by_stream(Connection& c, const std::string& owner, const std::string& stream,
                        std::int64_t seq);
void set_read_seq(Connection& c, const std::string& owner, const std::string& conv_id,
                  std::int64_t seq);
// Raises the read mark to `seq` unless it is already further.
void raise_read_seq(Connection& c, const std::string& owner, const std::string& conv_id,
                    std::int64_t seq);
// Hides everything up to `seq` for the owner and counts it as read.
void clear_history(Connection& c, const std::string& owner, const std::string& conv_id,
                   std::int64_t seq);
// Takes the conversation out of the list, cleared and read up to `seq`, unpinned, no draft.
void delete_conversation(Connection& c, const std::string& owner, const std::string& conv_id,
                         std::int64_t seq);
void set_pinned(Connection& c, const std::string& owner, const std::string& conv_id, bool pinned);
void set_remind(Connection& c, const std::string& owner, const std::string& conv_id,
                const std::string& remind);
// Stores the draft and puts the conversation (back) into the list.
void set_draft(Connection& c, const std::string& owner, const std::string& conv_id,
               const std::string& draft);

// A member (re)joins a group: the conversation starts at the stream's newest message `top`.
void enter_group(Connection& c, const std::string& owner, const std::string& conv_id,
                 const std::string& stream, std::int64_t top);
// A member leaves a group: their conversation stays readable up to `until`.
void leave_group(Connection& c, const std::string& owner, const std::string& conv_id,
                 std::int64_t until, std::int64_t reason);
// The group ends for everyone still in it, at the stream's newest message.
void end_group_for_all(Connection& c, const std::string& conv_id, const std::string& stream,
                       std::int64_t reason);

void delete_conversations_of(Connection& c, const std::string& owner);

}  // namespace morvalen::chat::repo
