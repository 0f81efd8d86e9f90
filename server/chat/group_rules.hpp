#pragma once
// Who may change what in a group, by the group's type and the member's role: the rules the group
// management panel offers, held on the server so that a forged request gets no further than the
// panel would. Joining and inviting follow the group's join and invite options (service_groups.cpp,
// service_group_members.cpp); removing and muting are for the owner and admins, an admin only over
// plain members.

#include "chat/repository/group_repository.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat::detail {

inline constexpr const char* kGroupTypeWork = "Work";
inline constexpr const char* kGroupTypePublic = "Public";

// Name, announcement, introduction and avatar: everyone in a discussion group, the owner in a
// private group, the managers in other types.
inline bool may_edit_profile(const repo::GroupRow& g, const repo::Member& me) {
    if (g.type == kGroupTypeWork)
        return true;
    if (g.type == kGroupTypePublic)
        return me.role == repo::role::owner;
    return is_manager(me);
}

// Admins and muting belong to the managed types; a discussion group has neither.
inline bool has_management(const repo::GroupRow& g) {
    return g.type != kGroupTypeWork;
}

// A private group stays with the owner who created it: it ends by dismissal, not a hand-over.
inline bool may_change_owner(const repo::GroupRow& g) {
    return g.type != kGroupTypePublic;
}

// A discussion group is not dismissed: its owner leaves and the next member takes it over.
inline bool may_dismiss(const repo::GroupRow& g) {
    return g.type != kGroupTypeWork;
}

}  // namespace morvalen::chat::detail
