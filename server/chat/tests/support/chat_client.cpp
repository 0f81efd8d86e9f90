#include "chat_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

#include "support/http_client.hpp"

namespace morvalen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// The "close code" of a connection that ended without a close frame (the server died).
constexpr int kConnectionLost = -1;
}  // namespace

ChatUser register_chat_user(std::uint16_t port, const std::string& account) {
    const auto r =
        post_json(port, "/v1/member/register", {{"account", account}, {"password", "secret1"}})
            .json();
    if (!r.is_object() || !r.value("userid", json()).is_string() ||
        !r.value("user_sig", json()).is_string()) {
        throw std::runtime_error("registering " + account + " failed: " + r.dump());
    }
    return {r["userid"].get<std::string>(), r["user_sig"].get<std::string>(),
            r["token"].get<std::string>(), r["morvalen_id"].get<std::string>()};
}

void authorise_friend_request(std::uint16_t port, const ChatUser& from, const ChatUser& to) {
    const auto r =
        post_json(
            port, "/v1/member/friend.request",
            {{"user_id", from.user_id}, {"target_morvalen_id", to.morvalen_id}, {"wording", ""}},
            from.token)
            .json();
    if (!r.is_object() || r.value("success", false) != true ||
        r["data"].value("target_user_id", "") != to.user_id) {
        throw std::runtime_error("authorising " + from.user_id + " -> " + to.user_id +
                                 " failed: " + r.dump());
    }
}

std::unique_ptr<ChatClient> signed_in_client(std::uint16_t port, std::int64_t app_id,
                                             const ChatUser& user, const std::string& platform) {
    auto c = std::make_unique<ChatClient>(port);
    const auto answer = c->sign_in(app_id, user, platform);
    if (answer.value("code", -1) != 0)
        throw std::runtime_error("login failed: " + answer.dump());
    return c;
}

struct ChatClient::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
    std::optional<int> closed;

    // Runs one asynchronous step to completion, or throws after the deadline.
    template <class Start>
    beast::error_code run(Start&& start, const char* what) {
        std::optional<beast::error_code> result;
        io.restart();
        start([&](beast::error_code ec, std::size_t = 0) { result = ec; });
        io.run_for(kWait);
        if (!result) {
            beast::error_code ignored;
            ws.next_layer().cancel(ignored);
            io.restart();
            io.run_for(std::chrono::seconds(1));
            throw std::runtime_error(std::string("timed out ") + what);
        }
        return *result;
    }
};

ChatClient::ChatClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/chat");
}

ChatClient::~ChatClient() {
    if (impl_->closed)
        return;
    beast::error_code ignored;
    impl_->ws.next_layer().close(ignored);
}

void ChatClient::read_message() {
    if (impl_->closed)
        throw std::runtime_error("the server closed the connection (" +
                                 std::to_string(*impl_->closed) + ")");
    impl_->buffer.clear();
    const auto ec =
        impl_->run([&](auto handler) { impl_->ws.async_read(impl_->buffer, std::move(handler)); },
                   "waiting for a frame");
    if (ec == websocket::error::closed) {
        impl_->closed = impl_->ws.reason().code;
        return;
    }
    if (ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == beast::error::timeout || ec == asio::error::broken_pipe) {
        impl_->closed = kConnectionLost;
        return;
    }
    if (ec)
        throw std::runtime_error("reading a frame: " + ec.message());
    const auto parsed = json::parse(beast::buffers_to_string(impl_->buffer.data()));
    // Frames that queued up arrive as one array; each element counts as if it came alone.
    for (const auto& frame : parsed.is_array() ? parsed : json::array({parsed})) {
        // An array is never nested: a client reads one level.
        if (!frame.is_object())
            throw std::runtime_error("a frame that is not a JSON object: " + frame.dump());
        if (frame.contains("id"))
            answers_.push_back(frame);
        else
            events_.push_back(frame);
    }
}

std::optional<json> ChatClient::send_raw(const std::string& text,
                                         std::optional<std::int64_t> answer_id) {
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
    if (!answer_id)
        return std::nullopt;
    return wait_answer(*answer_id);
}

json ChatClient::wait_answer(std::int64_t answer_id) {
    for (;;) {
        for (auto it = answers_.begin(); it != answers_.end(); ++it) {
            if ((*it)["id"] == answer_id) {
                auto answer = std::move(*it);
                answers_.erase(it);
                return answer;
            }
        }
        read_message();
        if (impl_->closed) {
            throw std::runtime_error("the server closed the connection (" +
                                     std::to_string(*impl_->closed) + ") instead of answering");
        }
    }
}

std::int64_t ChatClient::send_request(const std::string& op, const json& data) {
    const auto id = next_id_++;
    send_raw(json{{"id", id}, {"op", op}, {"data", data}}.dump());
    return id;
}

std::optional<json> ChatClient::next_answer() {
    while (answers_.empty()) {
        if (impl_->closed)
            return std::nullopt;
        read_message();
    }
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

json ChatClient::request(const std::string& op, const json& data) {
    const auto id = next_id_++;
    return *send_raw(json{{"id", id}, {"op", op}, {"data", data}}.dump(), id);
}

json ChatClient::ok(const std::string& op, const json& data) {
    const auto answer = request(op, data);
    if (answer.value("code", -1) != 0)
        throw std::runtime_error(op + " failed: " + answer.dump());
    return answer.value("data", json::object());
}

json ChatClient::sign_in(std::int64_t app_id, const ChatUser& user, const std::string& platform) {
    return request("login", {{"appID", app_id},
                             {"userID", user.user_id},
                             {"userSig", user.user_sig},
                             {"platform", platform}});
}

json ChatClient::take_event(const std::string& name,
                            const std::function<bool(const json&)>& match) {
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if ((*it)["event"] == name && (!match || match(*it))) {
                auto event = std::move(*it);
                events_.erase(it);
                return event;
            }
        }
        read_message();
        if (impl_->closed)
            throw std::runtime_error("the connection closed before the event \"" + name + "\"");
    }
}

std::size_t ChatClient::count_events(const std::string& name,
                                     const std::function<bool(const json&)>& match) const {
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(),
                      [&](const json& e) { return e["event"] == name && (!match || match(e)); }));
}

int ChatClient::wait_closed() {
    while (!impl_->closed)
        read_message();
    return *impl_->closed;
}

}  // namespace morvalen::testing
