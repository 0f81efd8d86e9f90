#pragma once
// The spelled-out values of the chat wire and of stored profiles, defined once. PROTOCOL.md lists
// them for client developers; the schema's second step rewrote older stored spellings to these.

#include <string_view>

namespace morvalen::chat::vocabulary {

// Profile `gender`.
inline constexpr std::string_view gender_unknown = "Gender_Unknown";
inline constexpr std::string_view gender_female = "Gender_Female";
inline constexpr std::string_view gender_male = "Gender_Male";

// Profile `allowType`: how a user takes friend applications.
inline constexpr std::string_view allow_type_allow_any = "AllowType_AllowAny";
inline constexpr std::string_view allow_type_need_confirm = "AllowType_NeedConfirm";
inline constexpr std::string_view allow_type_deny_any = "AllowType_DenyAny";

// `type` of friend.add, friend.delete and friend.check: one side or both sides.
inline constexpr std::string_view friend_add_type_single = "single";
inline constexpr std::string_view friend_add_type_both = "both";
inline constexpr std::string_view friend_delete_type_single = "single";
inline constexpr std::string_view friend_delete_type_both = "both";
inline constexpr std::string_view friend_check_type_single = "single";
inline constexpr std::string_view friend_check_type_both = "both";

// `relation` of friend.check, seen from the caller (A) towards the other user (B).
inline constexpr std::string_view friend_relation_none = "none";
inline constexpr std::string_view friend_relation_a_with_b = "a_with_b";
inline constexpr std::string_view friend_relation_b_with_a = "b_with_a";
inline constexpr std::string_view friend_relation_both_way = "both_way";

// `type` of a friend application in friend.applications.
inline constexpr std::string_view friend_application_sent_to_me = "incoming";
inline constexpr std::string_view friend_application_sent_by_me = "outgoing";

// `type` of friend.accept: accept only, or accept and add the applicant back.
inline constexpr std::string_view friend_application_agree = "agree";
inline constexpr std::string_view friend_application_agree_and_add = "agree_and_add";

}  // namespace morvalen::chat::vocabulary
