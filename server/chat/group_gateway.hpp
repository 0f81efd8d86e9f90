#pragma once
// The chat service's groups as the account service sees them (account::ChatGroups): private groups
// created, joined and grown on a member's behalf through the chat operations, so that the same
// role, join option and membership rules hold as for a client's own requests.
//
// Thread-safety: as Service; every call runs its own store transactions.

#include "account/chat_groups.hpp"
#include "account/directory.hpp"
#include "chat/service.hpp"

namespace morvalen::chat {

class GroupGateway final : public account::ChatGroups {
  public:
    GroupGateway(Service& service, store::Store& store, const account::Directory& directory)
        : service_(service), store_(store), directory_(directory) {}

    std::string create_private_group(const account::PrivateGroupRequest& request,
                                     const account::OnGroupCreated& on_created) override;
    std::optional<account::GroupFacts> find_group(
        const std::string& group_id, const std::vector<std::string>& viewers) const override;
    std::string join(const std::string& user_id, const std::string& group_id,
                     const std::string& apply_message) override;
    account::InviteOutcome invite(const std::string& inviter, const std::string& group_id,
                                  const std::vector<std::string>& user_ids) override;

  private:
    // Throws a refusal naming the first of `users` who is not a friend of `owner` both ways.
    void require_friends(const std::string& owner, const std::vector<std::string>& users) const;

    Service& service_;
    store::Store& store_;
    const account::Directory& directory_;
};

}  // namespace morvalen::chat
