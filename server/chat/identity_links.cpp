/*
 * Keeps the link fields in step with the directory's identities and with group membership. Each
 * refresh works out the value a link should have, with empty meaning no link, and with_link turns
 * that into new list text or reports that nothing changed, so rows are written only when needed.
 * move_members_to_mode swaps the members' IDs first and refreshes the group's links last, since
 * the links are derived from the member rows. Without a directory no identity is found, so the
 * refreshes remove links.
 */
#include "chat/identity_links.hpp"

#include <algorithm>
#include <cctype>

#include "account/directory.hpp"
#include "account/vip_groups.hpp"
#include "chat/group_events.hpp"
#include "chat/repository/conversation_repository.hpp"
#include "chat/repository/friend_repository.hpp"
#include "chat/repository/group_repository.hpp"
#include "chat/repository/message_repository.hpp"
#include "chat/repository/user_repository.hpp"

namespace morvalen::chat::detail {

namespace {

bool same_key(const std::string& a, const char* b) {
    // The sizes are compared first because std::equal reads as many characters from `wanted` as
    // `a` has. The lambda takes unsigned char since std::tolower is undefined for negative values.
    const std::string wanted(b);
    return a.size() == wanted.size() &&
           std::equal(a.begin(), a.end(), wanted.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Sets `key` in a stored custom-field list to `value`, or removes it (in any letter case) when
// `value` is empty. Returns the new list text, or nothing when it did not change.
std::optional<std::string> with_link(const std::string& stored, const char* key,
                                     const std::string& value) {
    // Other entries keep their place and content. The first entry with the key is replaced where
    // it stands and later ones are dropped: keys "VSHADOW" and "VShadow" with a new value end as a
    // single "VShadow" entry in the first one's position.
    const auto before = parse_json_or(stored, json::array());
    json after = json::array();
    bool placed = false;
    for (const auto& e : before) {
        const bool ours = e.is_object() && e.contains("key") && e["key"].is_string() &&
                          same_key(e["key"].get<std::string>(), key);
        if (!ours) {
            after.push_back(e);
            continue;
        }
        if (!value.empty() && !placed) {
            after.push_back({{"key", key}, {"value", value}});
            placed = true;
        }
    }
    if (!value.empty() && !placed)
        after.push_back({{"key", key}, {"value", value}});
    // Compares parsed values, so a difference in spacing alone causes no write.
    if (after == before)
        return std::nullopt;
    return after.dump();
}

std::optional<account::IdentityMatch> identity(Connection& c, const account::Directory* directory,
                                               const std::string& user_id) {
    if (directory == nullptr)
        return std::nullopt;
    return directory->identity_in(c, user_id);
}

}  // namespace

// A missing directory, a group without VIP status and any status other than kVipInForce all count
// as not in force.
bool vip_in_force(Connection& c, const account::Directory* directory, const std::string& group_id) {
    if (directory == nullptr)
        return false;
    const auto status = directory->vip_status(c, group_id);
    return status && *status == account::kVipInForce;
}

std::optional<std::string> member_face(Connection& c, const account::Directory* directory,
                                       const std::string& group_id, const std::string& user_id) {
    if (!vip_in_force(c, directory, group_id))
        return user_id;
    auto shadow = directory->shadow_for(c, user_id);
    // An empty shadow becomes an empty optional, so a caller can tell "cannot join" from an ID.
    if (shadow.empty())
        return std::nullopt;
    return shadow;
}

void refresh_group_links(Connection& c, const account::Directory* directory,
                         const std::string& group_id) {
    const auto g = repo::find_group(c, group_id);
    if (!g)
        return;
    // When this is false, `real` and `owner_real` stay empty below, and that is what removes the
    // links from a dismissed group or one whose mode was turned off.
    const bool vip = !g->dismissed && vip_in_force(c, directory, group_id);
    std::string owner_real;
    for (const auto& m : repo::member_page(c, group_id, -1, 0)) {
        std::string real;
        if (vip) {
            if (const auto found = identity(c, directory, m.user_id))
                real = found->account.user_id;
        }
        const bool manager = m.role == repo::role::owner || m.role == repo::role::admin;
        if (m.role == repo::role::owner)
            owner_real = real;
        // Both links are applied to this one copy in turn, so the second change builds on the
        // first and the member is written at most once.
        auto custom = m.custom;
        bool changed = false;
        if (auto next = with_link(custom, kLinkReal, real)) {
            custom = *next;
            changed = true;
        }
        // A plain member gets an empty value here, so an admin who is demoted loses the public
        // link at the next refresh.
        if (auto next = with_link(custom, kLinkPublic, manager ? real : std::string())) {
            custom = *next;
            changed = true;
        }
        if (changed)
            repo::set_member_custom(c, group_id, m.user_id, custom);
    }
    if (auto next = with_link(g->custom, kLinkOwner, owner_real))
        repo::set_group_custom(c, group_id, *next);
}

void refresh_friend_link(Connection& c, const account::Directory* directory,
                         const std::string& owner, const std::string& friend_id) {
    const auto entry = repo::find_friend(c, owner, friend_id);
    if (!entry)
        return;
    // Stays empty, and so removes an existing link, unless both sides are real identities and the
    // friend already has a shadow.
    std::string shadow;
    // Only a real identity's friends are linked; a shadow's friend list stays unlinked.
    const auto me = identity(c, directory, owner);
    const auto them = identity(c, directory, friend_id);
    if (me && me->kind == account::IdentityKind::real && them &&
        them->kind == account::IdentityKind::real)
        shadow = them->account.shadow_user_id;
    if (auto next = with_link(entry->custom, kLinkShadow, shadow))
        repo::set_friend_custom(c, owner, friend_id, *next);
}

// `account.shadow_user_id` must be set already: an empty one would make with_link remove the links
// instead of writing them.
void link_new_shadow(Connection& c, const account::AccountInfo& account) {
    // The shadow gets its user row before friend entries point to it.
    if (!repo::user_exists(c, account.shadow_user_id))
        repo::insert_user(c, account.shadow_user_id, now_seconds(), "");
    for (const auto& owner : repo::befriended_by(c, account.user_id)) {
        const auto entry = repo::find_friend(c, owner, account.user_id);
        if (!entry)
            continue;
        if (auto next = with_link(entry->custom, kLinkShadow, account.shadow_user_id))
            repo::set_friend_custom(c, owner, account.user_id, *next);
    }
}

// The group's new VIP status must already be stored when this runs: `vip` picks the target
// identities, but the refresh at the end reads the status from the directory.
void move_members_to_mode(Connection& c, const account::Directory* directory,
                          const std::string& group_id, bool vip) {
    auto g = repo::find_group(c, group_id);
    if (!g || g->dismissed || directory == nullptr)
        return;
    const auto top = repo::last_seq(c, group_stream(group_id));
    for (const auto& m : repo::member_page(c, group_id, -1, 0)) {
        const auto found = directory->identity_in(c, m.user_id);
        if (!found)
            continue;
        const std::string target =
            vip ? directory->shadow_for(c, m.user_id) : found->account.user_id;
        // A member already under the right identity is skipped, so running this again for the same
        // mode moves nobody twice.
        if (target.empty() || target == m.user_id)
            continue;
        // Read before the removal, because the name card and mute time are copied to the target
        // afterwards.
        const auto member = repo::find_member(c, group_id, m.user_id);
        remove_member(c, *g, m.user_id, top, repo::left_reason::quit);
        // When both identities of an account were in the group, the target keeps its own name card
        // and mute time and only the old row goes.
        if (!repo::find_member(c, group_id, target)) {
            ensure_known_user(c, directory, target);
            add_member(c, *g, target, m.role);
            repo::set_name_card(c, group_id, target, member->name_card);
            repo::set_mute_until(c, group_id, target, member->mute_until);
        }
        // Ownership is held in two places, the member's role and the group's owner field. The role
        // is set again here because a target that was already a member did not get it from
        // add_member.
        if (m.role == repo::role::owner) {
            repo::set_role(c, group_id, target, repo::role::owner);
            repo::set_group_owner(c, group_id, target);
        }
    }
    refresh_group_links(c, directory, group_id);
}

}  // namespace morvalen::chat::detail
