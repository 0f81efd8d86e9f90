#pragma once
// What the chat service tells the account service for friend requests (account::ChatFacts):
// nicknames, shared groups, and answering an application on a user's behalf.
//
// Thread-safety: like Service, callable from any worker thread.

#include "account/directory.hpp"
#include "chat/service.hpp"

namespace morvalen::chat {

class AccountFacts final : public account::ChatFacts {
  public:
    AccountFacts(Service& service, store::Store& store, const account::Directory& directory)
        : service_(service), store_(store), directory_(directory) {}

    std::string nickname(store::Connection& c, const std::string& user_id) const override;
    bool share_group(store::Connection& c, const std::string& group_id, const std::string& a,
                     const std::string& b) const override;
    bool accept_application(const std::string& target, const std::string& applicant) override;
    bool refuse_application(const std::string& target, const std::string& applicant) override;
    std::string member_role(store::Connection& c, const std::string& group_id,
                            const std::string& user_id) const override;
    bool friends_both_ways(store::Connection& c, const std::string& a,
                           const std::string& b) const override;
    void relink_friends(const std::string& user_id) override;
    void set_shadow_profile(const std::string& shadow_user_id, const std::string& nick,
                            const std::string& avatar) override;

  private:
    // Runs a friend operation as `target`; false when there is no such application.
    bool answer(const std::string& target, const std::string& op, const json& data);

    Service& service_;
    store::Store& store_;
    const account::Directory& directory_;
};

}  // namespace morvalen::chat
