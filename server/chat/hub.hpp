#pragma once
// Who is signed in where: the live connections of every user, and delivery of event frames to
// them. One frame is serialised once and shared by every receiver.
//
// Thread-safety: every method may be called from any thread. Delivery copies the receivers under
// the lock and hands them the frame after releasing it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvalen::chat {

using Frame = std::shared_ptr<const std::string>;

// A frame may hold several event frames as one JSON array (what a connection gets as one
// WebSocket message); this is what it holds without the array's brackets, to join it with others.
std::string_view frames_in(std::string_view frame);

// One event for the connections here, as another node relayed it.
struct HereEvent {
    std::span<const std::string_view> users;
    std::string_view frame;
};

// One signed-in connection as the hub sees it.
class Peer {
  public:
    virtual ~Peer() = default;
    // Queues a frame; never blocks.
    virtual void deliver(Frame frame) = 0;
    // Sends the "kicked" event and closes the connection.
    virtual void kick(const std::string& reason) = 0;
    // Closes the connection without signing the client out, so that it connects again and reads
    // what it missed (see NodeRelay).
    virtual void close_to_catch_up() = 0;
};

// Carries what the hub does to other server nodes, which do it to their own connections
// (node_relay.hpp). Calls must not block: they run under the delivery order's lock.
class HubRelay {
  public:
    virtual ~HubRelay() = default;
    virtual void publish_events(const std::vector<std::string>& user_ids, const Frame& frame) = 0;
    // A sign-in at `signed_in_at` (microseconds since the epoch) replaces older connections of
    // the user on that platform everywhere.
    virtual void publish_sign_in(const std::string& user_id, const std::string& platform,
                                 std::int64_t signed_in_at) = 0;
    virtual void publish_kick_user(const std::string& user_id, const std::string& reason) = 0;
};

class Hub {
  public:
    // Set once before the first connection, or never (a single server).
    void set_relay(HubRelay* relay) { relay_ = relay; }
    bool relayed() const { return relay_ != nullptr; }

    // Registers a signed-in connection. An older connection of the same user on the same platform
    // is returned so the caller can kick it (outside any lock of its own).
    std::shared_ptr<Peer> attach(const std::string& user_id, const std::string& platform,
                                 const std::shared_ptr<Peer>& peer);
    void detach(const std::string& user_id, const std::string& platform, const Peer* peer);

    // To the users' connections here and, through the relay, on every other node.
    void send(const std::string& user_id, const Frame& frame) const;
    void send(const std::vector<std::string>& user_ids, const Frame& frame) const;
    // To the users' connections on this node only (what another node relayed).
    void send_here(const std::vector<std::string>& user_ids, const Frame& frame) const;
    void send_here(std::span<const std::string_view> user_ids, const Frame& frame) const;
    // Several events at once, in order. A connection that gets more than one of them gets them
    // as one array frame, built once for all the connections that get the same events, so a
    // batch costs each connection one hand-over rather than one per event. Events that name the
    // same span of users as the one before them are looked up once.
    void send_here(std::span<const HereEvent> events) const;
    // Whether the user has a connection on this node.
    bool online(const std::string& user_id) const;
    // Whether the user may have a connection on any node: with a relay, another node may hold
    // it, so work that is skipped for users who are away is done anyway.
    bool maybe_online(const std::string& user_id) const { return relay_ || online(user_id); }
    std::size_t connection_count() const;
    // Kicks every connection of a user (e.g. account cancelled), on every node.
    void kick_user(const std::string& user_id, const std::string& reason);
    void kick_user_here(const std::string& user_id, const std::string& reason);
    // Another node took a sign-in of the user on the platform at `signed_in_at`: a connection
    // here that signed in before it is kicked, as a newer sign-in on this node would.
    void sign_in_elsewhere(const std::string& user_id, const std::string& platform,
                           std::int64_t signed_in_at);
    // Closes everything at shutdown.
    void kick_all(const std::string& reason);
    // Closes every connection here so that each client connects again and catches up.
    std::size_t close_all_to_catch_up();

  private:
    struct Slot {
        std::string platform;
        std::weak_ptr<Peer> peer;
        std::int64_t signed_in_at = 0;
    };
    std::vector<std::shared_ptr<Peer>> take_all();
    // Calls `each` with every live connection of `user_ids` here; `mutex_` must be held.
    template <class Each>
    void for_each_peer(std::span<const std::string_view> user_ids, Each&& each) const;
    HubRelay* relay_ = nullptr;
    mutable std::mutex mutex_;
    // Looked up by views too: what another node relayed is read in place.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::vector<Slot>, TextHash, std::equal_to<>> users_;
};

// Builds an event frame {"event": name, "data": data} once.
Frame make_event(const std::string& name, const std::string& data_json);

}  // namespace morvalen::chat

namespace morvalen::chat {

// Delivers events in the order in which their write transactions ran. Write transactions are
// serialised by the store, so a ticket taken inside one orders it; events of a transaction are
// handed to the hub only after every earlier ticket was released, whatever thread finishes first.
// That keeps each conversation's messages arriving in sequence order at every member.
class DeliveryOrder {
  public:
    using Batch = std::vector<std::pair<std::vector<std::string>, Frame>>;

    explicit DeliveryOrder(Hub& hub) : hub_(hub) {}
    std::uint64_t take();
    // Releases a ticket with its events (empty when the transaction failed).
    void release(std::uint64_t ticket, Batch batch);

  private:
    Hub& hub_;
    std::mutex mutex_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t next_release_ = 0;
    std::map<std::uint64_t, Batch> ready_;
};

}  // namespace morvalen::chat
