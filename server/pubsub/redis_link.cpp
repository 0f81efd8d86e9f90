/*
 * Keeps two independent Redis connections going, one to publish and one to subscribe, as
 * coroutines on a single strand. Both go through run_connection, which connects, authenticates,
 * hands the socket to serve_publisher or serve_subscriber, and after a failure runs the loss
 * callback, pauses and starts over. RedisLink is a thin handle: wake and stop post to the strand,
 * where they cancel timers or close the subscriber's socket to get a waiting coroutine moving. The
 * socket and timer pointers in State belong to the strand, while the atomic flags may be used from
 * other threads.
 */
#include "pubsub/redis_link.hpp"

#include <hiredis/hiredis.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace morvalen::pubsub {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kFirstPause = std::chrono::milliseconds(100);
constexpr auto kLongestPause = std::chrono::seconds(2);
// An idle publishing connection sends PING this often, so a dead link shows in the status
// before the next message is lost on it.
constexpr auto kIdlePing = std::chrono::seconds(1);

// Encodes by explicit lengths, so arguments may hold spaces, line breaks or NULs: {"PUBLISH",
// "ch", "hi"} becomes *3, $7, PUBLISH, $2, ch, $2, hi, each ended by CRLF.
std::string format_command(std::initializer_list<std::string_view> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    char* out = nullptr;
    const int n =
        redisFormatCommandArgv(&out, static_cast<int>(argv.size()), argv.data(), lengths.data());
    if (n < 0 || out == nullptr)
        throw std::bad_alloc();
    std::string text(out, static_cast<std::size_t>(n));
    redisFreeCommand(out);
    return text;
}

struct ReplyDeleter {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

struct ReaderDeleter {
    void operator()(redisReader* r) const { redisReaderFree(r); }
};

// Replies read off one connection.
class ReplyReader {
  public:
    ReplyReader() : reader_(redisReaderCreate()) {
        if (!reader_)
            throw std::bad_alloc();
    }
    // One read may bring several replies or half of one. Complete replies still buffered are
    // returned without touching the socket; a null reply means more bytes are needed.
    asio::awaitable<Reply> next(tcp::socket& socket) {
        for (;;) {
            void* raw = nullptr;
            if (redisReaderGetReply(reader_.get(), &raw) != REDIS_OK)
                throw std::runtime_error("unreadable reply from Redis");
            if (raw != nullptr)
                co_return Reply(static_cast<redisReply*>(raw));
            const auto n =
                co_await socket.async_read_some(asio::buffer(buffer_), asio::use_awaitable);
            if (redisReaderFeed(reader_.get(), buffer_.data(), n) != REDIS_OK)
                throw std::runtime_error("unreadable reply from Redis");
        }
    }

  private:
    std::unique_ptr<redisReader, ReaderDeleter> reader_;
    std::array<char, 16384> buffer_{};
};

// Asio's exceptions name the source line of the library; the log wants the reason alone.
std::string reason(const std::exception& e) {
    if (const auto* s = dynamic_cast<const boost::system::system_error*>(&e))
        return s->code().message();
    return e.what();
}

// The view points into the reply and is valid only while the owning Reply lives, so a message
// handler must copy what it keeps. Null and other reply types give an empty view.
std::string_view text_of(const redisReply* r) {
    return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS ||
                 r->type == REDIS_REPLY_ERROR)
               ? std::string_view(r->str, r->len)
               : std::string_view();
}

}  // namespace

RedisAddress parse_redis_url(const std::string& url) {
    const auto bad = [&](const std::string& why) {
        return std::invalid_argument("pub/sub address \"" + url + "\": " + why +
                                     " (expected redis://host:port)");
    };
    constexpr std::string_view scheme = "redis://";
    if (!url.starts_with(scheme))
        throw bad("not a redis:// address");
    std::string_view rest(url);
    rest.remove_prefix(scheme.size());
    if (rest.find_first_of("@/?#") != std::string_view::npos)
        throw bad("only a host and a port are understood");
    RedisAddress address;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            throw bad("unclosed [");
        // For "[::1]:7000" `close` is 4, so the host is "::1" and ":7000" remains.
        address.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                throw bad("text after the host");
            port = rest.substr(1);
        }
    } else {
        // Without a colon rfind gives npos, so substr takes everything as the host and the port
        // keeps its default; "cache:" has an empty port and keeps it too.
        const auto colon = rest.rfind(':');
        address.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos)
            port = rest.substr(colon + 1);
    }
    if (address.host.empty())
        throw bad("no host");
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first character that is not a digit, so "63x" yields 63 and is
        // caught by the end check. The range check must precede the cast, which would turn 65537
        // into 1.
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            throw bad("bad port");
        address.port = static_cast<std::uint16_t>(value);
    }
    return address;
}

struct RedisLink::State : std::enable_shared_from_this<RedisLink::State> {
    State(asio::io_context& io, RedisAddress a, std::string ch, Handlers h)
        : strand(asio::make_strand(io)),
          address(std::move(a)),
          channel(std::move(ch)),
          handlers(std::move(h)),
          wake(strand) {}

