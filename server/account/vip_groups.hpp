#pragma once
// Which private groups are VIP groups: groups whose members act under their shadow identities.
// The account service records a group here in the transaction that creates it; the operator turns
// a group's VIP mode off or on with `morvalen-server vip-mode` (server README).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.hpp"

namespace morvalen::account {

// `vip_status` as login answers carry it: 0 in force, 2 turned off by the operator.
inline constexpr int kVipInForce = 0;
inline constexpr int kVipTurnedOff = 2;

std::vector<store::Migration> vip_group_migrations();

namespace repo {

void insert_vip_group(store::Connection& c, const std::string& group_id, std::int64_t now);
// The group's status, or nothing when it was never a VIP group.
std::optional<int> vip_status(store::Connection& c, const std::string& group_id);
// Changes the status and marks the group for the chat service to move its members over.
void set_vip_status(store::Connection& c, const std::string& group_id, int status);
std::vector<std::pair<std::string, int>> vip_groups_to_sync(store::Connection& c);
void vip_group_synced(store::Connection& c, const std::string& group_id);

}  // namespace repo
}  // namespace morvalen::account
