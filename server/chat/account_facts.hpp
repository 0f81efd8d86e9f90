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
    explicit AccountFacts(Service& service) : service_(service) {}

    std::string nickname(store::Connection& c, const std::string& user_id) const override;
    bool share_group(store::Connection& c, const std::string& group_id, const std::string& a,
                     const std::string& b) const override;
    bool accept_application(const std::string& target, const std::string& applicant) override;
    bool refuse_application(const std::string& target, const std::string& applicant) override;

  private:
    // Runs a friend operation as `target`; false when there is no such application.
    bool answer(const std::string& target, const std::string& op, const json& data);

    Service& service_;
};

}  // namespace morvalen::chat