    asio::strand<asio::io_context::executor_type> strand;
    RedisAddress address;
    std::string channel;
    Handlers handlers;
    // stop() sets this flag and status() reads the next two, possibly from other threads, so they
    // are atomic; the members below rely on the strand instead.
    std::atomic<bool> stopped{false};
    std::atomic<bool> publishing{false};
    std::atomic<bool> subscribed{false};

    // On the strand.
    asio::steady_timer wake;  // the publisher waits on it for messages
    // These four point at locals in the frames of the two run_connection coroutines. Each socket
    // pointer is cleared when its attempt ends and each timer pointer when its loop ends, so the
    // handler posted by stop() must check for null.
    tcp::socket* publisher = nullptr;
    tcp::socket* subscriber = nullptr;
    asio::steady_timer* publisher_pause = nullptr;
    asio::steady_timer* subscriber_pause = nullptr;

    asio::awaitable<void> connect(tcp::socket& socket) {
        tcp::resolver resolver(strand);
        const auto endpoints = co_await resolver.async_resolve(
            address.host, std::to_string(address.port), asio::use_awaitable);
        co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
    }

    asio::awaitable<void> authenticate(tcp::socket& socket, ReplyReader& reader) {
        if (address.password.empty())
            co_return;
        // A named string, because asio::buffer refers to it without owning it and it must last
        // until the write completes.
        const auto command = format_command({"AUTH", address.password});
        co_await asio::async_write(socket, asio::buffer(command), asio::use_awaitable);
        const auto reply = co_await reader.next(socket);
        if (reply->type == REDIS_REPLY_ERROR)
            throw std::runtime_error("Redis refused the password: " +
                                     std::string(text_of(reply.get())));
    }

    // Waits before the next attempt; false when the link was stopped meanwhile.
    asio::awaitable<bool> pause(asio::steady_timer& timer, std::chrono::milliseconds& wait) {
        // Cancelling a timer nobody waits on has no effect, so a stop handled before this point
        // would otherwise be noticed only after a full pause.
        if (stopped)
            co_return false;
        timer.expires_after(wait);
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // Successive failures wait 100, 200, 400, 800 and 1600 ms, then 2000, because 3200 exceeds
        // the cap.
        wait = std::min<std::chrono::milliseconds>(wait * 2, kLongestPause);
        co_return !stopped;
    }

    std::string where() const { return address.host + ":" + std::to_string(address.port); }

    // What one connection does once it is open and authenticated. It calls `healthy` when the
    // connection proved itself (the pause before the next attempt starts short again, and the
    // next failure is worth a warning), and returns when the link stops; a failure throws.
    using Serve = std::function<asio::awaitable<void>(tcp::socket&, ReplyReader&,
                                                      const std::function<void()>& healthy)>;

    // One connection to Redis for the life of the link: opened, served, and opened again after a
    // failure with a growing pause. Only the first failure of a run of them is logged (`name`
    // says which connection), so a Redis that stays away does not fill the log. `lost` runs
    // after each failure, before the pause.
    asio::awaitable<void> run_connection(std::string name, tcp::socket*& current,
                                         asio::steady_timer*& current_pause, Serve serve,
                                         std::function<void()> lost) {
        // Keeps State alive until this loop ends, even if the RedisLink is destroyed first; the
        // callbacks from run_publisher and run_subscriber capture a bare `this` and depend on it.
        auto self = shared_from_this();
        std::chrono::milliseconds wait = kFirstPause;
        asio::steady_timer timer(strand);
        current_pause = &timer;
        bool warned = false;
        const std::function<void()> healthy = [&] {
            wait = kFirstPause;
            warned = false;
        };
        while (!stopped) {
            tcp::socket socket(strand);
            current = &socket;
            try {
                co_await connect(socket);
                // Each connection gets a new reader, so half a reply left over from a lost
                // connection is not joined to the bytes of the next.
                ReplyReader reader;
                co_await authenticate(socket, reader);
                co_await serve(socket, reader, healthy);
            } catch (const std::exception& e) {
                if (!stopped && !warned) {
                    spdlog::warn("pub/sub: {} (Redis at {}): {}; trying again", name, where(),
                                 reason(e));
                    warned = true;
                }
            }
            current = nullptr;
            lost();
            if (!co_await pause(timer, wait))
                break;
        }
        current_pause = nullptr;
    }

