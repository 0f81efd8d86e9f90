#pragma once
// The chat service's operations: everything a signed-in client may ask, each one authorised
// against the caller (membership, role, mute, blacklist, friendship), run in one store
// transaction, and followed by the events that tell the other users' connections.
//
// Thread-safety: operations may run on any worker thread at the same time; the store serialises
// the writes. Events are sent, and answers given, after the transaction that made them has
// durably committed.

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "chat/args.hpp"
#include "chat/hub.hpp"
#include "store/store.hpp"

namespace morvalen::account {
class Directory;
}

namespace morvalen::chat {

struct Settings {
    std::int64_t app_id = 17416656;
    std::int64_t revoke_seconds = 120;
    std::size_t max_text_bytes = 12 * 1024;
    std::size_t max_payload_bytes = 48 * 1024;
    std::size_t max_upload_bytes = 100 * 1024 * 1024;
    std::size_t max_reactions_per_message = 20;
    bool voice_to_text = false;  // no recognizer configured
    // The public address uploaded media are reached at (a proxy's, say), without a trailing
    // slash; empty: the address of the service line that took the upload.
    std::string media_base_url;
};

struct Caller {
    std::string user_id;
};

// An event to send once the transaction that caused it has committed.
struct Event {
    std::vector<std::string> users;
    std::string name;
    json data;
};

class Service {
  public:
    // `directory` may be null in tests that create users directly.
    Service(store::Store& store, Hub& hub, const account::Directory* directory, Settings settings);

    const Settings& settings() const { return settings_; }

    // Checks a sign-in and makes sure the user has a chat profile. Returns the `login` answer
    // (profile and feature flags). Throws Failure 6206 / 70001.
    json sign_in(std::int64_t app_id, const std::string& user_id, const std::string& user_sig);
    // Checks a user signature for HTTP uploads the same way.
    void check_signature(std::int64_t app_id, const std::string& user_id,
                         const std::string& user_sig) const;

    bool has_operation(const std::string& op) const { return ops_.contains(op); }
    // Runs one operation; throws Failure for every refusal.
    json handle(const Caller& caller, const std::string& op, const json& data);
    // The `data` of an answer: a JSON value, or the text of one when it was written already (a
    // send's answer holds the message that its sender's event carries, serialized once for both).
    struct Answer {
        json value;
        std::string text;  // when not empty, the serialized `data`; `value` is then unused
    };
    // The answer of an operation that may finish on another thread: the `data` of the answer, or
    // the exception that refused or failed it (a Failure for a refusal). Called exactly once.
    using Reply = std::function<void(Answer answer, std::exception_ptr error)>;
    // Runs one operation and answers through `reply`, or throws before answering. Message sends
    // return at once and are answered from the store's writer thread once the group holding them
    // has committed, so a worker thread never waits for the disk; other operations answer before
    // this returns.
    void handle_async(const Caller& caller, const std::string& op, const json& data, Reply reply);
    // The operations that handle_async answers later (sends). They never block the calling
    // thread, and several of one connection may wait for their commit at once: the store keeps
    // them in the order they were handed over.
    static bool answers_later(const std::string& op) { return op == "message.send"; }
    // Operations that only read the store (or the hub): a connection may run several of these at
    // once, each answered as it finishes. Anything not named here counts as a write.
    static bool reads_only(std::string_view op);
    // The typing notification of a one-to-one conversation (no answer, no storage).
    void typing(const Caller& caller, const json& data);
    // Online state changed (first connection / last connection of a user).
    void presence(const std::string& user_id, bool online);

    // How a group made for another module (the account service's private groups) differs from
    // one a client creates with `group.create`.
    struct GroupCreation {
        std::int64_t max_members = 2000;
        // Runs inside the creating transaction with the new group's ID; throwing undoes it all.
        std::function<void(store::Connection&, const std::string& group_id)> on_created;
    };
    // `group.create` for `caller` with `data`, as `how` says; returns the group. Throws Failure.
    json create_group(const Caller& caller, const json& data, const GroupCreation& how);

