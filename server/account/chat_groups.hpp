#pragma once
// What the account service asks of the chat service's groups, in-process: private groups are
// created, joined and grown through the account service, which keeps their group numbers. The chat
// module hands its implementation to the Directory at start (`Directory::set_chat_groups`).
//
// Thread-safety: every call may come from any worker thread; calls must not be made from inside a
// store transaction (they open their own).

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvalen::store {
class Connection;
}

namespace morvalen::account {

// A chat refusal: the chat protocol's code (PROTOCOL.md), its English message, and the user it
// is about when it is about one (an invitee who is not a friend).
class GroupRefusal : public std::runtime_error {
  public:
    GroupRefusal(int code, const std::string& message, std::string user_id = {})
        : std::runtime_error(message), code_(code), user_id_(std::move(user_id)) {}
    int code() const { return code_; }
    const std::string& user_id() const { return user_id_; }

  private:
    int code_;
    std::string user_id_;
};

struct PrivateGroupRequest {
    std::string owner_user_id;
    std::string name;
    std::string introduction;
    std::string notification;
    std::string face_url;
    std::int64_t max_member_count = 0;
    // Each must be a friend of the owner both ways; otherwise nothing is created and
    // `GroupRefusal` names the first one that is not.
    std::vector<std::string> member_user_ids;
    // A VIP group: the owner and the members enter as their shadows (issued as needed).
    bool vip = false;
};

// Runs inside the transaction that creates the chat group, with its new ID: what the account
// service keeps about the group commits with it or not at all.
using OnGroupCreated = std::function<void(store::Connection&, const std::string& group_id)>;

struct GroupFacts {
    std::string group_id;
    std::string name;
    std::string type;  // "Work", "Public", ...
    std::string owner_id;
    std::string join_option;
    bool dismissed = false;
    // The strongest role ("Owner", "Admin", "Member") of the asked identities; empty when none
    // of them is a member.
    std::string viewer_role;
};

struct InviteOutcome {
    std::vector<std::string> added;
    std::vector<std::string> failed;
    std::vector<std::string> existed;
};

class ChatGroups {
  public:
    virtual ~ChatGroups() = default;

    // Creates a private group ("Public" type) owned by `owner_user_id`; returns its group ID.
    // Throws GroupRefusal.
    virtual std::string create_private_group(const PrivateGroupRequest& request,
                                             const OnGroupCreated& on_created) = 0;
    // The group (also a dismissed one), seen by any of `viewers`; nothing when it never existed.
    virtual std::optional<GroupFacts> find_group(const std::string& group_id,
                                                 const std::vector<std::string>& viewers) const = 0;
    // The chat join of `user_id` by the group's join option; returns the chat status
    // ("JoinedSuccess" or "WaitAdminApproval"). Throws GroupRefusal.
    virtual std::string join(const std::string& user_id, const std::string& group_id,
                             const std::string& apply_message) = 0;
    // Invites by the group type's rules for the inviter; each invitee must be the inviter's friend
    // both ways. Throws GroupRefusal.
    virtual InviteOutcome invite(const std::string& inviter, const std::string& group_id,
                                 const std::vector<std::string>& user_ids) = 0;
};

}  // namespace morvalen::account
