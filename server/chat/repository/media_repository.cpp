#include "chat/repository/media_repository.hpp"

namespace morvalen::chat::repo {

// The file names are lower-case hex, a dot and letters or digits, so they hold no LIKE wildcards.
// A scan of the payloads: files are released rarely (a revoke, a deletion, a cancelled account),
// and a counter kept beside every payload could drift from what the payloads really hold.
bool media_referenced(Connection& c, const std::string& file_name) {
    const std::string pattern = "%" + file_name + "%";
    if (c.query_one("SELECT 1 FROM chat_messages m WHERE m.revoked = 0 AND m.payload LIKE ? "
                    "AND NOT (m.conv_type = 'C2C' "
                    "AND EXISTS (SELECT 1 FROM chat_hidden h WHERE h.message_id = m.id "
                    "AND h.user_id = m.sender) "
                    "AND EXISTS (SELECT 1 FROM chat_hidden h WHERE h.message_id = m.id "
                    "AND h.user_id = m.target)) LIMIT 1",
                    {pattern})) {
        return true;
    }
    if (c.query_one("SELECT 1 FROM chat_users WHERE avatar LIKE ? LIMIT 1", {pattern}))
        return true;
    return c
        .query_one("SELECT 1 FROM chat_groups WHERE dismissed = 0 AND avatar LIKE ? LIMIT 1",
                   {pattern})
        .has_value();
}

}  // namespace morvalen::chat::repo
