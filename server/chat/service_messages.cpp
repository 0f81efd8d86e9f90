// Messages: sending with idempotent client IDs and per-conversation sequence numbers, and the
// operations that read one stored message's content (merged messages, voice to text).
#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>

#include "account/directory.hpp"
#include "chat/failure.hpp"
#include "chat/media_urls.hpp"
#include "chat/message_json.hpp"
#include "chat/real_view.hpp"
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

// A send as it was checked on arrival, then as the writer stored it.
struct Service::PendingSend {
    std::string id, conv_type, to, type, payload_text, search_text, cloud;
    bool need_receipt = false;
    std::vector<std::string> at_users;
    std::string at_users_text;
    std::int64_t time = 0;
    // Filled on the writer thread: only what the store says; the JSON is built after the commit,
    // away from the writer.
    std::optional<std::uint64_t> ticket;
    repo::MessageRow stored;
    std::vector<std::string> receivers;  // a group's members
    std::optional<json> duplicate;       // a retried send: the stored message as its sender sees it
};

json Service::op_message_send(const Caller& caller, const Args& a) {
    // Callers that can wait (the robot): the same path as a client's send.
    std::promise<json> answered;
    auto future = answered.get_future();
    send_message(caller, a, [&answered](Answer answer, std::exception_ptr error) {
        if (error)
            answered.set_exception(error);
        else if (!answer.text.empty())
            answered.set_value(json::parse(answer.text));
        else
            answered.set_value(std::move(answer.value));
    });
    return future.get();
}

void Service::send_message(const Caller& caller, const Args& a, Reply reply) {
    const json& message = a.object("message");
    const Args m(message);
    auto send = std::make_shared<PendingSend>();
    send->id = m.text("ID", 64);
    if (!valid_message_id(send->id)) {
        fail(code::bad_request, "\"message.ID\" must be 8 to 64 letters, digits, '-' or '_'.");
    }
    send->conv_type = m.text("conversationType", 8);
    if (send->conv_type != kConvTypeC2C && send->conv_type != kConvTypeGroup) {
        fail(code::bad_request, "\"message.conversationType\" must be \"C2C\" or \"GROUP\".");
    }
    send->to = m.text("to", 128);
    send->type = m.text("type", 32);
    if (!kSendable.contains(send->type))
        fail(code::bad_request, "\"message.type\" cannot be sent.");
    if (!message.contains("payload"))
        fail(code::bad_request, "\"message.payload\" is required.");
    const json& payload = message["payload"];
    send->search_text = check_payload(send->type, payload, settings_);
    check_payload_media(send->type, payload);
    send->payload_text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    if (send->payload_text.size() > settings_.max_payload_bytes) {
        fail(code::text_too_long, "The message is too large.");
    }
    send->cloud = m.optional_text("cloudCustomData", "", 8 * 1024);
    send->need_receipt = m.optional_boolean("needReadReceipt", false);
    send->at_users = m.optional_text_list("atUserList", 200, 128);
    if (send->conv_type == kConvTypeC2C)
        send->at_users.clear();
    send->at_users_text = json(send->at_users).dump();
    send->time = now_seconds();

    // The writer may run this more than once (a group rolled back because another write in it
    // failed): the turn is taken on the first run and kept, and store_send fills the rest anew.
    auto work = [this, send, sender = caller.user_id](Connection& c) {
        // Taken first, so a send refused below still gives its turn back.
        if (!send->ticket)
            send->ticket = order_.take();
        store_send(c, sender, *send);
    };
    // On the writer thread, after the commit (or the failure) of the group holding the send.
    auto done = [this, send, reply = std::move(reply)](std::exception_ptr error) mutable {
        if (!post_) {
            finish_send(*send, error, reply);
            return;
        }
        complete_later(
            [this, send, error, reply = std::move(reply)] { finish_send(*send, error, reply); });
    };
    store_.write_async(std::move(work), std::move(done), store::Store::WorkRuns::repeatable);
}

// The completions of one commit group arrive back to back on the writer thread. Posting each on
// its own woke a worker per send, and those wake-ups cost more than the work; they queue here
// instead, and a worker takes them a slice at a time until the queue is empty. A second worker
// joins when a long queue builds up (a group's fan-out), so bursts still use both cores.
namespace {
constexpr unsigned kMaxCompletionRunners = 2;
constexpr std::size_t kCompletionSlice = 16;
}  // namespace

