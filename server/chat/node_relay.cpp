#include "chat/node_relay.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <optional>
#include <random>
#include <vector>

#include "chat/relay_wire.hpp"

namespace morvalen::chat {

using json = nlohmann::json;

namespace {

constexpr auto kHeartbeat = std::chrono::seconds(1);
// A node not heard this long is taken for gone.
constexpr auto kSilence = std::chrono::milliseconds(3500);
// Events gathered into one message up to about this size; a larger one costs Redis and every
// subscriber a buffer that big at once.
constexpr std::size_t kBatchBytes = 128 * 1024;
// Messages waiting for the link; past this they are dropped (the others see the gap in the
// numbering and catch up).
constexpr std::size_t kMaxWaitingBytes = 64 * 1024 * 1024;

// Names this process among the nodes; a restarted node is a new one, whose numbers start again.
std::string new_node_id() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i)
        id += kHex[random() % 16];
    return id;
}

}  // namespace

NodeRelay::NodeRelay(boost::asio::io_context& io, pubsub::RedisAddress address, Hub& hub)
    : hub_(hub),
      node_(new_node_id()),
      heartbeat_(boost::asio::make_strand(io)),
      link_(io, std::move(address), std::string(kChannel),
            {.message = [this](std::string_view payload) { received(payload); },
             .subscribed = [this] { subscribed(); },
             .unsubscribed =
                 [this] {
                     spdlog::warn(
                         "pub/sub: events of other nodes do not arrive until the subscription "
                         "is back; the connections here then catch up");
                 },
             .outgoing = [this](std::vector<std::string>& messages) { take_outgoing(messages); }}) {
}

void NodeRelay::start() {
    spdlog::info("pub/sub: this node is {}; other nodes reached through Redis at {}:{}", node_,
                 link_.address().host, link_.address().port);
    link_.start();
    boost::asio::post(heartbeat_.get_executor(), [this] { beat(); });
}

void NodeRelay::stop() {
    if (stopped_.exchange(true))
        return;
    // Goodbye: the others need not catch up for this node's silence.
    publish({{"leaving", true}});
    link_.stop();
    boost::asio::post(heartbeat_.get_executor(), [this] { heartbeat_.cancel(); });
}

void NodeRelay::beat() {
    if (stopped_)
        return;
    publish({{"alive", true}});
    std::vector<std::string> silent;
    if (link_.status().subscribed) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(nodes_mutex_);
        std::erase_if(nodes_, [&](const auto& entry) {
            if (now - entry.second.heard < kSilence)
                return false;
            silent.push_back(entry.first);
            return true;
        });
    }
    if (!silent.empty())
        catch_up("node " + silent.front() + " fell silent without leaving");
    heartbeat_.expires_after(kHeartbeat);
    heartbeat_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            beat();
    });
}

json NodeRelay::health() const {
    const auto s = link_.status();
    const bool ok = s.publishing && s.subscribed;
    return {{"ok", ok},
            {"state", ok ? "connected" : "connecting"},
            {"node", node_},
            {"catchUps", catch_ups_.load()}};
}

bool NodeRelay::may_queue(std::size_t bytes) {
    if (link_.status().publishing && waiting_bytes_ + bytes <= kMaxWaitingBytes)
        return true;
    // Lost: the number is used all the same, so the others see a gap.
    ++next_number_;
    return false;
}

void NodeRelay::publish(json header) {
    bool first = false;
    {
        std::lock_guard lock(publish_mutex_);
        if (!may_queue(0))
            return;
        first = waiting_.empty();
        waiting_.push_back({std::move(header), {}, 0});
    }
    if (first)
        link_.wake();
}

void NodeRelay::publish_events(const std::vector<std::string>& user_ids, const Frame& frame) {
    if (user_ids.empty())
        return;
    bool first = false;
    {
        std::lock_guard lock(publish_mutex_);
        if (!may_queue(frame->size()))
            return;
        first = waiting_.empty();
        if (first || waiting_.back().events == 0 || waiting_.back().body.size() >= kBatchBytes) {
            waiting_.push_back({json::object(), {}, 0});
            last_receivers_.clear();
        }
        auto& message = waiting_.back();
        const bool same = message.events > 0 && user_ids == last_receivers_;
        const auto before = message.body.size();
        append_event(message.body, user_ids, same, *frame);
        ++message.events;
        waiting_bytes_ += message.body.size() - before;
        if (!same)
            last_receivers_ = user_ids;
    }
    if (first)
        link_.wake();
}

