#pragma once
// Group numbers in the store: the number of each private group the account service created, who
// created it, and the changes of each number counted per calendar month. A table set of its own
// ("account_groups"), so that it grows apart from the accounts' schema. Functions take the
// caller's transaction and throw only store errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace morvalen::account {

std::vector<store::Migration> group_number_migrations();

namespace repo {

struct GroupNumber {
    std::string group_id;
    std::string group_no;
    std::int64_t creator_account_id = 0;  // 0 once the creator's account is gone
    std::int64_t created_at = 0;
};

std::optional<GroupNumber> number_of_group(store::Connection& c, std::string_view group_id);
std::optional<GroupNumber> group_by_number(store::Connection& c, std::string_view group_no);
// Numbers are never reused: a number once given to a group stays taken, also after the group has
// changed away from it, so that an old number never leads to another group. Only `except_group`
// may take its own old numbers back.
bool group_number_taken(store::Connection& c, std::string_view group_no,
                        std::string_view except_group = {});
void insert_group_number(store::Connection& c, std::string_view group_id, std::string_view group_no,
                         std::int64_t creator_account_id, std::int64_t now);
// The groups `account_id` created, the newest first.
std::vector<GroupNumber> groups_created_by(store::Connection& c, std::int64_t account_id);

std::int64_t group_number_changes_in_month(store::Connection& c, std::string_view group_id,
                                           std::string_view month);
void change_group_number(store::Connection& c, std::string_view group_id, std::string_view old_no,
                         std::string_view new_no, std::int64_t account_id, std::string_view month,
                         std::int64_t now);

}  // namespace repo
}  // namespace morvalen::account
