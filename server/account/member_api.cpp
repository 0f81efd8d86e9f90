// The member API's route table: every path, its methods, and how its refusals are answered.
#include "account/member_api.hpp"

#include "account/member_api/handlers.hpp"

namespace morvalen::account {

// The registered handlers keep a reference to `rt`, so it has to outlive the router.
void mount_member_api(AccountRuntime& rt, http::Router& router) {
    using member::Refusals;
    // Refusals keep their HTTP status unless a route passes Refusals::as_ok. The handler's type
    // picks the envelope overload: Handler gives the synchronous one, AsyncHandler below gives the
    // coroutine one.
    const auto post = [&](std::string path, member::Handler handler,
                          Refusals refusals = Refusals::with_status) {
        router.add(http::bhttp::verb::post, std::move(path),
                   member::envelope(rt, std::move(handler), refusals));
    };
    const auto post_async = [&](std::string path, member::AsyncHandler handler,
                                Refusals refusals = Refusals::with_status) {
        router.add_async(http::bhttp::verb::post, std::move(path),
                         member::envelope(rt, std::move(handler), refusals));
    };
    // Path and handler serve two registrations, so neither is moved from here.
    const auto get_and_post = [&](const std::string& path, const member::Handler& handler) {
        router.add(http::bhttp::verb::get, path,
                   member::envelope(rt, handler, Refusals::with_status));
        router.add(http::bhttp::verb::post, path,
                   member::envelope(rt, handler, Refusals::with_status));
    };

    get_and_post("/v1/public/user.agreement", member::user_agreement);
    get_and_post("/v1/public/privacy.policy", member::privacy_policy);
    get_and_post("/v1/public/site.info", member::site_info);

    // With as_ok, an ordinary refusal such as a 401 arrives as 200 with success false, while a
    // malformed request keeps its 4xx and a busy hasher or failing store still gives 503.
    post_async("/v1/member/password.login", member::password_login, Refusals::as_ok);
    post_async("/v1/member/register", member::register_account, Refusals::as_ok);
    post("/v1/member/code.verify", member::code_login, Refusals::as_ok);
    // A code is asked for here first: the answer carries the request_id that later code checks
    // need. Sends that come too often are refused with a real 429.
    post("/v1/api/send.sms.code", member::send_code);
    post_async("/v1/member/password.reset", member::password_reset);
    post_async("/v1/member/password.change", member::password_change);
    post("/v1/member/logout", member::logout);
    post("/v1/member/account.cancel", member::account_cancel);
    // Needs a code that was asked for with purpose bind in the same account's session.
    post("/v1/member/email.bind", member::email_bind);
    post("/v1/member/morvalen_id.info", member::morvalen_id_info);
    post("/v1/member/morvalen_id.change", member::morvalen_id_change);
    post("/v1/member/morvalen_id.resolve", member::morvalen_id_resolve);
    post("/v1/member/privacy.morvalen", member::privacy_morvalen);
    post("/v1/member/friend.search", member::friend_search);
    post("/v1/member/friend.request", member::friend_request);
    // This check answers 200 with `allowed` false when the group does not permit the request,
    // where friend.request.from_group refuses with 403 and, when permitted, records the
    // authorisation.
    post("/v1/member/friend.check.from_group", member::friend_check_from_group);
    post("/v1/member/friend.request.from_group", member::friend_request_from_group);
    post("/v1/member/friend.accept", member::friend_accept);
    // Closes the authorisations between the two users in both directions; friend.accept above is
    // the route that accepts on the chat service.
    post("/v1/member/friend.accept_notify", member::friend_accept_notify);
    post("/v1/member/friend.reject", member::friend_reject);
    post("/v1/member/friend.list", member::friend_list);

    post("/v1/member/group.create", member::group_create);
    post("/v1/member/group.join", member::group_join);
    post("/v1/member/group.member.invite", member::group_member_invite);
    post("/v1/member/private.groups.created.list", member::private_groups_created_list);
    post("/v1/member/group.no.get", member::group_no_get);
    post("/v1/member/group.no.update", member::group_no_update);
    post("/v1/member/group.no.resolve", member::group_no_resolve);

    post("/v1/member/shadow.ensure", member::shadow_ensure);
    post("/v1/member/im.identity.prepare", member::im_identity_prepare);
    post("/v1/member/im.identity.resolve", member::im_identity_resolve);
    post("/v1/member/friend.shadow.sync", member::friend_shadow_sync);
    post("/v1/member/im.profile.sync", member::im_profile_sync);
    post("/v1/member/vip.private_chat.check", member::vip_private_chat_check);
}

}  // namespace morvalen::account
