#pragma once
// One client's WebSocket: reads frames, runs its requests in order, writes answers and events
// through one queue with one write in flight, and enforces the abuse limits of PROTOCOL.md.
// Requests run on the worker pool. Consecutive sends are handed to the store straight from the
// connection's strand, in order, and wait for their group commit together (so a client's sends
// keep their order without each waiting for the disk alone). Consecutive pure reads
// (`Service::reads_only`) run side by side, a few at once, each answered as it finishes: a big
// answer (the conversation list) does not hold a small one behind it. Every other request is a
// write and runs alone: it waits until every earlier request is answered, and later ones wait
// for it. A send waits for earlier reads, and a read for earlier sends.
//
// Threading: all state lives on the connection's strand (its stream's executor); `deliver`, `kick`
// and `close` may be called from any thread and post themselves there.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "chat/hub.hpp"
#include "http/types.hpp"

namespace morvalen::chat {

class Service;

struct SessionLimits {
    std::size_t max_frame_bytes = 64 * 1024;
    std::size_t max_queued_bytes = 8 * 1024 * 1024;  // a reader this far behind is dropped
    double requests_per_second = 200;
    double request_burst = 400;
    int max_malformed = 20;
    int max_failed_logins = 3;
    // A connection refused this often for its rate within one window is closed (1008). Counted
    // over a window rather than in a row: a flood that gets the odd request through as the bucket
    // refills is still a flood.
    int max_refused_for_rate = 2000;
    std::chrono::seconds flood_window{10};
    // A connection without a successful sign-in this long after it opened is closed
    // (kCloseNoSignIn), so connections that never sign in cannot pile up.
    std::chrono::seconds sign_in_deadline{15};
};

// The close code of a connection that did not sign in within the deadline (see PROTOCOL.md).
inline constexpr std::uint16_t kCloseNoSignIn = 4001;
// The close code of a connection that may have missed events (another node's were lost on the
// way): the client connects again and reads what it missed.
inline constexpr std::uint16_t kCloseCatchUp = 4002;

class Session : public Peer, public std::enable_shared_from_this<Session> {
  public:
    Session(http::Upgrade&& upgrade, Service& service, Hub& hub, boost::asio::thread_pool& workers,
            SessionLimits limits);
    ~Session() override;

    void start();
    void deliver(Frame frame) override;
    void kick(const std::string& reason) override;
    void close_to_catch_up() override;
    // Closes without telling the client to sign out (server stopping): it reconnects.
    void close();

  private:
    // How a request runs beside the others (see the top of this file).
    enum class Lane { alone, read, send };
    struct Request {
        std::int64_t id = 0;
        std::string op;
        nlohmann::json data;
        std::string caller;  // who was signed in when the request was taken
        Lane lane = Lane::alone;
    };

    void on_accept(boost::beast::error_code ec);
    void read();
    void on_read(boost::beast::error_code ec, std::size_t bytes);
    void take_frame(std::string_view text);
    void next_request();
    // What a request ended with, handed back to the strand.
    struct Outcome {
        std::string frame;
        std::string login_user, login_platform, login_sig;
        std::int64_t login_app_id = 0;
        bool logout = false;
        bool failed_login = false;
        Lane lane = Lane::alone;
    };
    void run(Request request);
    void start_send(Request request);
    static Outcome send_answered(std::string frame);
    void finish(Outcome outcome);
    void answer(std::int64_t id, const std::string& frame_text);
    // `app_id` and `user_sig` are those of the sign-in, checked again once the hub has this
    // connection.
    void signed_in(const std::string& user_id, const std::string& platform, std::int64_t app_id,
                   const std::string& user_sig);
    void queue(Frame frame);
    void write();
    void on_write(boost::beast::error_code ec, std::size_t bytes);
    void shut(boost::beast::websocket::close_code code, const std::string& why);
    void forget();
    bool take_token();
    // True when this refusal makes the connection a flood (see SessionLimits).
    bool flooding();
    void watch_sign_in_deadline();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    // The HTTP layer hands over streams bound to a strand of their own, so every completion
    // handler and everything posted here runs serialised.
    boost::asio::any_io_executor executor_;
    http::Request handshake_;
    http::ConnectionSlot slot_;  // this connection's place under the server's connection limits
    Service& service_;
    Hub& hub_;
    boost::asio::thread_pool& workers_;
    SessionLimits limits_;

    boost::beast::flat_buffer buffer_;
    std::deque<Request> requests_;
    bool alone_running_ = false;       // a request that runs alone is under way
    std::size_t reads_running_ = 0;    // reads under way side by side
    std::size_t sends_in_flight_ = 0;  // sends handed to the store, not answered yet
    std::deque<Frame> outbox_;
    Frame in_flight_;  // the buffer of the write under way
    std::size_t in_flight_count_ = 0;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;  // no more frames are accepted or queued
    bool close_after_write_ = false;
    boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::normal;

    std::string user_id_;
    std::string platform_;
    int malformed_ = 0;
    int failed_logins_ = 0;
    int refused_for_rate_ = 0;  // in the window that began at flood_window_start_
    std::chrono::steady_clock::time_point flood_window_start_;
    boost::asio::steady_timer sign_in_deadline_;
    double tokens_ = 0;
    std::chrono::steady_clock::time_point refill_at_;
};

}  // namespace morvalen::chat
