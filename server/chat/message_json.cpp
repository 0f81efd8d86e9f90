/*
 * Turns stored messages, reactions and system notices into the JSON that clients read. A message
 * has two forms with the same keys: `message_object` builds a tree, and `message_text` writes the
 * text directly, copying stored JSON without parsing it. `message_json` is the full path for one
 * message, reading its receipts and reactions from the database before it builds the tree. A key
 * added to one form must be added to the other, at its sorted place in the text.
 */
#include "chat/message_json.hpp"

#include <algorithm>

#include "chat/repository/conversation_repository.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

namespace {

// A reaction shows at most this many of the users behind it; the rest are counted.
constexpr std::size_t kReactionUsersShown = 10;

}  // namespace

// The content of a revoked message is withheld from everyone but its sender, who still gets the
// stored payload; others see an empty object.
json payload_for(const repo::MessageRow& m, const std::string& viewer) {
    return m.revoked && m.sender != viewer ? json::object()
                                           : detail::parse_json_or(m.payload, json::object());
}

// The result belongs to one viewer: the conversation ID and the payload both depend on who is
// looking, so it cannot be reused for another user. `reactions` is taken by value and moved into
// the tree.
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
        {"payload", payload_for(m, viewer)},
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

// Decodes each character to its code point, since correct byte patterns alone do not prove valid
// text. For C3 A9, the lead byte gives 3 and the next adds 0x29, making 0xE9; that is at least
// 0x80, so two bytes are accepted and the scan moves on.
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
            // Reached by a continuation byte with no lead before it, such as 0x80, and by lead
            // bytes from 0xF8 up.
            return false;
        }
        // `i + extra` is the index of the character's last byte, so a text cut off in the middle
        // of a character is refused before the loop reads past its end.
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
        // `extra` is 1 to 3 here and selects the smallest value that needs that many extra bytes.
        // C0 80 decodes to 0, below 0x80, and is refused as overlong.
        if (cp < kSmallest[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

// Appends `s` as a JSON string, escaped exactly as the tree serializer does; text that is not
// UTF-8 goes through that serializer, which replaces the broken bytes.
void append_string(std::string& out, std::string_view s) {
    // Text of ordinary ASCII characters needs no escaping and is copied in one piece. A byte of
    // 0x80 or more also leaves this path, because it first has to be proved valid UTF-8.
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
        // The serializer writes the surrounding quotes itself, so none are added here. The `false`
        // keeps non-ASCII characters as they are, in line with the loop below.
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
                    // Bytes of multi-byte characters pass through one at a time, unchanged; the
                    // check above has shown that they form whole characters.
                    out += ch;
                }
        }
    }
    out += '"';
}

// Writes one JSON object's members in the order given; the caller supplies them in sorted key
// order, as the tree serializer would.
class ObjectWriter {
  public:
    // The braces follow the writer's lifetime: construction opens the object and destruction
    // closes it. A nested writer must therefore be gone before its parent writes the next member,
    // or that member would land inside the nested object.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;
    ~ObjectWriter() { out_ += '}'; }

    void string(std::string_view key, std::string_view value) {
        // `this->` is needed because the parameter hides the method of the same name.
        this->key(key);
        append_string(out_, value);
    }
    // A value that is already JSON text (a stored array or object, a number, a literal).
    void raw(std::string_view key, std::string_view json_text) {
        // The text is inserted as it is, so it must be one complete JSON value; an empty text
        // would leave a key without a value and break the whole document.
        this->key(key);
        out_ += json_text;
    }
    void boolean(std::string_view key, bool value) { raw(key, value ? "true" : "false"); }
    void number(std::string_view key, std::int64_t value) { raw(key, std::to_string(value)); }
    // Starts a nested object under `key`; members follow through the returned writer.
    ObjectWriter object(std::string_view key) {
        this->key(key);
        // The new writer is constructed directly in the caller's variable. With copying deleted,
        // returning it relies on that, and it also keeps a temporary from writing a closing brace
        // too early.
        return ObjectWriter(out_);
    }

  private:
    void key(std::string_view key) {
        // Commas go before each member except the first, so the destructor never has a trailing
        // one to remove.
        if (!first_)
            out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += key;  // our own constant names, nothing to escape
        out_ += "\":";
    }

    std::string& out_;
    bool first_ = true;
};

}  // namespace

