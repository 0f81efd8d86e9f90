/*
 * Connects the account service to the rest of the server: it fills its settings from the command
 * line, registers its migrations, mounts the member API and answers questions about accounts,
 * signatures and VIP groups. Parsing writes into settings_, start() completes them and calls
 * open(), and open() builds the runtime_ that most later methods use without a null check, so
 * those must wait for it. Methods that take a store::Connection work on the caller's connection,
 * while the other lookups open their own store read or write. run_command stands apart: it needs
 * only the parsed options and the store it is given.
 */
#include "account/account_module.hpp"

#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "account/friend_authorisations.hpp"
#include "account/group_number_repository.hpp"
#include "account/member_api.hpp"
#include "account/vip_groups.hpp"
#include "app/config.hpp"

namespace morvalen::account {

// Both are defined here, where AccountRuntime is a complete type, as destroying a unique_ptr to it
// requires.
AccountService::AccountService() = default;
AccountService::~AccountService() = default;

// CLI11 keeps references to the bound members and writes to them when it parses, so this object
// must stay in place until then, and no value is final before. capture_default_str shows in the
// help what a setting holds at the time of this call. The ranges include both ends, and a value
// outside them fails the parse.
void AccountService::add_options(CLI::App& cli) {
    cli.add_option("--app-id", settings_.app_id, "Chat application ID signed into user signatures")
        ->capture_default_str();
    // From one minute up to ten years of 365 days, which is 315,360,000 seconds.
    cli.add_option("--user-sig-lifetime", settings_.sig_lifetime_seconds,
                   "Lifetime of issued user signatures, in seconds")
        ->capture_default_str()
        ->check(CLI::Range(60LL, 10LL * 365 * 86400));
    cli.add_option("--morvalen-id-changes-per-month", settings_.morvalen_id_changes_per_month,
                   "How often an account may change its morvalen ID per calendar month")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000));
    cli.add_option("--friend-authorisation-days", settings_.friend_authorisation_days,
                   "Days a friend request authorised by morvalen ID or a shared group stays good "
                   "for sending the application")
        ->capture_default_str()
        ->check(CLI::Range(1, 365));
    cli.add_option("--group-no-changes-per-month", settings_.group_no_changes_per_month,
                   "How often the owner may change a private group's number per calendar month")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000));
    cli.add_option("--code-send-interval", settings_.code_send_interval_seconds,
                   "Seconds between two verification mails to one address")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600));
    // The last of repeated cost flags wins, so a wrapper's defaults can be overridden after them.
    cli.add_option("--password-ops", settings_.password_ops, "argon2id passes per password hash")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(CLI::Range(1ULL, 20ULL));
    // The memory is per hash, so hashes that run at the same time add up: four at 65536 KiB each
    // take 256 MiB. The upper bound is 1 GiB for a single hash.
    cli.add_option("--password-memory-kib", settings_.password_memory_kib,
                   "argon2id memory per password hash, in KiB")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(CLI::Range(std::size_t{8}, std::size_t{1024 * 1024}));
    cli.add_option("--password-threads", settings_.password_threads,
                   "Threads that hash passwords, apart from the workers that serve chat")
        ->capture_default_str()
        ->check(CLI::Range(1u, 64u));
    // The 0 stays in the settings as a marker after parsing; start() replaces it, because the
    // worker count comes from the server's configuration.
    cli.add_option("--password-queue", settings_.password_queue,
                   "Password hashes running or waiting at once; past it a sign-in is answered "
                   "busy (503). 0: one less than the worker threads")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{0}, std::size_t{4096}));
    cli.add_option("--registrations-per-address", settings_.registrations_per_address_hour,
                   "Registrations per client address per hour")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    cli.add_option("--logins-per-address", settings_.logins_per_address_10min,
                   "Successful password logins per client address per 10 minutes")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    cli.add_option("--failed-logins-per-address", settings_.failed_logins_per_address_15min,
                   "Failed password logins per client address per 15 minutes")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    cli.add_option("--code-checks-per-address", settings_.code_checks_per_address_15min,
                   "Verification code checks per client address per 15 minutes")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    cli.add_option("--login-free-failures", settings_.login_delays.free_failures,
                   "Wrong passwords per account before each further one makes it wait")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000));
    cli.add_option("--login-delay-ms", settings_.login_delays.base_ms,
                   "Wait after the first wrong password past the free ones, in milliseconds; it "
                   "doubles with every further one")
        ->capture_default_str()
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{3'600'000}));
    cli.add_option("--login-delay-max-ms", settings_.login_delays.max_ms,
                   "Longest wait between two password tries of one account, in milliseconds")
        ->capture_default_str()
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{86'400'000}));
    // Only the URL is an option; a password given as an argument would be visible in the process
    // list. open() fetches it from the environment.
    cli.add_option("--smtp-url", settings_.smtp.url,
                   "SMTP server for verification mails (smtp://host:587 or smtps://host:465); "
                   "without it mails go to outbox.jsonl in the data folder. The password is read "
                   "from the environment variable MORVALEN_SMTP_PASSWORD");
    cli.add_option("--smtp-user", settings_.smtp.user, "SMTP user name");
    cli.add_option("--smtp-from", settings_.smtp.from, "Sender address of verification mails");
    cli.add_option("--site-name", settings_.site_name, "Name shown by the site information")
        ->capture_default_str();
    // Bound with add_option and not as a flag, so it takes a value, as in "--vip-private-groups
    // false".
    cli.add_option("--vip-private-groups", settings_.vip_private_groups,
                   "Private groups made through the member API are VIP groups, whose members act "
                   "under their shadow identities (true/false)")
        ->capture_default_str();
    // The pointer is kept because run_command asks it whether the subcommand was given. The
    // required arguments below belong to the subcommand and are not demanded of a normal server
    // start.
    vip_mode_.command = cli.add_subcommand(
        "vip-mode",
        "Turn one VIP group's VIP mode off or on (with the server stopped; needs --data)");
    vip_mode_.command->add_option("--group", vip_mode_.group_id, "The group's chat group ID")
        ->required();
    // Without leading dashes this is a positional argument: "vip-mode --group ID off". The check
    // limits it to two exact words, which run_command relies on.
    vip_mode_.command->add_option("mode", vip_mode_.mode, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
}

