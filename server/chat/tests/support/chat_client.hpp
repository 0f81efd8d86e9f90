#pragma once
// A small synchronous WebSocket client of the chat protocol for tests: one connection to /chat of
// a running morvalen-server, requests answered by id, events kept in arrival order until a test
// waits for them. Every wait has a deadline and throws when it passes, so a missing frame fails
// the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace morvalen::testing {

using nlohmann::json;

// An account registered through the member API, with the signature it was issued and its member
// API session.
struct ChatUser {
    std::string user_id;
    std::string user_sig;
    std::string token;
    std::string morvalen_id;
};
ChatUser register_chat_user(std::uint16_t port, const std::string& account);
// Asks the account service, as the interface does, to let `from` send `to` a friend application
// (by `to`'s morvalen ID); throws when it refuses.
void authorise_friend_request(std::uint16_t port, const ChatUser& from, const ChatUser& to);

class ChatClient {
  public:
    static constexpr std::chrono::seconds kWait{10};

    explicit ChatClient(std::uint16_t port);
    ~ChatClient();
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    // Sends {id, op, data} and returns the whole answer frame ({id, code, data | message}).
    json request(const std::string& op, const json& data = json::object());
    // `request` that must succeed; returns its `data`.
    json ok(const std::string& op, const json& data = json::object());
    // The `login` request.
    json sign_in(std::int64_t app_id, const ChatUser& user, const std::string& platform = "test");

    // Sends `text` as it is. With `answer_id`, returns the answer to that id.
    std::optional<json> send_raw(const std::string& text,
                                 std::optional<std::int64_t> answer_id = std::nullopt);
    // The answer to a request sent earlier with `send_raw`, waiting for it if needed.
    json wait_answer(std::int64_t answer_id);

    // Sends a request without waiting for its answer and returns its id (requests in flight).
    std::int64_t send_request(const std::string& op, const json& data);
    // The oldest answer not yet taken, waiting for one. Empty once the connection has ended (closed
    // by the server, or cut because the server died) and every answer that arrived was taken.
    std::optional<json> next_answer();

    // The first event `name` (matching `match`) not yet taken, waiting for it if needed.
    json take_event(const std::string& name,
                    const std::function<bool(const json&)>& match = nullptr);
    // How many events `name` matching `match` arrived so far (without waiting).
    std::size_t count_events(const std::string& name,
                             const std::function<bool(const json&)>& match = nullptr) const;

    // Every event that arrived so far and was not taken (without waiting), oldest first.
    const std::deque<json>& pending_events() const { return events_; }

    // Waits until the server closes the connection and returns the close code.
    int wait_closed();

  private:
    struct Impl;
    // Reads one WebSocket message and files its frames (answers and events).
    void read_message();
    std::unique_ptr<Impl> impl_;
    std::int64_t next_id_ = 1;
    std::deque<json> answers_;
    std::deque<json> events_;
};

// A client signed in as `user`; throws when the sign-in is refused.
std::unique_ptr<ChatClient> signed_in_client(std::uint16_t port, std::int64_t app_id,
                                             const ChatUser& user,
                                             const std::string& platform = "test");

}  // namespace morvalen::testing