void Service::complete_later(std::function<void()> task) {
    {
        std::lock_guard lock(completions_mutex_);
        completions_.push_back(std::move(task));
        if (completion_runners_ >= kMaxCompletionRunners ||
            (completion_runners_ > 0 && completions_.size() <= kCompletionSlice))
            return;
        ++completion_runners_;
    }
    post_([this] { run_completions(); });
}

void Service::run_completions() {
    std::vector<std::function<void()>> tasks;
    for (;;) {
        tasks.clear();
        {
            std::lock_guard lock(completions_mutex_);
            if (completions_.empty()) {
                --completion_runners_;
                return;
            }
            // Oldest first; the delivery order is kept by the sends' tickets, not by who runs them.
            const auto n = std::min(kCompletionSlice, completions_.size());
            tasks.assign(std::make_move_iterator(completions_.begin()),
                         std::make_move_iterator(completions_.begin() + static_cast<long>(n)));
            completions_.erase(completions_.begin(), completions_.begin() + static_cast<long>(n));
        }
        for (auto& task : tasks) {
            // One failed completion must not strand the ones queued behind it.
            try {
                task();
            } catch (const std::exception& e) {
                spdlog::error("chat: finishing a send failed: {}", e.what());
            }
        }
    }
}

// After the commit: the events of the send in its turn, then its answer.
void Service::finish_send(PendingSend& send, const std::exception_ptr& error, const Reply& reply) {
    if (error || send.duplicate) {
        if (send.ticket)
            order_.release(*send.ticket, {});
        if (error)
            reply({}, error);
        else
            reply(Answer{.value = {{"message", std::move(*send.duplicate)}}, .text = {}}, nullptr);
        return;
    }
    const auto& stored = send.stored;
    // Nobody has read or reacted to it yet.
    const ReadState unread{.unread_count = stored.receivers};
    // Each form of the message is written once: the sender's answer and its own event carry the
    // same text.
    const auto data_of = [](const std::string& message) {
        std::string data;
        data.reserve(message.size() + 16);
        data += R"({"message":)";
        data += message;
        data += '}';
        return data;
    };
    auto sender_data = data_of(message_text(stored, stored.sender, unread));
    DeliveryOrder::Batch batch;
    if (send.conv_type == kConvTypeC2C) {
        batch.emplace_back(std::vector<std::string>{send.to},
                           make_event("message", data_of(message_text(stored, send.to, unread))));
        batch.emplace_back(std::vector<std::string>{stored.sender},
                           make_event("message", sender_data));
    } else {
        // The real sessions of shadow members see their VIP group's entry move: read now, after
        // the commit, so the writer thread only stores (and never here on the writer thread itself,
        // which must not use the store).
        std::vector<Event> views;
        if (post_ &&
            std::any_of(send.receivers.begin(), send.receivers.end(), [](const std::string& u) {
                return u.starts_with(account::kShadowPrefix);
            })) {
            try {
                store_.read([&](Connection& c) {
                    queue_real_views(c, directory_, hub_, send.to, send.receivers, false, views);
                });
            } catch (const std::exception&) {
                views.clear();  // the message itself is stored and delivered regardless
            }
        }
        batch.emplace_back(std::move(send.receivers), make_event("message", sender_data));
        for (auto& e : views) {
            batch.emplace_back(
                std::move(e.users),
                make_event(e.name, e.data.dump(-1, ' ', false, json::error_handler_t::replace)));
        }
    }
    order_.release(*send.ticket, std::move(batch));
    if (observer_ && send.conv_type == kConvTypeC2C && send.to == observed_user_)
        observer_(message_object(stored, stored.sender, unread, json::array()));
    reply(Answer{.value = {}, .text = std::move(sender_data)}, nullptr);
}

