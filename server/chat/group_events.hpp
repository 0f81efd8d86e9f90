#pragma once
// What the group operations (service_groups.cpp, service_group_members.cpp) share: the tips that
// go into a group's message stream, the system notices to the users a change is about, and
// joining or leaving with the conversation that comes with membership.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat::detail {

// `operationType` of a group tip.
enum GroupTip {
    kTipJoin = 1,
    kTipQuit = 2,
    kTipKicked = 3,
    kTipSetAdmin = 4,
    kTipCancelAdmin = 5,
    kTipProfile = 6,
    kTipMemberProfile = 7,
    kTipOwnerChanged = 8
};
// `operationType` of a group system notice.
enum GroupNotice {
    kNoticeJoinRequest = 1,
    kNoticeJoinAccepted = 2,
    kNoticeJoinRefused = 3,
    kNoticeKickedOut = 4,
    kNoticeDismissed = 5,
    kNoticeCreated = 6,
    kNoticeInvited = 7,
    kNoticeQuit = 8
};

// Stores a group tip as the next message of the group's stream and queues its delivery to the
// members and `also_tell`. Returns the tip's sequence number.
std::int64_t post_tip(Connection& c, const repo::GroupRow& g, const std::string& op_user,
                      GroupTip op_type, const std::vector<std::string>& users, const json& extra,
                      const std::vector<std::string>& also_tell, std::vector<Event>& out);
void queue_notice(Connection& c, const repo::GroupRow& g, const std::string& op_user,
                  GroupNotice op_type, const std::vector<std::string>& to, const std::string& note,
                  std::vector<Event>& out);
// Tells `users` to reload the group.
void queue_changed(const repo::GroupRow& g, const std::vector<std::string>& users,
                   std::vector<Event>& out);

// The nick to show for a user in tips (the user ID when they have none).
std::string nick_of(Connection& c, const std::string& user);

// Adds a member (or brings a former one back); they see the history from now on.
void add_member(Connection& c, const repo::GroupRow& g, const std::string& user,
                const std::string& role);
// Takes a member out; their conversation stays readable up to `until`.
void remove_member(Connection& c, const repo::GroupRow& g, const std::string& user,
                   std::int64_t until, std::int64_t reason);

// Why `adder` may not put `user` into a group: 40006 when there is no such user, 20007 when the
// user has blocked the adder (a group would otherwise carry what the blacklist keeps out).
// Friend-application rules (allowType) do not apply to groups.
std::optional<int> refusal_to_add(Connection& c, const account::Directory* directory,
                                  const std::string& adder, const std::string& user);
// One entry of a `failureList`: the user who was not added and why.
json member_refusal(const std::string& user, int refusal);

}  // namespace morvalen::chat::detail
