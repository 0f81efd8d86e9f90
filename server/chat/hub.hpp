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
#include <string>
#include <unordered_map>
#include <vector>

namespace morvalen::chat {

using Frame = std::shared_ptr<const std::string>;

// One signed-in connection as the hub sees it.
class Peer {
  public:
    virtual ~Peer() = default;
    // Queues a frame; never blocks.
    virtual void deliver(Frame frame) = 0;
    // Sends the "kicked" event and closes the connection.
    virtual void kick(const std::string& reason) = 0;
};

class Hub {
  public:
    // Registers a signed-in connection. An older connection of the same user on the same platform
    // is returned so the caller can kick it (outside any lock of its own).
    std::shared_ptr<Peer> attach(const std::string& user_id, const std::string& platform,
                                 const std::shared_ptr<Peer>& peer);
    void detach(const std::string& user_id, const std::string& platform, const Peer* peer);

    void send(const std::string& user_id, const Frame& frame) const;
    void send(const std::vector<std::string>& user_ids, const Frame& frame) const;
    bool online(const std::string& user_id) const;
    std::size_t connection_count() const;
    // Kicks every connection of a user (e.g. account cancelled).
    void kick_user(const std::string& user_id, const std::string& reason);
    // Closes everything at shutdown.
    void kick_all(const std::string& reason);

  private:
    struct Slot {
        std::string platform;
        std::weak_ptr<Peer> peer;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<Slot>> users_;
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
