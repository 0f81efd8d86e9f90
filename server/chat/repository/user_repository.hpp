#pragma once
// Chat profiles and blacklists in the store. Like every chat repository: plain functions on the
// caller's transaction, so an operation composes several into one atomic step; they throw only
// store errors, and "not found" is an empty optional.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace morvalen::chat::repo {

using store::Connection;

struct UserRow {
    std::string user_id, nick, avatar, self_signature, gender;
    std::int64_t birthday = 0;
    std::string allow_type, custom;
};

// The few profile fields shown beside a user in lists (readers, reactions).
struct UserBrief {
    std::string user_id, nick, avatar;
};

bool user_exists(Connection& c, const std::string& user_id);
// Creates the chat profile when there is none; an existing one stays as it is.
void insert_user(Connection& c, const std::string& user_id, std::int64_t now,
                 const std::string& nick = "");
// The columns of a profile (table alias `u`) as `user_at` reads them from column `first` on.
extern const char* const kUserColumns;
UserRow user_at(const store::Row& row, std::size_t first);
std::optional<UserRow> find_user(Connection& c, const std::string& user_id);
std::optional<std::string> allow_type_of(Connection& c, const std::string& user_id);

// The fields a user changes about themself; unset ones stay.
struct ProfileChanges {
    std::optional<std::string> nick, avatar, self_signature, gender;
    std::optional<std::int64_t> birthday;
    std::optional<std::string> allow_type, custom;
};
void update_user(Connection& c, const std::string& user_id, const ProfileChanges& changes);
void delete_user(Connection& c, const std::string& user_id);

// The users `owner` blocked, oldest first.
std::vector<std::string> blacklist_of(Connection& c, const std::string& owner);
void add_to_blacklist(Connection& c, const std::string& owner, const std::string& blocked,
                      std::int64_t now);
void remove_from_blacklist(Connection& c, const std::string& owner, const std::string& blocked);
bool is_blacklisted_by(Connection& c, const std::string& owner, const std::string& who);
// Whether `user_id` has a chat profile and whether they blocked `who`, in one statement (a send
// asks both, and each statement is a round trip on PostgreSQL).
struct Standing {
    bool exists = false;
    bool blocks = false;
};
Standing standing_towards(Connection& c, const std::string& user_id, const std::string& who);
// Every blacklist entry by or about the user.
void forget_blacklists(Connection& c, const std::string& user_id);

}  // namespace morvalen::chat::repo
