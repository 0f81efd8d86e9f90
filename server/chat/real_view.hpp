#pragma once
// What a real identity sees of the VIP groups its account's shadow belongs to. A member signs in
// as the real identity and must find its VIP groups there to enter them, so the real identity reads
// them exactly as its shadow does: the group's profile, the conversation entry (last message,
// unread count) and the members with the shadow's role. Nothing else: it sends, joins and manages
// only as the shadow (or mapped to it by the rules of each operation), and everything it reads is
// the shadow's view, so no member's real ID appears that the shadow would not see. The link
// between the two identities is told to the account's own real identity and to nobody else.

#include <optional>
#include <string>
#include <vector>

#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat::detail {

// The member whose read rights `caller` has in the group: the caller itself when a member; the
// caller's shadow when the caller is an account's real identity, the group is a VIP group in
// force and the shadow is a member of it; else none.
std::optional<std::string> reading_member(Connection& c, const account::Directory* directory,
                                          const std::string& group_id, const std::string& caller);

// The shadow of the account whose real identity is `caller`, and the VIP groups in force that
// the shadow belongs to; empty for a shadow caller or an account without a shadow.
struct ShadowGroups {
    std::string shadow;
    std::vector<std::string> group_ids;
};
ShadowGroups shadow_vip_groups(Connection& c, const account::Directory* directory,
                               const std::string& caller);

// The conversation entry as its owner sees it (service_conversations.cpp).
json conversation_json(Connection& c, const repo::ConversationRow& row);

// The events that keep the real sessions of `shadows` up to date after a change in the VIP group
// (a message, a tip, a read mark, a membership change): for each shadow whose real identity is
// online, its conversation entry as the shadow sees it now, or its removal when the shadow is no
// longer a member; with `group_changed`, also the notice to reload the group. Nothing for a group
// that is not a VIP group in force.
void queue_real_views(Connection& c, const account::Directory* directory, const Hub& hub,
                      const std::string& group_id, const std::vector<std::string>& shadows,
                      bool group_changed, std::vector<Event>& out);

// The same for every VIP group that the events of one transaction touch: messages, revocations
// and reloads of a group reach the real sessions of the shadows they were sent to.
void add_real_views(Connection& c, const account::Directory* directory, const Hub& hub,
                    std::vector<Event>& events);

}  // namespace morvalen::chat::detail
