/*
 * Declares one object that is both a module with a lifecycle and the directory that other modules
 * query. The operator's command is kept in its own fields, while the working state sits in an
 * AccountRuntime, which needs a data directory and a store and so belongs to the time from open
 * onwards. Directory calls come in two kinds: those handed a connection take part in the caller's
 * transaction, the others get only their arguments.
 */
#pragma once
// The account service: accounts, sessions, morvalen IDs, verification codes, user signatures, and
// the member API that exposes them. It is the Directory that other modules use.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CLI {
// A forward declaration is enough, since this header uses CLI::App only through a reference and a
// pointer.
class App;
}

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
    std::optional<int> run_command(const app::Config& config, store::Store& store) override;
    void start(app::Context& context) override;

    // Directory
    std::optional<IdentityMatch> find_by_chat_user_id(std::string_view user_id) const override;
    std::optional<AccountInfo> find_by_morvalen_id(std::string_view morvalen_id) const override;
    std::optional<AccountInfo> find_by_session_token(std::string_view token) const override;
    std::string ensure_shadow_identity(std::int64_t account_id) override;
    // Works on the caller's connection, so it can see what that transaction has written but not
    // yet committed.
    std::optional<IdentityMatch> identity_in(store::Connection& c,
                                             std::string_view user_id) const override;
    std::string shadow_for(store::Connection& c, std::string_view user_id) const override;
    std::optional<int> vip_status(store::Connection& c, const std::string& group_id) const override;
    std::vector<std::pair<std::string, int>> vip_groups_to_sync(
        store::Connection& c) const override;
    // const covers the service object alone: a const member can still write to the database
    // through the connection it is given.
    void vip_group_synced(store::Connection& c, const std::string& group_id) const override;
    SigCheck verify_user_sig(std::int64_t app_id, std::string_view user_id,
                             std::string_view sig) const override;
    IssuedSig issue_user_sig(std::string_view user_id) const override;
    // Answered from the settings, so it does not depend on runtime_ being set.
    std::int64_t app_id() const override { return settings_.app_id; }
    bool use_friend_authorisation(store::Connection& c, std::string_view from,
                                  std::string_view to) const override;
    void close_friend_authorisation(store::Connection& c, std::string_view from,
                                    std::string_view to) const override;
    void set_chat_facts(ChatFacts& facts) override;
    void add_login_decorator(LoginDecorator decorator) override;
    void add_deletion_hook(DeletionHook hook) override;
    void add_revocation_hook(RevocationHook hook) override;
    void add_shadow_hook(ShadowHook hook) override;
    void set_chat_groups(ChatGroups& groups) override;

    // Secrets, mailer and store; `start` calls it, tests may call it without a server.
    void open(const std::filesystem::path& data_dir, store::Store& store);
    // Dereferences the pointer without a check, so open must have run first.
    AccountRuntime& runtime() { return *runtime_; }

  private:
    AccountSettings settings_;
    // `vip-mode --group ID on|off`, the operator's switch of one group's VIP mode.
    struct VipModeCommand {
        CLI::App* command = nullptr;
        std::string group_id;
        std::string mode;
    } vip_mode_;
    // Held by pointer because its constructor needs the directory and the store, which are not
    // known when this object is built.
    std::unique_ptr<AccountRuntime> runtime_;
};

}  // namespace morvalen::account
