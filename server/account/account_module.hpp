#pragma once
// The account service: accounts, sessions, morvalen IDs, verification codes, user signatures, and
// the member API that exposes them. It is the Directory that other modules use.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/account_runtime.hpp"
#include "account/directory.hpp"
#include "app/module.hpp"

namespace morvalen::account {

class AccountService final : public Directory, public app::Module {
  public:
    AccountService();
    ~AccountService() override;

    // Module
    std::string_view name() const override { return "account"; }
    void add_options(CLI::App& cli) override;
    void add_migrations(store::Migrations& migrations) override;
    void start(app::Context& context) override;

    // Directory
    std::optional<IdentityMatch> find_by_chat_user_id(std::string_view user_id) const override;
    std::optional<AccountInfo> find_by_morvalen_id(std::string_view morvalen_id) const override;
    std::optional<AccountInfo> find_by_session_token(std::string_view token) const override;
    std::string ensure_shadow_identity(std::int64_t account_id) override;
    SigCheck verify_user_sig(std::int64_t app_id, std::string_view user_id,
                             std::string_view sig) const override;
    IssuedSig issue_user_sig(std::string_view user_id) const override;
    std::int64_t app_id() const override { return settings_.app_id; }
    bool use_friend_authorisation(store::Connection& c, std::string_view from,
                                  std::string_view to) const override;
    void close_friend_authorisation(store::Connection& c, std::string_view from,
                                    std::string_view to) const override;
    void set_chat_facts(ChatFacts& facts) override;
    void add_login_decorator(LoginDecorator decorator) override;
    void add_deletion_hook(DeletionHook hook) override;
    void add_revocation_hook(RevocationHook hook) override;
    void set_chat_groups(ChatGroups& groups) override;

    // Secrets, mailer and store; `start` calls it, tests may call it without a server.
    void open(const std::filesystem::path& data_dir, store::Store& store);
    AccountRuntime& runtime() { return *runtime_; }

  private:
    AccountSettings settings_;
    std::unique_ptr<AccountRuntime> runtime_;
};

}  // namespace morvalen::account
