#pragma once
// What other modules (the chat service) may ask of the account service, in-process.
//
// Thread-safety: lookups and signature calls may come from any thread. Hooks must be added during
// start-up (Module::start), before the server accepts connections.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/user_sig.hpp"

namespace morvalen::account {
class ChatGroups;
}

namespace morvalen::store {
class Connection;
}

namespace morvalen::account {

inline constexpr std::string_view kShadowPrefix = "vs_";

struct AccountInfo {
    std::int64_t id = 0;         // internal key; stable for the life of the account
    std::string account;         // login name
    std::string user_id;         // real chat user ID
    std::string shadow_user_id;  // chat user ID of the shadow identity ("vs_..."), or empty
    std::string morvalen_id;     // public account ID
    std::string email;           // empty when none is bound
    bool searchable_by_morvalen_id = true;
    // Signed into every user signature of both chat identities; raised whenever the account's
    // credentials change or it signs out of chat, which revokes the signatures issued before.
    std::int64_t credential_generation = 1;
};

enum class IdentityKind { real, shadow };

struct IdentityMatch {
    AccountInfo account;
    IdentityKind kind = IdentityKind::real;  // which of the account's chat IDs matched
};

// Adds fields to a login answer (e.g. "vip_groups", "owned_group_members") for the account that
// just signed in. Runs on a worker thread; may read the store.
using LoginDecorator = std::function<void(const AccountInfo&, nlohmann::json& answer)>;
// Deletes a module's data of an account inside the write transaction that removes the account,
// so a cancellation is all or nothing.
using DeletionHook = std::function<void(store::Connection&, const AccountInfo&)>;
// Runs inside the write transaction that gave an account its shadow identity, with the account as
// it is now (the chat service makes the shadow's profile and links it for the account's friends).
using ShadowHook = std::function<void(store::Connection&, const AccountInfo&)>;
// Runs after a write that raised the account's credential generation has committed (password
// changed or reset, chat sign-out): every live connection still holding an older signature must
// end. Runs on a worker thread; must not block.
using RevocationHook = std::function<void(const AccountInfo&)>;

// What the account service asks of the chat service for friend requests; the chat module gives it
// at start-up. Functions that take a Connection run inside the caller's transaction.
class ChatFacts {
  public:
    virtual ~ChatFacts() = default;
    // The user's chat nickname; empty when none is set.
    virtual std::string nickname(store::Connection& c, const std::string& user_id) const = 0;
    // True when `a` and `b` are both members of the live, ordinary group `group_id`.
    virtual bool share_group(store::Connection& c, const std::string& group_id,
                             const std::string& a, const std::string& b) const = 0;
    // Accepts (adding back) or refuses the open application from `applicant` to `target` on the
    // chat service, with the events to both users; false when there is no such application.
    // Runs its own transaction: never call it inside one.
    virtual bool accept_application(const std::string& target, const std::string& applicant) = 0;
    virtual bool refuse_application(const std::string& target, const std::string& applicant) = 0;
    // The user's role ("Owner", "Admin", "Member") in the live group; empty when not a member.
    virtual std::string member_role(store::Connection& c, const std::string& group_id,
                                    const std::string& user_id) const = 0;
    // True when each of `a` and `b` has the other as a friend.
    virtual bool friends_both_ways(store::Connection& c, const std::string& a,
                                   const std::string& b) const = 0;
    // Rewrites the "VShadow" links of every friend entry of or about the real identity `user_id`.
    // Runs its own transaction.
    virtual void relink_friends(const std::string& user_id) = 0;
    // Sets the shadow's chat nickname and avatar (refused like the chat's own profile change).
    // Runs its own transaction; throws std::invalid_argument with the chat's reason.
    virtual void set_shadow_profile(const std::string& shadow_user_id, const std::string& nick,
                                    const std::string& avatar) = 0;
};

class Directory {
  public:
    virtual ~Directory() = default;

    // By chat user ID, real or shadow ("vs_" prefix).
    virtual std::optional<IdentityMatch> find_by_chat_user_id(std::string_view user_id) const = 0;
    virtual std::optional<AccountInfo> find_by_morvalen_id(std::string_view morvalen_id) const = 0;
    // By the member API session token (the "signature" header of the member API).
    virtual std::optional<AccountInfo> find_by_session_token(std::string_view token) const = 0;

    // Gives the account a shadow chat identity if it has none; returns its user ID.
    virtual std::string ensure_shadow_identity(std::int64_t account_id) = 0;

    // The same inside the caller's transaction (which then sees what it wrote itself).
    virtual std::optional<IdentityMatch> identity_in(store::Connection& c,
                                                     std::string_view user_id) const = 0;
    // The shadow ID of the account whose real or shadow ID is `user_id`, issued now (with the
    // shadow hooks) when it has none; empty when no account has `user_id`.
    virtual std::string shadow_for(store::Connection& c, std::string_view user_id) const = 0;
    // The VIP status of a group (account/vip_groups.hpp), or nothing when it is no VIP group.
    virtual std::optional<int> vip_status(store::Connection& c,
                                          const std::string& group_id) const = 0;
    // VIP groups whose status the operator changed since their members were last moved to the
    // identities it calls for (group ID, status); and marking one as moved.
    virtual std::vector<std::pair<std::string, int>> vip_groups_to_sync(
        store::Connection& c) const = 0;
    virtual void vip_group_synced(store::Connection& c, const std::string& group_id) const = 0;

    // User signatures for the chat service. Besides the MAC and the expiry, the signature's
    // credential generation must be the account's current one: `revoked` when it is older or the
    // account is gone (cancelled accounts never come back). Reads the store. Chat maps `expired`
    // to 70001 and `bad` and `revoked` to 6206.
    virtual SigCheck verify_user_sig(std::int64_t app_id, std::string_view user_id,
                                     std::string_view sig) const = 0;
    // Throws std::invalid_argument when no account has `user_id`.
    virtual IssuedSig issue_user_sig(std::string_view user_id) const = 0;
    virtual std::int64_t app_id() const = 0;

    // Friend applications. The chat service takes a cold application from `from` to `to` (real
    // chat user IDs) only while the account service has an open, unexpired authorisation for it
    // (found by morvalen ID or through a shared group); this checks it and marks it as sent, in
    // the chat service's transaction.
    virtual bool use_friend_authorisation(store::Connection& c, std::string_view from,
                                          std::string_view to) const = 0;
    // Ends the authorisation from `from` to `to` once it is answered (friends now, or refused).
    virtual void close_friend_authorisation(store::Connection& c, std::string_view from,
                                            std::string_view to) const = 0;
    // Called once at start-up by the chat module; the facts must outlive the account service.
    virtual void set_chat_facts(ChatFacts& facts) = 0;

    virtual void add_login_decorator(LoginDecorator decorator) = 0;
    virtual void add_deletion_hook(DeletionHook hook) = 0;
    virtual void add_revocation_hook(RevocationHook hook) = 0;
    virtual void add_shadow_hook(ShadowHook hook) = 0;

    // The chat service's groups, for the member API's group flows; `groups` must outlive the
    // account service's requests. Set once during start-up.
    virtual void set_chat_groups(ChatGroups& groups) = 0;
};

}  // namespace morvalen::account