    // Runs until stopped with nothing left to send: what was waiting before the stop (a node's
    // last words) still goes out.
    asio::awaitable<void> serve_publisher(tcp::socket& socket, ReplyReader& reader,
                                          const std::function<void()>& healthy) {
        publishing = true;
        healthy();
        spdlog::info("pub/sub: publishing to Redis at {}", where());
        for (;;) {
            std::vector<std::string> batch;
            if (handlers.outgoing)
                handlers.outgoing(batch);
            if (batch.empty()) {
                if (stopped)
                    co_return;
                // Nothing suspends between asking `outgoing` and starting this wait, so a wake on
                // the strand cannot slip in between. One that arrives during a write is covered
                // too, because the loop asks again before waiting.
                wake.expires_after(kIdlePing);
                boost::system::error_code ec;
                co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                // A cancelled wait means wake or stop, so `outgoing` is asked again; a wait that
                // ran out goes on to the PING.
                if (ec == asio::error::operation_aborted || stopped)
                    continue;
                batch.push_back({});  // idle: a PING
            }
            std::string out;
            for (const auto& m : batch) {
                out +=
                    m.empty() ? format_command({"PING"}) : format_command({"PUBLISH", channel, m});
            }
            co_await asio::async_write(socket, asio::buffer(out), asio::use_awaitable);
            // Redis answers each command in order, so three messages need three replies read here;
            // one left behind would be taken for the next batch's. An error reply is logged for
            // its message and the connection goes on.
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const auto reply = co_await reader.next(socket);
                if (reply->type == REDIS_REPLY_ERROR)
                    spdlog::warn("pub/sub: Redis refused a message: {}", text_of(reply.get()));
            }
        }
    }

    // What was taken and not written is lost; the caller's numbering shows the gap.
    void publisher_lost() { publishing = false; }

    asio::awaitable<void> serve_subscriber(tcp::socket& socket, ReplyReader& reader,
                                           const std::function<void()>& healthy) {
        const auto command = format_command({"SUBSCRIBE", channel});
        co_await asio::async_write(socket, asio::buffer(command), asio::use_awaitable);
        while (!stopped) {
            const auto reply = co_await reader.next(socket);
            if (reply->type == REDIS_REPLY_ERROR)
                throw std::runtime_error(std::string(text_of(reply.get())));
            // Both kinds handled below are arrays of three: the kind, the channel, then the
            // payload or the subscription count.
            if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 3)
                continue;
            const auto kind = text_of(reply->element[0]);
            if (kind == "message") {
                if (handlers.message)
                    handlers.message(text_of(reply->element[2]));
            } else if (kind == "subscribe") {
                healthy();
                spdlog::info("pub/sub: subscribed to {} at Redis {}", channel, where());
                // The handler runs first: what it resets is in place before anyone reads the
                // status as subscribed.
                if (handlers.subscribed)
                    handlers.subscribed();
                subscribed = true;
            }
        }
    }

    void subscriber_lost() {
        // The exchange limits the report to a subscription that was in place: further failed
        // attempts during the same outage do not call `unsubscribed` again, and neither does a
        // stop.
        if (subscribed.exchange(false) && handlers.unsubscribed && !stopped)
            handlers.unsubscribed();
    }

    asio::awaitable<void> run_publisher() {
        return run_connection(
            "cannot publish", publisher, publisher_pause,
            [this](tcp::socket& socket, ReplyReader& reader, const std::function<void()>& healthy) {
                return serve_publisher(socket, reader, healthy);
            },
            [this] { publisher_lost(); });
    }

    asio::awaitable<void> run_subscriber() {
        return run_connection(
            "the subscription was lost", subscriber, subscriber_pause,
            [this](tcp::socket& socket, ReplyReader& reader, const std::function<void()>& healthy) {
                return serve_subscriber(socket, reader, healthy);
            },
            [this] { subscriber_lost(); });
    }
};

// State gets its copy of the address before the move because state_ is declared ahead of address_;
// with the members swapped it would be built from a moved-from value.
RedisLink::RedisLink(asio::io_context& io, RedisAddress address, std::string channel,
                     Handlers handlers)
    : state_(std::make_shared<State>(io, address, std::move(channel), std::move(handlers))),
      address_(std::move(address)) {}

RedisLink::~RedisLink() {
    stop();
}

// Both coroutines run on the same strand, which is what lets them share State without a lock. Call
// this once: a second pair would overwrite the socket and timer pointers of the first.
void RedisLink::start() {
    auto s = state_;
    asio::co_spawn(s->strand, s->run_publisher(), asio::detached);
    asio::co_spawn(s->strand, s->run_subscriber(), asio::detached);
}

// The flag is set before posting, so both loops see it when their cancelled waits return. The
// exchange makes a later call, such as the destructor's after an explicit stop, do nothing.
void RedisLink::stop() {
    if (state_->stopped.exchange(true))
        return;
    asio::post(state_->strand, [s = state_] {
        // The publisher ends by itself once its queue is sent.
        boost::system::error_code ignored;
        // The subscriber may be waiting for a message that does not come, with no timer on that
        // read; closing the socket ends it.
        if (s->subscriber)
            s->subscriber->close(ignored);
        for (auto* timer : {s->publisher_pause, s->subscriber_pause})
            if (timer)
                timer->cancel();
        // Ends an idle wait, so the publisher asks `outgoing` once more and returns when it gets
        // nothing.
        s->wake.cancel();
    });
}

void RedisLink::wake() {
    // The lambda shares ownership of State, so it stays valid if the RedisLink is gone by the time
    // it runs.
    asio::post(state_->strand, [st = state_] { st->wake.cancel(); });
}

RedisLink::Status RedisLink::status() const {
    return {.publishing = state_->publishing, .subscribed = state_->subscribed};
}

}  // namespace morvalen::pubsub
