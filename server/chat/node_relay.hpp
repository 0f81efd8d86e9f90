#pragma once
// Fan-out between server nodes that share one database: what the hub does for a connection on
// another node goes to Redis pub/sub once, and every other node does it to its own connections.
// The database stays the only source of truth; pub/sub only tells nodes early. Each message
// carries this process's node ID and a number counting up by one per message, so a receiver sees
// when messages of a node were lost (a gap in the numbers) or when its own subscription was lost
// and restored; then events for its connections may be missing, and it closes them so that each
// client connects again and reads what it missed from the database. Every node also publishes a
// heartbeat each second; a node that falls silent without saying goodbye (killed, cut off) may
// have stored events it never published, so the others catch up then too.
//
// Events wait here until the link can write; those that gathered meanwhile go out as one message
// (relay_wire.hpp), numbered then. A busy node thus publishes once per round trip to Redis, and
// the others hand each of their connections one frame per message rather than one per event.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chat/hub.hpp"
#include "pubsub/redis_link.hpp"

namespace morvalen::chat {

class NodeRelay final : public HubRelay {
  public:
    // The channel every node of one deployment shares.
    static constexpr std::string_view kChannel = "morvalen:chat";

    NodeRelay(boost::asio::io_context& io, pubsub::RedisAddress address, Hub& hub);
    void start();
    void stop();
    // For /health: {"ok", "state" ("connected" or "connecting"), "node", "catchUps"}.
    nlohmann::json health() const;

    void publish_events(const std::vector<std::string>& user_ids, const Frame& frame) override;
    void publish_sign_in(const std::string& user_id, const std::string& platform,
                         std::int64_t signed_in_at) override;
    void publish_kick_user(const std::string& user_id, const std::string& reason) override;

  private:
    // A message waiting for the link; numbered when the link takes it.
    struct Outgoing {
        nlohmann::json header;
        std::string body;
        std::size_t events = 0;  // an events message while more than 0
    };
    void publish(nlohmann::json header);
    // Under publish_mutex_: false (and the message dropped, its number used) when it cannot go.
    bool may_queue(std::size_t bytes);
    // On the link's strand.
    void take_outgoing(std::vector<std::string>& messages);
    void received(std::string_view payload);
    void subscribed();
    void catch_up(const std::string& why);
    void beat();

    struct Known {
        std::uint64_t number = 0;
        std::chrono::steady_clock::time_point heard;
    };

    Hub& hub_;
    const std::string node_;
    std::mutex publish_mutex_;  // numbers and queues messages in one order
    std::uint64_t next_number_ = 1;
    std::deque<Outgoing> waiting_;
    std::size_t waiting_bytes_ = 0;
    std::vector<std::string> last_receivers_;  // of the last event in waiting_
    std::mutex nodes_mutex_;
    std::unordered_map<std::string, Known> nodes_;  // the other nodes heard since subscribing
    boost::asio::steady_timer heartbeat_;
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> catch_ups_{0};
    pubsub::RedisLink link_;
};

}  // namespace morvalen::chat