void NodeRelay::take_outgoing(std::vector<std::string>& messages) {
    std::lock_guard lock(publish_mutex_);
    for (auto& m : waiting_) {
        m.header["node"] = node_;
        m.header["n"] = next_number_++;
        if (m.events > 0)
            m.header["events"] = m.events;
        auto payload = m.header.dump();
        payload += '\n';
        payload += m.body;
        messages.push_back(std::move(payload));
    }
    waiting_.clear();
    waiting_bytes_ = 0;
    last_receivers_.clear();
}

void NodeRelay::publish_sign_in(const std::string& user_id, const std::string& platform,
                                std::int64_t signed_in_at) {
    publish({{"signIn", {{"user", user_id}, {"platform", platform}, {"at", signed_in_at}}}});
}

void NodeRelay::publish_kick_user(const std::string& user_id, const std::string& reason) {
    publish({{"kickUser", {{"user", user_id}, {"reason", reason}}}});
}

void NodeRelay::received(std::string_view payload) {
    const auto newline = payload.find('\n');
    if (newline == std::string_view::npos) {
        spdlog::warn("pub/sub: ignored a message without a header");
        return;
    }
    const auto header = json::parse(payload.substr(0, newline), nullptr, false);
    if (!header.is_object() || !header.contains("node") || !header["node"].is_string() ||
        !header.contains("n") || !header["n"].is_number_unsigned()) {
        spdlog::warn("pub/sub: ignored a message with an unreadable header");
        return;
    }
    const auto node = header["node"].get<std::string>();
    if (node == node_)
        return;
    const auto number = header["n"].get<std::uint64_t>();
    std::optional<std::uint64_t> expected;
    {
        std::lock_guard lock(nodes_mutex_);
        const auto [it, first] = nodes_.try_emplace(node, Known{number, {}});
        if (!first && number != it->second.number + 1)
            expected = it->second.number + 1;
        it->second.number = number;
        it->second.heard = std::chrono::steady_clock::now();
        if (header.contains("leaving"))
            nodes_.erase(it);
    }
    if (expected)
        catch_up("messages " + std::to_string(*expected) + " to " + std::to_string(number - 1) +
                 " of node " + node + " were lost");
    try {
        if (header.contains("events")) {
            const auto& count = header["events"];
            const auto events = read_events(payload.substr(newline + 1));
            if (!count.is_number_unsigned() || !events ||
                events->size() != count.get<std::size_t>()) {
                // Its number is taken, so no gap would show: its receivers here must read what
                // they missed from the database, as after a lost message.
                catch_up("events " + std::to_string(number) + " of node " + node + " did not read");
                return;
            }
            std::vector<HereEvent> here;
            here.reserve(events->size());
            for (const auto& e : *events) {
                // An event for the receivers of the one before views the same list, which the
                // hub then looks up once.
                here.push_back({e.same_receivers ? here.back().users
                                                 : std::span<const std::string_view>(e.receivers),
                                e.frame});
            }
            hub_.send_here(here);
        } else if (header.contains("signIn")) {
            const auto& s = header["signIn"];
            hub_.sign_in_elsewhere(s.at("user").get<std::string>(),
                                   s.at("platform").get<std::string>(),
                                   s.at("at").get<std::int64_t>());
        } else if (header.contains("kickUser")) {
            const auto& k = header["kickUser"];
            hub_.kick_user_here(k.at("user").get<std::string>(), k.at("reason").get<std::string>());
        }
    } catch (const json::exception& e) {
        spdlog::warn("pub/sub: ignored an unreadable message of node {}: {}", node, e.what());
    }
}

void NodeRelay::subscribed() {
    // Whatever other nodes published before the subscription was in place did not arrive.
    {
        std::lock_guard lock(nodes_mutex_);
        nodes_.clear();
    }
    if (hub_.connection_count() > 0)
        catch_up("the subscription to the other nodes' events was (re)established");
}

void NodeRelay::catch_up(const std::string& why) {
    ++catch_ups_;
    const auto closed = hub_.close_all_to_catch_up();
    spdlog::warn("pub/sub: {}; closed {} connections here so that their clients catch up", why,
                 closed);
}

}  // namespace morvalen::chat
