/*
 * Gives the member API's group flows one way to reach the chat service, to answer its refusals and
 * to handle group numbers. A flow gets the groups through chat_groups, catches the GroupRefusal
 * that a call throws and hands it to refuse_for, which ends the request with an HTTP status and a
 * text. New numbers are drawn at random and checked against the repository on the caller's
 * connection, through which the caller then records them.
 */
#include "account/member_api/group_access.hpp"

#include <sodium.h>

#include "account/group_number_repository.hpp"

namespace morvalen::account::member {

namespace {

// Codes of the chat protocol (server/chat/PROTOCOL.md) that a group flow can meet.
constexpr int kChatBadRequest = 2902;
constexpr int kChatForbidden = 2905;
constexpr int kChatNotMember = 10007;
constexpr int kChatNoGroup = 10010;
constexpr int kChatJoinRefused = 10013;
constexpr int kChatNoUser = 40006;

// Length of the numbers given to new groups: room for 90 million groups before a draw gets slow.
constexpr int kNewGroupNoDigits = 8;

}  // namespace

ChatGroups& chat_groups(const Call& call) {
    if (call.rt.chat_groups == nullptr)
        refuse(bhttp::status::service_unavailable, "群服务暂不可用，请稍后重试");
    return *call.rt.chat_groups;
}

void refuse_for(const GroupRefusal& refusal) {
    // No case needs a break, since refuse does not return; a code without a case of its own
    // becomes a 409.
    switch (refusal.code()) {
        case kChatForbidden:
            if (!refusal.user_id().empty())
                refuse(bhttp::status::forbidden,
                       "只能邀请互为好友的用户入群：" + refusal.user_id());
            refuse(bhttp::status::forbidden, "无权限操作");
        case kChatNotMember:
            refuse(bhttp::status::forbidden, "你不是该群成员");
        case kChatNoGroup:
            refuse(bhttp::status::not_found, "群组不存在或已解散");
        case kChatJoinRefused:
            refuse(bhttp::status::forbidden, "该群不接受入群申请或成员已满");
        case kChatNoUser:
            refuse(bhttp::status::not_found, "该用户不存在");
        case kChatBadRequest:
            refuse(bhttp::status::bad_request, "群组信息无效");
        default:
            refuse(bhttp::status::conflict, "群操作失败，请稍后重试");
    }
}

std::vector<std::string> identities(const AccountInfo& account) {
    std::vector<std::string> ids{account.user_id};
    if (!account.shadow_user_id.empty())
        ids.push_back(account.shadow_user_id);
    return ids;
}

bool is_group_no(std::string_view text) {
    // The size test comes first, as front() needs a non-empty text.
    if (text.size() < 5 || text.size() > 11 || text.front() == '0')
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string new_group_no(store::Connection& c) {
    for (;;) {
        // The first digit is drawn from 1 to 9 and the other seven from 0 to 9, which gives 9 x
        // 10^7 numbers, all of a form is_group_no accepts.
        std::string no(1, static_cast<char>('1' + randombytes_uniform(9)));
        for (int i = 1; i < kNewGroupNoDigits; ++i)
            no += static_cast<char>('0' + randombytes_uniform(10));
        if (!repo::group_number_taken(c, no))
            return no;
    }
}

}  // namespace morvalen::account::member
