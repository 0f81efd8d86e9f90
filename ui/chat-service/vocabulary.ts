// Wire values of profiles and friend operations. The chat service spells them exactly the same
// (server/chat/vocabulary.hpp); server/chat/PROTOCOL.md lists both sides.

// A profile's gender (`gender`).
export const GENDER_UNKNOWN = 'Gender_Unknown'
export const GENDER_FEMALE = 'Gender_Female'
export const GENDER_MALE = 'Gender_Male'

// How the user takes friend applications (`allowType` of a profile).
export const ALLOW_TYPE_ALLOW_ANY = 'AllowType_AllowAny'
export const ALLOW_TYPE_NEED_CONFIRM = 'AllowType_NeedConfirm'
export const ALLOW_TYPE_DENY_ANY = 'AllowType_DenyAny'

// `type` of friend.add, friend.delete and friend.check: one side of the friendship or both.
export const FRIEND_ADD_TYPE_SINGLE = 'single'
export const FRIEND_ADD_TYPE_BOTH = 'both'
export const FRIEND_DELETE_TYPE_SINGLE = 'single'
export const FRIEND_DELETE_TYPE_BOTH = 'both'
export const FRIEND_CHECK_TYPE_SINGLE = 'single'
export const FRIEND_CHECK_TYPE_BOTH = 'both'

// `relation` in a friend check result, seen from the checking user A towards the checked user B.
export const FRIEND_RELATION_NONE = 'none'
export const FRIEND_RELATION_A_WITH_B = 'a_with_b'
export const FRIEND_RELATION_B_WITH_A = 'b_with_a'
export const FRIEND_RELATION_BOTH_WAY = 'both_way'

// `type` of a friend application: sent to the user, or sent by the user.
export const FRIEND_APPLICATION_SENT_TO_ME = 'incoming'
export const FRIEND_APPLICATION_SENT_BY_ME = 'outgoing'

// `type` of accepting a friend application: accept only, or accept and add the applicant back.
export const FRIEND_APPLICATION_AGREE = 'agree'
export const FRIEND_APPLICATION_AGREE_AND_ADD = 'agree_and_add'
