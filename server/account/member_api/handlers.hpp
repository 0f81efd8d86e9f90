#pragma once
// The member API's handlers, one flow per file; `mount_member_api` (account/member_api.cpp) gives
// each its path.

#include "account/member_api/call.hpp"

namespace morvalen::account::member {

// membership.cpp: joining, signing in and leaving.
boost::asio::awaitable<json> register_account(Call& call);
boost::asio::awaitable<json> password_login(Call& call);
json code_login(Call& call);
json logout(Call& call);
json account_cancel(Call& call);

// email.cpp: verification codes by mail and binding an address.
json send_code(Call& call);
json email_bind(Call& call);

// password.cpp
boost::asio::awaitable<json> password_reset(Call& call);
boost::asio::awaitable<json> password_change(Call& call);

// profile.cpp: the morvalen ID and who may find the account by it.
json morvalen_id_info(Call& call);
json morvalen_id_change(Call& call);
json morvalen_id_resolve(Call& call);
json privacy_morvalen(Call& call);

// friends.cpp: authorising friend requests and hearing how they were answered.
json friend_search(Call& call);
json friend_request(Call& call);
json friend_check_from_group(Call& call);
json friend_request_from_group(Call& call);
json friend_accept(Call& call);
json friend_accept_notify(Call& call);
json friend_reject(Call& call);
json friend_list(Call& call);
// groups.cpp: private groups created, joined and grown through the account service.
json group_create(Call& call);
json group_join(Call& call);
json group_member_invite(Call& call);
json private_groups_created_list(Call& call);

// identities.cpp: the shadow identity, and which identity stands behind a group member.
json shadow_ensure(Call& call);
json im_identity_prepare(Call& call);
json im_identity_resolve(Call& call);
json friend_shadow_sync(Call& call);
json im_profile_sync(Call& call);
json vip_private_chat_check(Call& call);

// group_numbers.cpp: a group's number, its monthly changes, and finding a group by it.
json group_no_get(Call& call);
json group_no_update(Call& call);
json group_no_resolve(Call& call);

// public_info.cpp: what the service tells anyone, signed in or not.
json user_agreement(Call& call);
json privacy_policy(Call& call);
json site_info(Call& call);

}  // namespace morvalen::account::member
