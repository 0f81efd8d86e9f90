#pragma once
// Groups, their members and join applications in the store. Functions run on the caller's
// transaction and throw only store errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace morvalen::chat::repo {

using store::Connection;

// Member roles as stored and shown.
namespace role {
inline constexpr const char* owner = "Owner";
inline constexpr const char* admin = "Admin";
inline constexpr const char* member = "Member";
}  // namespace role

struct GroupRow {
    std::string group_id, name, type, avatar, introduction, notification, owner_id, join_option,
        invite_option, custom;
    std::int64_t create_time = 0, max_members = 0;
    bool mute_all = false, dismissed = false;
};

// The columns of a group (table alias `g`) as `group_at` reads them from column `first` on.
extern const char* const kGroupColumns;
GroupRow group_at(const store::Row& row, std::size_t first);
std::optional<GroupRow> find_group(Connection& c, const std::string& group_id);
// The live groups `user_id` belongs to, in the order they joined.
std::vector<std::string> groups_of(Connection& c, const std::string& user_id);

struct NewGroup {
    std::string group_id, name, type, avatar, introduction, notification, owner_id, join_option,
        invite_option, custom;
    std::int64_t create_time = 0;
    std::int64_t max_members = 2000;
};
void insert_group(Connection& c, const NewGroup& g);

// The group profile fields a member may change.
enum class GroupField { name, notification, introduction, avatar, join_option, invite_option };
void set_group_field(Connection& c, const std::string& group_id, GroupField field,
                     const std::string& value);
void set_mute_all(Connection& c, const std::string& group_id, bool mute);
void set_group_custom(Connection& c, const std::string& group_id, const std::string& custom);
void set_group_owner(Connection& c, const std::string& group_id, const std::string& owner_id);
void set_dismissed(Connection& c, const std::string& group_id);

struct Member {
    std::string role, name_card, custom;
    std::int64_t join_time = 0, mute_until = 0;
};
// A member as listed to others, with the profile fields shown beside them.
struct MemberRow {
    std::string user_id, nick, avatar, name_card, role;
    std::int64_t join_time = 0, mute_until = 0;
    std::string custom;
};

std::optional<Member> find_member(Connection& c, const std::string& group_id,
                                  const std::string& user_id);
std::optional<MemberRow> member_row(Connection& c, const std::string& group_id,
                                    const std::string& user_id);
// Owner first, then admins, then members, each in the order they joined.
std::vector<MemberRow> member_page(Connection& c, const std::string& group_id, std::int64_t limit,
                                   std::int64_t offset);
std::vector<std::string> member_ids(Connection& c, const std::string& group_id);
std::vector<std::string> manager_ids(Connection& c, const std::string& group_id);
std::int64_t member_count(Connection& c, const std::string& group_id);
// Who takes over when the owner leaves: the longest-serving admin, else the longest-serving
// member other than `leaving`.
std::optional<std::string> successor(Connection& c, const std::string& group_id,
                                     const std::string& leaving);

// Adds a member unless they already are one.
void insert_member(Connection& c, const std::string& group_id, const std::string& user_id,
                   const std::string& role, std::int64_t now);
void delete_member(Connection& c, const std::string& group_id, const std::string& user_id);
void delete_members(Connection& c, const std::string& group_id);
void set_role(Connection& c, const std::string& group_id, const std::string& user_id,
              const std::string& role);
void set_mute_until(Connection& c, const std::string& group_id, const std::string& user_id,
                    std::int64_t until);
// False when the user is not a member.
bool set_name_card(Connection& c, const std::string& group_id, const std::string& user_id,
                   const std::string& name_card);
void set_member_custom(Connection& c, const std::string& group_id, const std::string& user_id,
                       const std::string& custom);

// Join applications.
inline constexpr std::int64_t kApplicationToJoin = 0;  // the `kind` of a user asking to join
struct Application {
    std::int64_t id = 0;
    std::string group_id;
    std::int64_t kind = kApplicationToJoin;
    std::string applicant, user_id, note;
    std::int64_t time = 0;
};
// Replaces the user's open application to the group.
void put_application(Connection& c, const std::string& group_id, const std::string& applicant,
                     const std::string& note, std::int64_t now);
// Open applications to live groups that `manager` owns or administers, oldest first.
std::vector<Application> open_applications_for(Connection& c, const std::string& manager);
std::optional<Application> open_application(Connection& c, std::int64_t id);
void mark_handled(Connection& c, std::int64_t id);

// What a cancelled account leaves behind: its applications and the memberships it did not own;
// `member_groups` then names every group it is still in (those it owned, live or not).
void forget_applicant(Connection& c, const std::string& user_id);
void delete_memberships_not_owned(Connection& c, const std::string& user_id);
std::vector<std::string> member_groups(Connection& c, const std::string& user_id);

}  // namespace morvalen::chat::repo
