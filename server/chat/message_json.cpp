#include "chat/message_json.hpp"

#include <algorithm>

#include "chat/repository/conversation_repository.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

namespace {

// A reaction shows at most this many of the users behind it; the rest are counted.
constexpr std::size_t kReactionUsersShown = 10;

}  // namespace

json message_object(const repo::MessageRow& m, const std::string& viewer, const ReadState& read,
                    json reactions) {
    using detail::parse_json_or;
    return {
        {"ID", m.id},
        {"conversationID", detail::conversation_id_for(viewer, m.conv_type, m.sender, m.target)},
        {"conversationType", m.conv_type},
        {"type", m.type},
        {"from", m.sender},
        {"to", m.target},
        {"nick", m.nick},
        {"nameCard", m.name_card},
        {"avatar", m.avatar},
        {"time", m.time},
        {"sequence", m.seq},
        // A revoked message's content stays with its sender only.
        {"payload", m.revoked && m.sender != viewer ? json::object()
                                                    : parse_json_or(m.payload, json::object())},
        {"cloudCustomData", m.cloud},
        {"isRevoked", m.revoked},
        {"revoker", m.revoker},
        {"isDeleted", false},
        {"hasRiskContent", false},
        {"needReadReceipt", m.need_receipt},
        {"atUserList", parse_json_or(m.at_users, json::array())},
        {"isPeerRead", read.peer_read},
        {"readReceiptInfo",
         {{"readCount", read.read_count},
          {"unreadCount", read.unread_count},
          {"isPeerRead", read.peer_read}}},
        {"reactionList", std::move(reactions)}};
}

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

// Appends `s` as a JSON string, escaped exactly as the tree serializer does; text that is not
// UTF-8 goes through that serializer, which replaces the broken bytes.
void append_string(std::string& out, std::string_view s) {
    bool plain = true;
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += '"';
        out += s;
        out += '"';
        return;
    }
    if (!valid_utf8(s)) {
        out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (b < 0x20) {
                    out += "\\u00";
                    out += kHex[b >> 4];
                    out += kHex[b & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void append_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;  // our own constant names, nothing to escape
    out += "\":";
}

const char* boolean(bool b) {
    return b ? "true" : "false";
}

}  // namespace

std::string message_text(const repo::MessageRow& m, const std::string& viewer,
                         const ReadState& read, std::string_view reactions) {
    std::string out;
    out.reserve(512 + m.payload.size() + m.cloud.size() + m.nick.size() + m.avatar.size());
    // Keys in the order the tree serializer writes them (sorted), so both forms read the same.
    out += '{';
    append_key(out, "ID");
    append_string(out, m.id);
    out += ',';
    append_key(out, "atUserList");
    out += m.at_users.empty() ? std::string_view("[]") : std::string_view(m.at_users);
    out += ',';
    append_key(out, "avatar");
    append_string(out, m.avatar);
    out += ',';
    append_key(out, "cloudCustomData");
    append_string(out, m.cloud);
    out += ',';
    append_key(out, "conversationID");
    append_string(out, detail::conversation_id_for(viewer, m.conv_type, m.sender, m.target));
    out += ',';
    append_key(out, "conversationType");
    append_string(out, m.conv_type);
    out += ',';
    append_key(out, "from");
    append_string(out, m.sender);
    out += ',';
    append_key(out, "hasRiskContent");
    out += "false,";
    append_key(out, "isDeleted");
    out += "false,";
    append_key(out, "isPeerRead");
    out += boolean(read.peer_read);
    out += ',';
    append_key(out, "isRevoked");
    out += "false,";
    append_key(out, "nameCard");
    append_string(out, m.name_card);
    out += ',';
    append_key(out, "needReadReceipt");
    out += boolean(m.need_receipt);
    out += ',';
    append_key(out, "nick");
    append_string(out, m.nick);
    out += ',';
    append_key(out, "payload");
    out += m.payload.empty() ? std::string_view("{}") : std::string_view(m.payload);
    out += ',';
    append_key(out, "reactionList");
    out += reactions;
    out += ',';
    append_key(out, "readReceiptInfo");
    out += '{';
    append_key(out, "isPeerRead");
    out += boolean(read.peer_read);
    out += ',';
    append_key(out, "readCount");
    out += std::to_string(read.read_count);
    out += ',';
    append_key(out, "unreadCount");
    out += std::to_string(read.unread_count);
    out += "},";
    append_key(out, "revoker");
    append_string(out, m.revoker);
    out += ',';
    append_key(out, "sequence");
    out += std::to_string(m.seq);
    out += ',';
    append_key(out, "time");
    out += std::to_string(m.time);
    out += ',';
    append_key(out, "to");
    append_string(out, m.target);
    out += ',';
    append_key(out, "type");
    append_string(out, m.type);
    out += '}';
    return out;
}

json message_json(store::Connection& c, const repo::MessageRow& m, const std::string& viewer) {
    ReadState read;
    if (m.conv_type == detail::kConvTypeC2C) {
        if (m.sender == viewer) {
            const auto peer_seq = repo::read_seq_of(c, m.target, detail::kConvTypeC2C + m.sender);
            read.peer_read = peer_seq && *peer_seq >= m.seq;
        }
        read.read_count = read.peer_read ? 1 : 0;
        read.unread_count = read.peer_read ? 0 : 1;
    } else if (m.need_receipt) {
        read.read_count = repo::receipt_count(c, m.id);
        read.unread_count = std::max<std::int64_t>(0, m.receivers - read.read_count);
        read.peer_read = read.unread_count == 0;
    }
    return message_object(m, viewer, read, reaction_list(c, m.id, viewer));
}

json reaction_list(store::Connection& c, const std::string& message_id, const std::string& viewer) {
    json list = json::array();
    const auto rows = repo::reactions(c, message_id);
    for (std::size_t i = 0; i < rows.size();) {
        const auto& id = rows[i].reaction_id;
        json users = json::array();
        bool mine = false;
        std::size_t count = 0;
        for (; i < rows.size() && rows[i].reaction_id == id; ++i, ++count) {
            if (users.size() < kReactionUsersShown) {
                users.push_back({{"userID", rows[i].user_id},
                                 {"nick", rows[i].nick},
                                 {"avatar", rows[i].avatar}});
            }
            mine = mine || rows[i].user_id == viewer;
        }
        list.push_back({{"reactionID", id},
                        {"totalUserCount", count},
                        {"partialUserList", std::move(users)},
                        {"reactedByMyself", mine}});
    }
    return list;
}

json system_notice_object(const SystemNotice& n) {
    return {{"ID", n.id},
            {"conversationID", "SYSTEM"},
            {"conversationType", "SYSTEM"},
            {"type", "groupSystemNotice"},
            {"from", n.operator_id},
            {"to", n.group_id},
            {"nick", n.operator_nick},
            {"nameCard", ""},
            {"avatar", ""},
            {"time", n.time},
            {"sequence", 0},
            {"payload",
             {{"operationType", n.operation},
              {"groupProfile",
               {{"groupID", n.group_id},
                {"name", n.group_name},
                {"type", n.group_type},
                {"avatar", n.group_avatar}}},
              {"operatorID", n.operator_id},
              {"handleMessage", n.note},
              {"userIDList", n.users}}},
            {"cloudCustomData", ""},
            {"isRevoked", false}};
}

}  // namespace morvalen::chat