void Service::store_send(Connection& c, const std::string& sender, PendingSend& send) {
    // Nothing of a run that was rolled back may show in this one's answer.
    send.stored = {};
    send.receivers.clear();
    send.duplicate.reset();
    const auto& id = send.id;
    const auto& conv_type = send.conv_type;
    const auto& to = send.to;
    const auto answer_duplicate = [&](const std::string& owner) {
        if (owner != sender) {
            fail(code::bad_request, "\"message.ID\" is already used; generate a new one.");
        }
        // A retried send: answer what was stored, deliver nothing twice.
        send.duplicate = message_json(c, *repo::find_message(c, id), sender);
    };
    const auto stored_base = [&] {
        repo::MessageRow m;
        m.id = id;
        m.sender = sender;
        m.conv_type = conv_type;
        m.target = to;
        m.type = send.type;
        m.payload = send.payload_text;
        m.cloud = send.cloud;
        m.at_users = send.at_users_text;
        m.time = send.time;
        m.receivers = 1;
        m.need_receipt = send.need_receipt;
        return m;
    };
    // The row to store, from the message as it will be answered.
    const auto new_message = [&](const repo::MessageRow& m) {
        return repo::NewMessage{.stream = m.stream,
                                .seq = m.seq,
                                .id = id,
                                .sender = sender,
                                .conv_type = conv_type,
                                .target = to,
                                .type = send.type,
                                .payload = send.payload_text,
                                .cloud = send.cloud,
                                .at_users = m.at_users,
                                .need_receipt = send.need_receipt,
                                .time = send.time,
                                .search_text = send.search_text,
                                .receivers = m.receivers};
    };
    if (conv_type == kConvTypeC2C && to != sender && store_.dialect() == "postgres") {
        // One round trip instead of one per statement below. A peer without a profile yet takes
        // the long way, which may make one from the account service (nothing was written).
        auto stored = stored_base();
        stored.stream = c2c_stream(sender, to);
        // While the writer lets results wait, the sends of a group travel together and only a
        // plainly stored one is settled here; anything else fails this run of the group, which
        // runs again with the outcome taken at once (`now`, used only then).
        const bool waits = c.results_may_wait();
        std::optional<repo::C2cSendOutcome> now;
        repo::send_c2c_at_once(c, new_message(stored), kConvTypeC2C + to, kConvTypeC2C + sender,
                               [&send, &now, waits, stored](const repo::C2cSendOutcome& outcome) {
                                   if (!waits) {
                                       now = outcome;
                                       return;
                                   }
                                   if (!outcome.seq)
                                       throw std::runtime_error("the send needs to run on its own");
                                   auto settled = stored;
                                   settled.seq = *outcome.seq;
                                   settled.nick = outcome.sender_nick;
                                   settled.avatar = outcome.sender_avatar;
                                   send.stored = std::move(settled);
                               });
        if (waits)
            return;
        const auto& outcome = *now;
        if (outcome.taken_by) {
            answer_duplicate(*outcome.taken_by);
            return;
        }
        if (outcome.peer_known && outcome.blocked)
            fail(code::blacklisted, "The user has blocked you.");
        if (outcome.seq) {
            stored.seq = *outcome.seq;
            stored.nick = outcome.sender_nick;
            stored.avatar = outcome.sender_avatar;
            send.stored = std::move(stored);
            return;
        }
    }
    if (auto existing = repo::message_sender(c, id)) {
        answer_duplicate(*existing);
        return;
    }
    // The message as it is stored, for the answer and the events.
    auto stored = stored_base();
    std::vector<std::string> receivers;
    if (conv_type == kConvTypeC2C) {
        if (to == sender)
            fail(code::bad_request, "A message needs another user as \"to\".");
        // Making the peer's profile (below) adds no block: one statement answers both.
        const auto peer = repo::standing_towards(c, to, sender);
        if (!peer.exists && !ensure_known_user(c, directory_, to))
            fail(code::user_not_found, "The user does not exist.");
        if (peer.blocks) {
            fail(code::blacklisted, "The user has blocked you.");
        }
        stored.stream = c2c_stream(sender, to);
        touch_c2c(c, sender, to);
    } else {
        const auto g = live_group(c, to);
        const auto member = require_member(c, to, sender);
        if (member.mute_until > send.time)
            fail(code::sender_muted, "You are muted in this group.");
        if (g.mute_all && member.role == repo::role::member) {
            fail(code::sender_muted,
                 "Only the owner and admins may speak while everyone is muted.");
        }
        stored.name_card = member.name_card;
        stored.stream = group_stream(to);
        receivers = repo::member_ids(c, to);
        stored.receivers = static_cast<std::int64_t>(receivers.size()) - 1;
        repo::relist_for_members(c, stored.stream);
    }
    stored.seq = repo::next_seq(c, stored.stream);
    repo::insert_message(c, new_message(stored));
    for (const auto& user : send.at_users)
        repo::add_mention(c, stored.stream, stored.seq, user);
    // One's own message counts as read.
    repo::set_read_by_stream(c, sender, stored.stream, stored.seq);
    const auto profile = profile_or_default(c, sender);
    stored.nick = profile["nick"].get<std::string>();
    stored.avatar = profile["avatar"].get<std::string>();
    send.stored = std::move(stored);
    send.receivers = std::move(receivers);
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
