#pragma once
// What the group flows (groups.cpp, group_numbers.cpp) share: reaching the chat service's groups,
// turning its refusals into the member API's texts, and the group number rules.

#include <string>
#include <string_view>
#include <vector>

#include "account/chat_groups.hpp"
#include "account/member_api/call.hpp"

namespace morvalen::account::member {

inline constexpr std::size_t kMaxGroupIdBytes = 64;
inline constexpr std::size_t kMaxGroupNameBytes = 100;
inline constexpr std::size_t kMaxGroupTextBytes = 1024;
inline constexpr std::size_t kMaxFaceUrlBytes = 2048;
inline constexpr std::size_t kMaxInvitees = 500;

// The chat service's groups; refuses with 503 while the chat service is not running.
ChatGroups& chat_groups(const Call& call);
// Answers a chat refusal with the member API's status and text.
[[noreturn]] void refuse_for(const GroupRefusal& refusal);
// The chat identities of an account (real, then shadow when it has one).
std::vector<std::string> identities(const AccountInfo& account);

// Group numbers: 5 to 11 digits, no leading zero.
bool is_group_no(std::string_view text);
// A fresh number for a new group, not taken by any group before.
std::string new_group_no(store::Connection& c);

}  // namespace morvalen::account::member
