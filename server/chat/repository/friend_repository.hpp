#pragma once
// Friendships (one row per side) and friend applications in the store. Functions run on the
// caller's transaction and throw only store errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace morvalen::chat::repo {

using store::Connection;

struct FriendRow {
    std::string friend_id, remark, source, wording;
    std::int64_t add_time = 0;
    std::string custom;
};

// The owner's friends, oldest friendship first.
std::vector<FriendRow> friends_of(Connection& c, const std::string& owner);
std::optional<FriendRow> find_friend(Connection& c, const std::string& owner,
                                     const std::string& friend_id);
bool is_friend(Connection& c, const std::string& owner, const std::string& other);
// Users who have `user_id` among their friends.
std::vector<std::string> befriended_by(Connection& c, const std::string& user_id);
// Adds `other` to the owner's friends unless already there.
void befriend(Connection& c, const std::string& owner, const std::string& other,
              const std::string& remark, const std::string& source, const std::string& wording,
              std::int64_t now);
void unfriend(Connection& c, const std::string& owner, const std::string& other);
void set_friend_remark(Connection& c, const std::string& owner, const std::string& friend_id,
                       const std::string& remark);
void set_friend_custom(Connection& c, const std::string& owner, const std::string& friend_id,
                       const std::string& custom);

struct FriendRequest {
    std::string other;  // the applicant of an incoming request, the target of an outgoing one
    std::string wording, source, remark;
    std::int64_t time = 0;
    bool unread = false;
};
std::optional<FriendRequest> find_request(Connection& c, const std::string& from,
                                          const std::string& to);
// Creates or renews the request (unread again).
void put_request(Connection& c, const std::string& from, const std::string& to,
                 const std::string& wording, const std::string& source, const std::string& remark,
                 std::int64_t now);
// False when there was no such request.
bool delete_request(Connection& c, const std::string& from, const std::string& to);
void delete_requests_between(Connection& c, const std::string& a, const std::string& b);
// Newest first.
std::vector<FriendRequest> requests_to(Connection& c, const std::string& user_id);
std::vector<FriendRequest> requests_from(Connection& c, const std::string& user_id);
void mark_requests_read(Connection& c, const std::string& to);

// Every friendship and request by or about the user (a cancelled account).
void forget_friendships(Connection& c, const std::string& user_id);

}  // namespace morvalen::chat::repo
