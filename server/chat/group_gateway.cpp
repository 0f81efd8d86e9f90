/*
 * Turns the account service's group requests into chat operations run in the name of the member
 * concerned. Creating and inviting first check friendship in a read transaction of their own and
 * then go through `service_`; joining goes straight to `service_`, and looking a group up only
 * reads the store. For a VIP group the requested IDs are swapped for shadows between the
 * friendship check and the creation, and that order must stay, because the check needs the IDs as
 * requested.
 */
#include "chat/group_gateway.hpp"

#include "chat/failure.hpp"
#include "chat/repository/friend_repository.hpp"
#include "chat/repository/group_repository.hpp"

namespace morvalen::chat {

namespace {

// Runs a chat operation and hands its refusal on in the account service's terms.
template <class F>
auto as_account_call(F&& work) {
    // An exception that is not a Failure passes through unchanged.
    try {
        return work();
    } catch (const Failure& f) {
        throw account::GroupRefusal(f.code(), f.what());
    }
}

// Only the order of the numbers matters, since find_group compares two ranks. An empty role means
// no membership and ranks lowest; a role not named here counts as a plain member.
int role_rank(const std::string& role) {
    if (role == repo::role::owner)
        return 3;
    if (role == repo::role::admin)
        return 2;
    return role.empty() ? 0 : 1;
}

}  // namespace

void GroupGateway::require_friends(const std::string& owner,
                                   const std::vector<std::string>& users) const {
    store_.read([&](store::Connection& c) {
        for (const auto& u : users) {
            // Friendship is stored per direction, so both entries are looked up and one missing
            // side is enough to refuse. An empty list passes.
            if (!repo::is_friend(c, owner, u) || !repo::is_friend(c, u, owner))
                throw account::GroupRefusal(code::forbidden, "Not a friend both ways.", u);
        }
    });
}

std::string GroupGateway::create_private_group(const account::PrivateGroupRequest& request,
                                               const account::OnGroupCreated& on_created) {
    require_friends(request.owner_user_id, request.member_user_ids);
    // Friendship is between the real identities; a VIP group holds their shadows.
    std::string owner = request.owner_user_id;
    std::vector<std::string> faces = request.member_user_ids;
    if (request.vip) {
        // A write transaction, because looking up a shadow may issue one.
        store_.write([&](store::Connection& c) {
            owner = directory_.shadow_for(c, request.owner_user_id);
            for (auto& face : faces) {
                const auto shadow = directory_.shadow_for(c, face);
                // `face` is overwritten only after this check, so the refusal names the ID the
                // caller sent.
                if (shadow.empty())
                    throw account::GroupRefusal(code::user_not_found, "No such user.", face);
                face = shadow;
            }
        });
        if (owner.empty())
            throw account::GroupRefusal(code::user_not_found, "No such user.");
    }
    json members = json::array();
    for (const auto& id : faces)
        members.push_back({{"userID", id}});
    // "Public" is the type group_rules.hpp treats as a private group: only the owner edits its
    // profile, and ownership cannot change hands.
    const json data{{"name", request.name},
                    {"type", "Public"},
                    {"avatar", request.face_url},
                    {"introduction", request.introduction},
                    {"notification", request.notification},
                    {"memberList", members}};
    Service::GroupCreation how;
    how.max_members = request.max_member_count;
    how.on_created = on_created;
    const auto group =
        as_account_call([&] { return service_.create_group(Caller{owner}, data, how); });
    return group["group"]["groupID"].get<std::string>();
}

std::optional<account::GroupFacts> GroupGateway::find_group(
    const std::string& group_id, const std::vector<std::string>& viewers) const {
    return store_.read([&](store::Connection& c) -> std::optional<account::GroupFacts> {
        const auto g = repo::find_group(c, group_id);
        if (!g)
            return std::nullopt;
        account::GroupFacts facts{.group_id = g->group_id,
                                  .name = g->name,
                                  .type = g->type,
                                  .owner_id = g->owner_id,
                                  .join_option = g->join_option,
                                  .dismissed = g->dismissed,
                                  .viewer_role = {}};
        // The viewers' strongest role wins: with one ID a plain member (1) and the next an admin
        // (2), the result is admin. If none is a member, the role stays empty. A dismissed group
        // is still returned, with its flag set.
        for (const auto& v : viewers) {
            if (v.empty())
                continue;
            const auto m = repo::find_member(c, group_id, v);
            if (m && role_rank(m->role) > role_rank(facts.viewer_role))
                facts.viewer_role = m->role;
        }
        return facts;
    });
}

std::string GroupGateway::join(const std::string& user_id, const std::string& group_id,
                               const std::string& apply_message) {
    const auto answer = as_account_call([&] {
        return service_.handle(Caller{user_id}, "group.join",
                               {{"groupID", group_id}, {"applyMessage", apply_message}});
    });
    return answer["status"].get<std::string>();
}

account::InviteOutcome GroupGateway::invite(const std::string& inviter, const std::string& group_id,
                                            const std::vector<std::string>& user_ids) {
    // One user who is not a friend both ways refuses the whole call before anyone is added.
    require_friends(inviter, user_ids);
    const auto answer = as_account_call([&] {
        return service_.handle(Caller{inviter}, "group.addMembers",
                               {{"groupID", group_id}, {"userIDList", user_ids}});
    });
    // Filled by position: added, failed, already members.
    return {answer["successUserIDList"].get<std::vector<std::string>>(),
            answer["failureUserIDList"].get<std::vector<std::string>>(),
            answer["existedUserIDList"].get<std::vector<std::string>>()};
}

}  // namespace morvalen::chat
