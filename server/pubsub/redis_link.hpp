#pragma once
// The link from one server node to Redis pub/sub: one connection that publishes and one that
// subscribes to a single channel, both driven by Asio, with hiredis only encoding commands and
// reading replies. Either connection that fails is opened again by itself, with a growing pause
// (0.1 s doubling up to 2 s). Redis keeps nothing for a subscriber that is away, so whatever is
// published while a connection is down is lost: the caller numbers what it publishes, and
// `subscribed` tells it when the subscription was (re)established, so it can catch up from its
// own source of truth.
//
// Publishing pulls: the caller keeps what it has to publish and calls `wake`; whenever the
// publishing connection can write (at once when idle, else when the previous write's replies are
// in) the link asks `outgoing` for everything to send now. What gathers during one round trip to
// Redis thus goes in one write, and the caller may merge it into fewer messages.
//
// Threading: `wake`, `status` and `stop` may be called from any thread; the handlers run on the
// link's strand, one at a time.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::pubsub {

struct RedisAddress {
    std::string host;
    std::uint16_t port = 6379;
    // Sent with AUTH on every connection when not empty (Redis `requirepass`); never logged.
    std::string password;
};

// Reads "redis://host[:port]" (host may be a bracketed IPv6 address). Throws
// std::invalid_argument naming the bad value; a URL with a user, password, path or query is
// refused rather than half understood.
RedisAddress parse_redis_url(const std::string& url);

class RedisLink {
  public:
    struct Handlers {
        std::function<void(std::string_view payload)> message;
        // The subscription is in place (first time or again after a loss).
        std::function<void()> subscribed;
        // The subscription was lost: messages published from now on do not arrive.
        std::function<void()> unsubscribed;
        // The publishing connection is ready: appends the messages to publish now, in order
        // (nothing: it waits for `wake`). Messages taken and not yet written when the connection
        // fails are lost.
        std::function<void(std::vector<std::string>& messages)> outgoing;
    };
    struct Status {
        bool publishing = false;  // the publishing connection is open
        bool subscribed = false;  // the subscription is in place
    };

    RedisLink(boost::asio::io_context& io, RedisAddress address, std::string channel,
              Handlers handlers);
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    void start();
    // Closes both connections; nothing is published or delivered afterwards.
    void stop();
    // There is something for `outgoing`: the publishing connection asks for it as soon as it
    // can write. Cheap to call more often than needed.
    void wake();
    Status status() const;
    const RedisAddress& address() const { return address_; }

  private:
    struct State;
    std::shared_ptr<State> state_;
    RedisAddress address_;
};

}  // namespace morvalen::pubsub