    // Creates a user's chat profile if it has none (tests, robot accounts).
    void ensure_user(const std::string& user_id, const std::string& nick = "");

    // Called with every newly stored message (the sender's view), after its delivery; set once at
    // start. The built-in robot listens here.
    using MessageObserver = std::function<void(const json& message)>;
    // Hands `observer` every one-to-one message sent to `user_id` (the robot's inbox), once stored.
    void set_message_observer(std::string user_id, MessageObserver observer) {
        observed_user_ = std::move(user_id);
        observer_ = std::move(observer);
    }
    // Where the work after a commit runs (building answers and event frames), so the store's
    // writer thread only stores; set once at start. Unset: on the writer thread itself.
    using Post = std::function<void(std::function<void()>)>;
    void set_completion_executor(Post post) { post_ = std::move(post); }
    // Replaces the payload of a message `sender` sent and pushes the new version to the
    // conversation's members (answers that grow while they are written; see robot.cpp).
    void replace_payload(const std::string& sender, const std::string& id, const json& payload);

    // Removes stored media files that nothing refers to any more; set once at start (the media
    // store). Called after the transaction that let go of them has committed.
    using MediaRelease = std::function<void(const std::vector<std::string>& file_names)>;
    void set_media_release(MediaRelease release) { media_release_ = std::move(release); }
    // Within a write, after the change: the stored files named in `texts` that nothing refers to.
    static std::vector<std::string> unreferenced_media(store::Connection& c,
                                                       const std::vector<std::string>& texts);
    void release_media(const std::vector<std::string>& file_names) const;

  private:
    using Op = json (Service::*)(const Caller&, const Args&);
    std::unordered_map<std::string, Op> ops_;

    // users
    json op_user_profiles(const Caller&, const Args&);
    json op_user_update(const Caller&, const Args&);
    json op_user_blacklist(const Caller&, const Args&);
    json op_user_blacklist_add(const Caller&, const Args&);
    json op_user_blacklist_remove(const Caller&, const Args&);
    json op_user_status(const Caller&, const Args&);
    // conversations
    json op_conversation_list(const Caller&, const Args&);
    json op_conversation_get(const Caller&, const Args&);
    json op_conversation_delete(const Caller&, const Args&);
    json op_conversation_pin(const Caller&, const Args&);
    json op_conversation_remind(const Caller&, const Args&);
    json op_conversation_draft(const Caller&, const Args&);
    json op_conversation_mark_read(const Caller&, const Args&);
    // messages
    json op_message_send(const Caller&, const Args&);
    struct PendingSend;
    void send_message(const Caller& caller, const Args& a, Reply reply);
    void store_send(store::Connection& c, const std::string& sender, PendingSend& send);
    void finish_send(PendingSend& send, const std::exception_ptr& error, const Reply& reply);
    void complete_later(std::function<void()> task);
    void run_completions();
    json op_message_history(const Caller&, const Args&);
    json op_message_around(const Caller&, const Args&);
    json op_message_revoke(const Caller&, const Args&);
    json op_message_delete(const Caller&, const Args&);
    json op_message_clear(const Caller&, const Args&);
    json op_message_read_receipt(const Caller&, const Args&);
    json op_message_read_members(const Caller&, const Args&);
    json op_message_react(const Caller&, const Args&);
    json op_message_reaction_users(const Caller&, const Args&);
    json op_message_search(const Caller&, const Args&);
    json op_message_merged(const Caller&, const Args&);
    json op_message_voice_to_text(const Caller&, const Args&);
    // friends
    json op_friend_list(const Caller&, const Args&);
    json op_friend_add(const Caller&, const Args&);
    json op_friend_check(const Caller&, const Args&);
    json op_friend_delete(const Caller&, const Args&);
    json op_friend_profile(const Caller&, const Args&);
    json op_friend_update(const Caller&, const Args&);
    json op_friend_applications(const Caller&, const Args&);
    json op_friend_accept(const Caller&, const Args&);
    json op_friend_refuse(const Caller&, const Args&);
    json op_friend_applications_read(const Caller&, const Args&);
    // groups
    json op_group_list(const Caller&, const Args&);
    json op_group_get(const Caller&, const Args&);
    json op_group_search(const Caller&, const Args&);
    json op_group_create(const Caller&, const Args&);
    json create_group_from(const Caller&, const Args&, const GroupCreation&);
    json op_group_update(const Caller&, const Args&);
    json op_group_join(const Caller&, const Args&);
    json op_group_quit(const Caller&, const Args&);
    json op_group_dismiss(const Caller&, const Args&);
    json op_group_members(const Caller&, const Args&);
    json op_group_member_profile(const Caller&, const Args&);
    json op_group_add_members(const Caller&, const Args&);
    json op_group_remove_members(const Caller&, const Args&);
    json op_group_set_role(const Caller&, const Args&);
    json op_group_mute(const Caller&, const Args&);
    json op_group_set_name_card(const Caller&, const Args&);
    json op_group_set_member_custom(const Caller&, const Args&);
    json op_group_change_owner(const Caller&, const Args&);
    json op_group_applications(const Caller&, const Args&);
    json op_group_handle_application(const Caller&, const Args&);