void AccountService::add_migrations(store::Migrations& migrations) {
    migrations.add("account", account_migrations());
    migrations.add("account_groups", group_number_migrations());
    migrations.add("account_vip", vip_group_migrations());
}

// Must run before anything that reaches through runtime_. A second call would build a new runtime
// and drop the hooks, decorators and chat pointers set on the old one. If it throws over the mail
// settings, runtime_ is left as it was.
void AccountService::open(const std::filesystem::path& data_dir, store::Store& store) {
    if (!settings_.smtp.url.empty()) {
        // getenv returns null for an unset variable, and a string must not be assigned from null;
        // the password setting then keeps its value.
        if (const char* password = std::getenv("MORVALEN_SMTP_PASSWORD"))
            settings_.smtp.password = password;
        // Checked here and not by the parser, since the sender is needed only together with a URL.
        if (settings_.smtp.from.empty())
            throw std::runtime_error("--smtp-url needs --smtp-from (the sender address)");
    }
    runtime_ = std::make_unique<AccountRuntime>(settings_, data_dir, store);
}

void AccountService::start(app::Context& context) {
    if (settings_.password_queue == 0) {
        // hardware_concurrency may return 0 when the count is unknown; the floor of 2 covers that.
        const unsigned workers = context.config.worker_threads != 0
                                     ? context.config.worker_threads
                                     : std::max(2u, std::thread::hardware_concurrency());
        // Eight workers give a queue of 7, and a single configured worker still gives 1. The
        // unsigned subtraction can't wrap, because workers is at least 1 on both branches above.
        settings_.password_queue = std::max(1u, workers - 1);
    }
    // The order matters: the queue size has to be settled before the settings go to the runtime,
    // and the runtime must exist before the API is mounted on it.
    open(context.config.data_dir, context.store);
    mount_member_api(*runtime_, context.router);
}

// Code that already holds a connection uses identity_in, which runs the same query on it.
std::optional<IdentityMatch> AccountService::find_by_chat_user_id(std::string_view user_id) const {
    return runtime_->store.read(
        [&](store::Connection& c) { return repo::by_chat_user_id(c, user_id); });
}

std::optional<AccountInfo> AccountService::find_by_morvalen_id(std::string_view morvalen_id) const {
    // The return type is spelled out because the two returns, nullopt and an AccountInfo, would
    // not deduce to one type.
    return runtime_->store.read([&](store::Connection& c) -> std::optional<AccountInfo> {
        auto found = repo::by_morvalen_id(c, morvalen_id);
        if (!found)
            return std::nullopt;
        // Hands out only the public part of the record and leaves the rest behind.
        return std::move(found->info);
    });
}

std::optional<AccountInfo> AccountService::find_by_session_token(std::string_view token) const {
    return runtime_->account_for_token(token);
}

// Takes the account ID and opens its own store write; shadow_for does the same work from a chat
// user ID on a connection the caller holds.
std::string AccountService::ensure_shadow_identity(std::int64_t account_id) {
    return runtime_->store.write(
        [&](store::Connection& c) { return runtime_->issue_shadow(c, account_id); });
}

std::optional<IdentityMatch> AccountService::identity_in(store::Connection& c,
                                                         std::string_view user_id) const {
    return repo::by_chat_user_id(c, user_id);
}

