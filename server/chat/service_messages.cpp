// Messages: sending with idempotent client IDs and per-conversation sequence numbers, and the
// operations that read one stored message's content (merged messages, voice to text).
#include <algorithm>
#include <set>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/media_urls.hpp"
#include "chat/message_json.hpp"
#include "chat/service.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

const std::set<std::string> kSendable{"text", "image",    "audio",  "video", "file",
                                      "face", "location", "merged", "custom"};

bool valid_message_id(const std::string& id) {
    if (id.size() < 8 || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char ch) {
        return std::isalnum(ch) != 0 || ch == '-' || ch == '_';
    });
}

std::string text_field(const json& payload, const char* name) {
    if (!payload.contains(name))
        return "";
    if (!payload[name].is_string()) {
        fail(code::bad_request, std::string("\"payload.") + name + "\" must be a text.");
    }
    return payload[name].get<std::string>();
}

// Checks the payload of one message type and returns the text that search looks at.
std::string check_payload(const std::string& type, const json& payload, const Settings& s) {
    if (!payload.is_object())
        fail(code::bad_request, "\"payload\" must be an object.");
    if (type == "text") {
        if (!payload.contains("text") || !payload["text"].is_string()) {
            fail(code::bad_request, "\"payload.text\" must be a text.");
        }
        const auto& text = payload["text"].get_ref<const std::string&>();
        if (text.size() > s.max_text_bytes) {
            fail(code::text_too_long, "The message is longer than 12 KB.");
        }
        return text;
    }
    if (type == "image") {
        if (!payload.contains("imageInfoArray") || !payload["imageInfoArray"].is_array() ||
            payload["imageInfoArray"].empty()) {
            fail(code::invalid_image, "The image message has no image.");
        }
        for (const auto& info : payload["imageInfoArray"]) {
            if (!info.is_object() || !info.contains("url") || !info["url"].is_string()) {
                fail(code::invalid_image, "The image message has an image without URL.");
            }
        }
        return "";
    }
    if (type == "file")
        return text_field(payload, "fileName");
    if (type == "custom") {
        return text_field(payload, "data") + "\n" + text_field(payload, "description") + "\n" +
               text_field(payload, "extension");
    }
    if (type == "location")
        return text_field(payload, "description");
    if (type == "merged") {
        std::string text = text_field(payload, "title");
        if (payload.contains("abstractList") && payload["abstractList"].is_array()) {
            for (const auto& line : payload["abstractList"]) {
                if (line.is_string())
                    text += "\n" + line.get<std::string>();
            }
        }
        return text;
    }
    return "";
}

}  // namespace