    void emit(const std::vector<std::string>& users, const std::string& event, const json& data);
    // Two users are friends now: the account service's authorisations between them are answered.
    void close_authorisations_between(store::Connection& c, const std::string& a,
                                      const std::string& b) const;

    // Within a write: the events that keep the real sessions of shadow members of VIP groups up to
    // date with what `events` change (real_view.hpp).
    void add_real_session_events(store::Connection& c, std::vector<Event>& events) const;

    // A write transaction whose events (filled by `work` into `events`) are delivered in the
    // order of the transactions, after the commit.
    template <class F>
    auto write_ordered(std::vector<Event>& events, F&& work);

    store::Store& store_;
    Hub& hub_;
    DeliveryOrder order_{hub_};
    const account::Directory* directory_;
    Settings settings_;
    std::string observed_user_;
    MessageObserver observer_;
    MediaRelease media_release_;
    Post post_;
    // Completions waiting for the one worker that runs them (see complete_later).
    std::mutex completions_mutex_;
    std::vector<std::function<void()>> completions_;
    unsigned completion_runners_ = 0;
};

template <class F>
auto Service::write_ordered(std::vector<Event>& events, F&& work) {
    std::optional<std::uint64_t> ticket;
    struct Guard {
        DeliveryOrder& order;
        std::optional<std::uint64_t>& ticket;
        ~Guard() {
            if (ticket)
                order.release(*ticket, {});
        }
    } guard{order_, ticket};
    auto run = [&](store::Connection& c) {
        ticket = order_.take();
        if constexpr (std::is_void_v<decltype(work(c))>) {
            work(c);
            add_real_session_events(c, events);
        } else {
            auto result = work(c);
            add_real_session_events(c, events);
            return result;
        }
    };
    auto finish = [&] {
        DeliveryOrder::Batch batch;
        for (auto& e : events) {
            if (e.users.empty())
                continue;
            batch.emplace_back(
                std::move(e.users),
                make_event(e.name, e.data.dump(-1, ' ', false, json::error_handler_t::replace)));
        }
        const auto t = *ticket;
        ticket.reset();
        order_.release(t, std::move(batch));
    };
    if constexpr (std::is_void_v<decltype(work(std::declval<store::Connection&>()))>) {
        store_.write(run);
        finish();
    } else {
        auto result = store_.write(run);
        finish();
        return result;
    }
}

}  // namespace morvalen::chat
