/*
 * Gives the account service its view of chat data and lets it act on friendships. The lookups read
 * the repositories through the connection the caller passes in. The operations that change
 * something take no connection: relink_friends() opens its own write, and the others call the chat
 * service as the user concerned, translating its failures for the caller.
 */
#include "chat/account_facts.hpp"

#include "chat/failure.hpp"
#include "chat/identity_links.hpp"
#include "chat/repository/friend_repository.hpp"
#include "chat/repository/group_repository.hpp"
#include "chat/repository/user_repository.hpp"
#include "chat/vocabulary.hpp"

namespace morvalen::chat {

std::string AccountFacts::nickname(store::Connection& c, const std::string& user_id) const {
    const auto user = repo::find_user(c, user_id);
    return user ? user->nick : std::string();
}

bool AccountFacts::share_group(store::Connection& c, const std::string& group_id,
                               const std::string& a, const std::string& b) const {
    const auto group = repo::find_group(c, group_id);
    // A dismissed group counts as no group, even if member rows can still be found.
    if (!group || group->dismissed)
        return false;
    return repo::find_member(c, group_id, a).has_value() &&
           repo::find_member(c, group_id, b).has_value();
}

bool AccountFacts::accept_application(const std::string& target, const std::string& applicant) {
    return answer(target, "friend.accept",
                  {{"userID", applicant},
                   {"type", std::string(vocabulary::friend_application_agree_and_add)}});
}

bool AccountFacts::refuse_application(const std::string& target, const std::string& applicant) {
    return answer(target, "friend.refuse", {{"userID", applicant}});
}

std::string AccountFacts::member_role(store::Connection& c, const std::string& group_id,
                                      const std::string& user_id) const {
    const auto group = repo::find_group(c, group_id);
    // An empty result covers a missing or dismissed group, an empty user id and a user who is not
    // a member.
    if (!group || group->dismissed || user_id.empty())
        return {};
    const auto m = repo::find_member(c, group_id, user_id);
    return m ? m->role : std::string();
}

bool AccountFacts::friends_both_ways(store::Connection& c, const std::string& a,
                                     const std::string& b) const {
    // Friendship is stored per direction, so a one-sided entry, where b has removed a but a still
    // lists b, gives false.
    return repo::is_friend(c, a, b) && repo::is_friend(c, b, a);
}

void AccountFacts::relink_friends(const std::string& user_id) {
    // Refreshes both directions in one write: first the entries other users hold for this user,
    // then the entries this user holds for others.
    store_.write([&](store::Connection& c) {
        for (const auto& owner : repo::befriended_by(c, user_id))
            detail::refresh_friend_link(c, &directory_, owner, user_id);
        for (const auto& f : repo::friends_of(c, user_id))
            detail::refresh_friend_link(c, &directory_, user_id, f.friend_id);
    });
}

void AccountFacts::set_shadow_profile(const std::string& shadow_user_id, const std::string& nick,
                                      const std::string& avatar) {
    try {
        service_.handle(Caller{shadow_user_id}, "user.update",
                        {{"nick", nick}, {"avatar", avatar}});
    } catch (const Failure& e) {
        // Callers get a standard exception and need not know the chat service's Failure type.
        throw std::invalid_argument(e.what());
    }
}

bool AccountFacts::answer(const std::string& target, const std::string& op, const json& data) {
    try {
        service_.handle(Caller{target}, op, data);
        return true;
    } catch (const Failure& e) {
        // Only "not found" becomes false; any other failure is passed on, so false is not mistaken
        // for a refused operation.
        if (e.code() == code::not_found)
            return false;
        throw;
    }
}

}  // namespace morvalen::chat