std::string message_text(const repo::MessageRow& m, const std::string& viewer,
                         const ReadState& read, std::string_view reactions) {
    std::string out;
    // Reserves for the fields that can be long plus 512 bytes for keys and short values. Too low a
    // guess costs only a reallocation.
    out.reserve(512 + m.payload.size() + m.cloud.size() + m.nick.size() + m.avatar.size());
    {
        // Keys in the order the tree serializer writes them (sorted), so both forms read the same.
        ObjectWriter o(out);
        o.string("ID", m.id);
        // An empty stored text stands for no mentions and has to become an empty array, since
        // `raw` cannot write nothing. The payload below is treated likewise, with an empty object.
        o.raw("atUserList",
              m.at_users.empty() ? std::string_view("[]") : std::string_view(m.at_users));
        o.string("avatar", m.avatar);
        o.string("cloudCustomData", m.cloud);
        o.string("conversationID",
                 detail::conversation_id_for(viewer, m.conv_type, m.sender, m.target));
        o.string("conversationType", m.conv_type);
        o.string("from", m.sender);
        o.boolean("hasRiskContent", false);
        o.boolean("isDeleted", false);
        o.boolean("isPeerRead", read.peer_read);
        o.boolean("isRevoked", false);
        o.string("nameCard", m.name_card);
        o.boolean("needReadReceipt", m.need_receipt);
        o.string("nick", m.nick);
        o.raw("payload", m.payload.empty() ? std::string_view("{}") : std::string_view(m.payload));
        // `reactions` must arrive as finished JSON text, "[]" when there are none.
        o.raw("reactionList", reactions);
        {
            // The inner block ends the nested writer's life, which closes this object before
            // "revoker" is added to the outer one.
            ObjectWriter receipt = o.object("readReceiptInfo");
            receipt.boolean("isPeerRead", read.peer_read);
            receipt.number("readCount", read.read_count);
            receipt.number("unreadCount", read.unread_count);
        }
        o.string("revoker", m.revoker);
        o.number("sequence", m.seq);
        o.number("time", m.time);
        o.string("to", m.target);
        o.string("type", m.type);
    }
    // `o` was destroyed at the end of the block above, so the final brace is already in `out`.
    return out;
}

// Read state is worked out in one of two ways: in a one-to-one chat from how far the other side
// has read, elsewhere from counted receipts, and only if the message asked for them. Otherwise the
// values `ReadState` starts with are sent.
json message_json(store::Connection& c, const repo::MessageRow& m, const std::string& viewer) {
    ReadState read;
    if (m.conv_type == detail::kConvTypeC2C) {
        if (m.sender == viewer) {
            // The position is looked up from the other side's view: the reader is the target, and
            // the conversation is named after the sender. If the target has read up to 12, a
            // message with sequence 10 counts as read, giving 1 read and 0 unread. No stored
            // position means unread.
            const auto peer_seq = repo::read_seq_of(c, m.target, detail::kConvTypeC2C + m.sender);
            read.peer_read = peer_seq && *peer_seq >= m.seq;
        }
        read.read_count = read.peer_read ? 1 : 0;
        read.unread_count = read.peer_read ? 0 : 1;
    } else if (m.need_receipt) {
        read.read_count = repo::receipt_count(c, m.id);
        // With 5 receivers and 3 receipts, 2 are unread. The floor at 0 covers more receipts than
        // recorded receivers, which would otherwise give a negative count; the message counts as
        // read by all once nothing is left.
        read.unread_count = std::max<std::int64_t>(0, m.receivers - read.read_count);
        read.peer_read = read.unread_count == 0;
    }
    return message_object(m, viewer, read, reaction_list(c, m.id, viewer));
}

// Makes one entry per run of rows with the same reaction, so the rows must arrive grouped by
// reaction ID; a reaction split into two runs would be listed twice.
json reaction_list(store::Connection& c, const std::string& message_id, const std::string& viewer) {
    json list = json::array();
    const auto rows = repo::reactions(c, message_id);
    // The loop has no step of its own: the inner loop moves `i` past the whole group, and always
    // by at least one row, because the first row matches its own ID.
    for (std::size_t i = 0; i < rows.size();) {
        const auto& id = rows[i].reaction_id;
        json users = json::array();
        bool mine = false;
        std::size_t count = 0;
        for (; i < rows.size() && rows[i].reaction_id == id; ++i, ++count) {
            // Only the list of users is capped. With 12 users, 10 are listed and `totalUserCount`
            // is 12, and the viewer's own reaction is noticed even when it is the twelfth.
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

// Gives a group notice the outline of a message, using a subset of the keys of `message_object`
// without read state or reactions. The operator stands as sender and the group as target; the
// top-level avatar stays empty, and the group's own is in `groupProfile`. The sequence is fixed at
// 0, so notices have to be ordered by time, not by sequence.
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