// An unknown user gives an empty string and no error, so callers must test for it. Issuing runs
// inside a store write in ensure_shadow_identity, so the connection passed here should come from
// one too.
std::string AccountService::shadow_for(store::Connection& c, std::string_view user_id) const {
    const auto found = repo::by_chat_user_id(c, user_id);
    if (!found)
        return {};
    return runtime_->issue_shadow(c, found->account.id);
}

// No value means the group is not a VIP group at all; one whose mode is turned off still has a
// status.
std::optional<int> AccountService::vip_status(store::Connection& c,
                                              const std::string& group_id) const {
    return repo::vip_status(c, group_id);
}

std::vector<std::pair<std::string, int>> AccountService::vip_groups_to_sync(
    store::Connection& c) const {
    return repo::vip_groups_to_sync(c);
}

void AccountService::vip_group_synced(store::Connection& c, const std::string& group_id) const {
    repo::vip_group_synced(c, group_id);
}

// No value means that this service's subcommand was not given; otherwise the result is an exit
// status, 0 when the mode was stored and 1 for an unknown group.
std::optional<int> AccountService::run_command(const app::Config& /*config*/, store::Store& store) {
    if (vip_mode_.command == nullptr || !vip_mode_.command->parsed())
        return std::nullopt;
    // Everything except "on" counts as off, which holds only because the parser accepts no third
    // word.
    const int status = vip_mode_.mode == "on" ? kVipInForce : kVipTurnedOff;
    const bool known = store.write([&](store::Connection& c) {
        // Tests whether a status exists, not what it is, so a group that was turned off can be
        // turned on again. Lookup and change share one store write.
        if (!repo::vip_status(c, vip_mode_.group_id))
            return false;
        repo::set_vip_status(c, vip_mode_.group_id, status);
        return true;
    });
    if (!known) {
        spdlog::critical(
            "{} is not a VIP group (only private groups made through the member API "
            "while VIP groups were on are)",
            vip_mode_.group_id);
        return 1;
    }
    // The members move to their real or shadow identities when the chat service next starts.
    spdlog::info("VIP mode of group {} is {} (vip_status {}); it applies at the next start",
                 vip_mode_.group_id, vip_mode_.mode, status);
    return 0;
}

// Works in two steps: the signer judges the signature itself, and only one that passes costs a
// database read.
SigCheck AccountService::verify_user_sig(std::int64_t app_id, std::string_view user_id,
                                         std::string_view sig) const {
    const auto verdict = runtime_->signer.verify(app_id, user_id, sig);
    if (verdict.check != SigCheck::ok)
        return verdict.check;
    const auto found = find_by_chat_user_id(user_id);
    // A signature carries the credential generation it was issued under. One issued at generation
    // 3 is revoked once the account stands at 4, and so is one whose account is no longer found.
    if (!found || found->account.credential_generation != verdict.generation)
        return SigCheck::revoked;
    return SigCheck::ok;
}

// Signs the account's current generation, the value verify_user_sig later compares. An unknown
// user throws, unlike in the lookups, which return no value.
IssuedSig AccountService::issue_user_sig(std::string_view user_id) const {
    const auto found = find_by_chat_user_id(user_id);
    if (!found)
        throw std::invalid_argument("no account has the chat user " + std::string(user_id));
    return runtime_->signer.issue(user_id, found->account.credential_generation);
}

bool AccountService::use_friend_authorisation(store::Connection& c, std::string_view from,
                                              std::string_view to) const {
    return repo::mark_authorisation_sent(c, from, to, unix_now());
}

void AccountService::close_friend_authorisation(store::Connection& c, std::string_view from,
                                                std::string_view to) const {
    repo::close_authorisation(c, from, to);
}

// Only the address is kept, so the object must outlive its use by the runtime. Call it after
// open(), as there is no runtime_ to hold it before; the same goes for set_chat_groups.
void AccountService::set_chat_facts(ChatFacts& facts) {
    runtime_->chat = &facts;
}

// Decorators and the hooks below are appended in the order of the calls, and adding one twice
// keeps both. Nothing here locks the lists, so register before requests are served, and after
// open().
void AccountService::add_login_decorator(LoginDecorator decorator) {
    runtime_->login_decorators.push_back(std::move(decorator));
}

void AccountService::add_deletion_hook(DeletionHook hook) {
    runtime_->deletion_hooks.push_back(std::move(hook));
}

void AccountService::add_revocation_hook(RevocationHook hook) {
    runtime_->revocation_hooks.push_back(std::move(hook));
}

void AccountService::add_shadow_hook(ShadowHook hook) {
    runtime_->shadow_hooks.push_back(std::move(hook));
}

void AccountService::set_chat_groups(ChatGroups& groups) {
    runtime_->chat_groups = &groups;
}

}  // namespace morvalen::account
