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
                 }}) {}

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
    publish({{"leaving", true}}, {});
    link_.stop();
    boost::asio::post(heartbeat_.get_executor(), [this] { heartbeat_.cancel(); });
}

void NodeRelay::beat() {
    if (stopped_)
        return;
    publish({{"alive", true}}, {});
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

void NodeRelay::publish(json header, std::string_view body) {
    std::lock_guard lock(publish_mutex_);
    header["node"] = node_;
    header["n"] = next_number_++;
    auto payload = header.dump();
    payload += '\n';
    payload += body;
    // Refused while the link is down: the number is used all the same, so the others see a gap.
    link_.publish(std::move(payload));
}

void NodeRelay::publish_events(const std::vector<std::string>& user_ids, const Frame& frame) {
    if (user_ids.empty())
        return;
    // The receivers travel in front of the frame; the header gives the length of their block.
    auto body = receivers_block(user_ids);
    const auto block = body.size();
    body += *frame;
    publish({{"to", block}}, body);
}

void NodeRelay::publish_sign_in(const std::string& user_id, const std::string& platform,
                                std::int64_t signed_in_at) {
    publish({{"signIn", {{"user", user_id}, {"platform", platform}, {"at", signed_in_at}}}}, {});
}

void NodeRelay::publish_kick_user(const std::string& user_id, const std::string& reason) {
    publish({{"kickUser", {{"user", user_id}, {"reason", reason}}}}, {});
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
        if (header.contains("to")) {
            const auto body = payload.substr(newline + 1);
            const auto block = header["to"].get<std::size_t>();
            const auto users =
                block <= body.size() ? read_receivers(body.substr(0, block)) : std::nullopt;
            if (!users) {
                spdlog::warn("pub/sub: ignored events of node {} with unreadable receivers", node);
                return;
            }
            hub_.send_here(*users, std::make_shared<const std::string>(body.substr(block)));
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