json Service::op_message_send(const Caller& caller, const Args& a) {
    const json& message = a.object("message");
    const Args m(message);
    const auto id = m.text("ID", 64);
    if (!valid_message_id(id)) {
        fail(code::bad_request, "\"message.ID\" must be 8 to 64 letters, digits, '-' or '_'.");
    }
    const auto conv_type = m.text("conversationType", 8);
    if (conv_type != kConvTypeC2C && conv_type != kConvTypeGroup) {
        fail(code::bad_request, "\"message.conversationType\" must be \"C2C\" or \"GROUP\".");
    }
    const auto to = m.text("to", 128);
    const auto type = m.text("type", 32);
    if (!kSendable.contains(type))
        fail(code::bad_request, "\"message.type\" cannot be sent.");
    if (!message.contains("payload"))
        fail(code::bad_request, "\"message.payload\" is required.");
    const json& payload = message["payload"];
    auto search_text = check_payload(type, payload, settings_);
    check_payload_media(type, payload);
    auto payload_text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    if (payload_text.size() > settings_.max_payload_bytes) {
        fail(code::text_too_long, "The message is too large.");
    }
    const auto cloud = m.optional_text("cloudCustomData", "", 8 * 1024);
    const bool need_receipt = m.optional_boolean("needReadReceipt", false);
    auto at_users = m.optional_text_list("atUserList", 200, 128);
    if (conv_type == kConvTypeC2C)
        at_users.clear();
    const json at_json = at_users;

    struct Outcome {
        json for_sender;
        json for_peer;  // one-to-one: the receiver's view
        std::vector<std::string> receivers;
        bool duplicate = false;
    };
    const auto now = now_seconds();
    std::vector<Event> events;
    auto out = write_ordered(events, [&](Connection& c) {
        Outcome o;
        if (auto existing = repo::message_sender(c, id)) {
            if (*existing != caller.user_id) {
                fail(code::bad_request, "\"message.ID\" is already used; generate a new one.");
            }
            // A retried send: answer what was stored, deliver nothing twice.
            o.for_sender = message_json(c, *repo::find_message(c, id), caller.user_id);
            o.duplicate = true;
            return o;
        }
        // The message as it is stored, for the answer and the events.
        repo::MessageRow stored;
        stored.id = id;
        stored.sender = caller.user_id;
        stored.conv_type = conv_type;
        stored.target = to;
        stored.type = type;
        stored.payload = payload_text;
        stored.cloud = cloud;
        stored.at_users = at_json.dump();
        stored.time = now;
        stored.receivers = 1;
        stored.need_receipt = need_receipt;
        if (conv_type == kConvTypeC2C) {
            if (to == caller.user_id)
                fail(code::bad_request, "A message needs another user as \"to\".");
            if (!ensure_known_user(c, directory_, to))
                fail(code::user_not_found, "The user does not exist.");
            if (repo::is_blacklisted_by(c, to, caller.user_id)) {
                fail(code::blacklisted, "The user has blocked you.");
            }
            stored.stream = c2c_stream(caller.user_id, to);
            touch_c2c(c, caller.user_id, to);
            o.receivers = {to, caller.user_id};
        } else {
            const auto g = live_group(c, to);
            const auto member = require_member(c, to, caller.user_id);
            if (member.mute_until > now)
                fail(code::sender_muted, "You are muted in this group.");
            if (g.mute_all && member.role == repo::role::member) {
                fail(code::sender_muted,
                     "Only the owner and admins may speak while everyone is muted.");
            }
            stored.name_card = member.name_card;
            stored.stream = group_stream(to);
            o.receivers = repo::member_ids(c, to);
            stored.receivers = static_cast<std::int64_t>(o.receivers.size()) - 1;
            repo::relist_for_members(c, stored.stream);
        }
        stored.seq = repo::next_seq(c, stored.stream);
        repo::insert_message(c, {.stream = stored.stream,
                                 .seq = stored.seq,
                                 .id = id,
                                 .sender = caller.user_id,
                                 .conv_type = conv_type,
                                 .target = to,
                                 .type = type,
                                 .payload = payload_text,
                                 .cloud = cloud,
                                 .at_users = stored.at_users,
                                 .need_receipt = need_receipt,
                                 .time = now,
                                 .search_text = search_text,
                                 .receivers = stored.receivers});
        for (const auto& user : at_users)
            repo::add_mention(c, stored.stream, stored.seq, user);
        // One's own message counts as read.
        repo::set_read_by_stream(c, caller.user_id, stored.stream, stored.seq);
        const auto profile = profile_or_default(c, caller.user_id);
        stored.nick = profile["nick"].get<std::string>();
        stored.avatar = profile["avatar"].get<std::string>();
        // Nobody has read or reacted to it yet.
        const ReadState unread{.unread_count = stored.receivers};
        o.for_sender = message_object(stored, caller.user_id, unread, json::array());
        if (conv_type == kConvTypeC2C) {
            o.for_peer = message_object(stored, to, unread, json::array());
            events.push_back({{to}, "message", {{"message", o.for_peer}}});
            events.push_back({{caller.user_id}, "message", {{"message", o.for_sender}}});
        } else {
            events.push_back({o.receivers, "message", {{"message", o.for_sender}}});
        }
        return o;
    });
    if (observer_ && !out.duplicate)
        observer_(out.for_sender);
    return {{"message", out.for_sender}};
}

json Service::op_message_merged(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    return store_.read([&](Connection& c) {
        const auto m = visible_message(c, caller.user_id, id);
        if (m.type != "merged")
            fail(code::bad_request, "The message is not a merged message.");
        const auto payload = parse_json_or(m.payload, json::object());
        return json{{"messageList", payload.value("messageList", json::array())}};
    });
}

json Service::op_message_voice_to_text(const Caller& caller, const Args& a) {
    const auto id = a.text("ID", 64);
    store_.read([&](Connection& c) { visible_message(c, caller.user_id, id); });
    fail(code::forbidden, "Voice to text is not enabled on this chat service.");
}

}  // namespace morvalen::chat
