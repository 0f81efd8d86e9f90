#include "chat/session.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include "chat/failure.hpp"
#include "chat/frame.hpp"
#include "chat/service.hpp"

namespace morvalen::chat {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using json = nlohmann::json;

namespace {

// Largest batch of frames sent as one message (the client's frame limit is far above).
constexpr std::size_t kBatchBytes = 256 * 1024;
// Sends of one connection waiting for their commit at once; more wait in the request queue.
constexpr std::size_t kMaxSendsInFlight = 64;
// Reads of one connection running at once; a few are enough for a sign-in's burst, and more would
// let one connection take the whole worker pool.
constexpr std::size_t kMaxReadsAtOnce = 3;

// The same answer around `data` already serialized.
std::string answer_ok_text(std::int64_t id, std::string_view data) {
    std::string out;
    out.reserve(data.size() + 40);
    out += R"({"code":0,"data":)";
    out += data;
    out += R"(,"id":)";
    out += std::to_string(id);
    out += '}';
    return out;
}

// Serialized apart rather than placed in a frame object, which would copy the whole answer first
// (thousands of entries in a conversation list).
std::string answer_ok(std::int64_t id, const json& data) {
    return answer_ok_text(id, data.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string answer_error(std::int64_t id, int c, const std::string& message) {
    return json{{"id", id}, {"code", c}, {"message", message}}.dump(-1, ' ', false,
                                                                    json::error_handler_t::replace);
}

// The error answer of a refused or failed request.
std::string answer_failure(std::int64_t id, const std::string& op, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& f) {
        return answer_error(id, f.code(), f.what());
    } catch (const json::exception& e) {
        return answer_error(id, code::bad_request, std::string("Malformed data: ") + e.what());
    } catch (const std::exception& e) {
        spdlog::error("chat: \"{}\" failed: {}", op, e.what());
    } catch (...) {
        spdlog::error("chat: \"{}\" failed", op);
    }
    return answer_error(id, code::internal, "The chat service failed; try again.");
}

}  // namespace

Session::Session(http::Upgrade&& upgrade, Service& service, Hub& hub, asio::thread_pool& workers,
                 SessionLimits limits)
    : ws_(std::move(upgrade.stream)),
      executor_(ws_.get_executor()),
      handshake_(std::move(upgrade.request)),
      slot_(std::move(upgrade.slot)),
      service_(service),
      hub_(hub),
      workers_(workers),
      limits_(limits),
      sign_in_deadline_(executor_),
      tokens_(limits.request_burst),
      refill_at_(std::chrono::steady_clock::now()) {}

Session::~Session() = default;

void Session::start() {
    // Small frames go out at once; with Nagle's algorithm every event after the first would wait
    // for the client's delayed acknowledgement.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(limits_.max_frame_bytes);
    ws_.auto_fragment(false);
    asio::post(executor_, [self = shared_from_this()] {
        self->ws_.async_accept(self->handshake_,
                               [self](beast::error_code ec) { self->on_accept(ec); });
    });
}

void Session::on_accept(beast::error_code ec) {
    if (ec)
        return;
    ws_.text(true);
    watch_sign_in_deadline();
    read();
}

void Session::watch_sign_in_deadline() {
    sign_in_deadline_.expires_after(limits_.sign_in_deadline);
    // A weak reference: the timer must not keep a closed connection alive until it fires.
    sign_in_deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        const auto self = weak.lock();
        if (ec || !self || !self->user_id_.empty() || self->closing_)
            return;
        self->shut(static_cast<websocket::close_code>(kCloseNoSignIn), "no sign-in in time");
    });
}

void Session::read() {
    if (closing_)
        return;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        self->on_read(ec, n);
    });
}

void Session::on_read(beast::error_code ec, std::size_t) {
    if (ec) {
        // Closed by the peer, timed out, or a frame over the limit (Beast answers 1009 itself).
        closing_ = true;
        sign_in_deadline_.cancel();
        forget();
        return;
    }
    const auto data = buffer_.cdata();
    const std::string text(static_cast<const char*>(data.data()), data.size());
    buffer_.consume(buffer_.size());
    take_frame(text);
    read();
}

bool Session::flooding() {
    const auto now = std::chrono::steady_clock::now();
    if (now - flood_window_start_ >= limits_.flood_window) {
        flood_window_start_ = now;
        refused_for_rate_ = 0;
    }
    return ++refused_for_rate_ > limits_.max_refused_for_rate;
}

bool Session::take_token() {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> elapsed = now - refill_at_;
    refill_at_ = now;
    tokens_ =
        std::min(limits_.request_burst, tokens_ + elapsed.count() * limits_.requests_per_second);
    if (tokens_ < 1)
        return false;
    tokens_ -= 1;
    return true;
}

void Session::take_frame(std::string_view text) {
    if (closing_)
        return;
    auto frame = decode_frame(text);
    const std::int64_t id = frame.id;
    const bool has_id = id > 0;
    if (frame.kind == DecodedFrame::Kind::malformed) {
        if (++malformed_ > limits_.max_malformed) {
            shut(websocket::close_code::policy_error, "too many malformed frames");
            return;
        }
        if (has_id) {
            queue(std::make_shared<const std::string>(answer_error(
                id, code::bad_request,
                "A request is {\"id\": positive number, \"op\": text, \"data\": object}.")));
        }
        return;
    }
    if (!take_token()) {
        if (flooding()) {
            shut(websocket::close_code::policy_error, "request flood");
            return;
        }
        if (has_id) {
            queue(std::make_shared<const std::string>(
                answer_error(id, code::rate_limited, "Too many requests; slow down.")));
        }
        return;
    }
    auto op = std::move(frame.op);
    json data = std::move(frame.data);
    if (!has_id) {
        // Notifications: only typing, only when signed in; nothing is answered.
        if (op == "typing" && !user_id_.empty()) {
            asio::post(workers_,
                       [self = shared_from_this(), user = user_id_, data = std::move(data)] {
                           try {
                               self->service_.typing(Caller{user}, data);
                           } catch (const std::exception&) {
                               // A typing hint that cannot be delivered is not worth an error.
                           }
                       });
        }
        return;
    }
    requests_.push_back(Request{id, std::move(op), std::move(data), {}});
    next_request();
}

void Session::next_request() {
    while (!alone_running_ && !requests_.empty() && !closing_) {
        const bool signed_in = !user_id_.empty();
        const auto& op = requests_.front().op;
        if (signed_in && Service::answers_later(op)) {
            // A send is a write: the reads before it answer what was there before it.
            if (reads_running_ > 0 || sends_in_flight_ >= kMaxSendsInFlight)
                return;
            auto request = std::move(requests_.front());
            requests_.pop_front();
            request.caller = user_id_;
            request.lane = Lane::send;
            ++sends_in_flight_;
            start_send(std::move(request));
            continue;
        }
        // Whatever comes after a send sees it stored.
        if (sends_in_flight_ > 0)
            return;
        // Before sign-in everything runs alone: the sign-in decides who the caller is.
        const auto lane = signed_in && Service::reads_only(op) ? Lane::read : Lane::alone;
        if (lane == Lane::read) {
            if (reads_running_ >= kMaxReadsAtOnce)
                return;
            ++reads_running_;
        } else {
            if (reads_running_ > 0)
                return;
            alone_running_ = true;
        }
        auto request = std::move(requests_.front());
        requests_.pop_front();
        request.caller = user_id_;
        request.lane = lane;
        asio::post(workers_, [self = shared_from_this(), request = std::move(request)]() mutable {
            self->run(std::move(request));
        });
    }
}

Session::Outcome Session::send_answered(std::string frame) {
    Outcome out;
    out.frame = std::move(frame);
    out.lane = Lane::send;
    return out;
}

// On the strand: checking a send is quick and handing it to the store never blocks, and doing
// both here keeps the sends of this connection in their order.
void Session::start_send(Request request) {
    auto reply = [self = shared_from_this(), id = request.id, op = request.op](
                     Service::Answer answer, std::exception_ptr error) {
        if (error)
            self->finish(send_answered(answer_failure(id, op, error)));
        else if (!answer.text.empty())
            self->finish(send_answered(answer_ok_text(id, answer.text)));
        else
            self->finish(send_answered(answer_ok(id, answer.value)));
    };
    try {
        service_.handle_async(Caller{request.caller}, request.op, request.data, std::move(reply));
    } catch (...) {
        finish(send_answered(answer_failure(request.id, request.op, std::current_exception())));
    }
}

// Runs on a worker thread; touches only the request and the thread-safe service.
void Session::run(Request request) {
    Outcome out;
    out.lane = request.lane;
    try {
        if (request.op == "login") {
            if (!request.caller.empty())
                fail(code::bad_request, "Already signed in on this connection.");
            const Args a(request.data);
            const auto user = a.text("userID", 128);
            const auto sig = a.text("userSig", 1024);
            const auto app_id = a.integer("appID");
            out.login_platform = a.optional_text("platform", "web", 32);
            auto answer = service_.sign_in(app_id, user, sig);
            out.login_user = user;
            out.login_sig = sig;
            out.login_app_id = app_id;
            out.frame = answer_ok(request.id, answer);
        } else if (request.caller.empty()) {
            fail(code::not_signed_in, "Sign in first.");
        } else if (request.op == "logout") {
            out.logout = true;
            out.frame = answer_ok(request.id, json::object());
        } else {
            out.frame = answer_ok(
                request.id, service_.handle(Caller{request.caller}, request.op, request.data));
        }
    } catch (...) {
        out.frame = answer_failure(request.id, request.op, std::current_exception());
    }
    out.failed_login = request.op == "login" && out.login_user.empty();
    finish(std::move(out));
}

// Any thread: hands the answer to the connection's strand and takes the next request.
void Session::finish(Outcome outcome) {
    asio::post(executor_, [self = shared_from_this(), out = std::move(outcome)]() mutable {
        if (!out.login_user.empty())
            self->signed_in(out.login_user, out.login_platform, out.login_app_id, out.login_sig);
        self->queue(std::make_shared<const std::string>(std::move(out.frame)));
        switch (out.lane) {
            case Lane::send:
                --self->sends_in_flight_;
                break;
            case Lane::read:
                --self->reads_running_;
                break;
            case Lane::alone:
                self->alone_running_ = false;
                break;
        }
        if (out.failed_login && ++self->failed_logins_ >= self->limits_.max_failed_logins) {
            self->shut(websocket::close_code::policy_error, "too many failed sign-ins");
            return;
        }
        if (out.logout) {
            self->forget();
            self->shut(websocket::close_code::normal, "signed out");
            return;
        }
        self->next_request();
    });
}

void Session::signed_in(const std::string& user_id, const std::string& platform,
                        std::int64_t app_id, const std::string& user_sig) {
    if (closing_)
        return;
    user_id_ = user_id;
    platform_ = platform;
    sign_in_deadline_.cancel();
    const bool first = !hub_.online(user_id);
    auto replaced = hub_.attach(user_id, platform, shared_from_this());
    if (replaced && replaced.get() != this)
        replaced->kick("multipleAccount");
    // The signature was checked before this connection joined the hub, and a revocation that
    // committed in between kicked the connections it found there, not this one. Checked again
    // now: a revocation after this check finds the connection in the hub.
    asio::post(workers_, [self = shared_from_this(), user_id, app_id, user_sig] {
        try {
            self->service_.check_signature(app_id, user_id, user_sig);
        } catch (const Failure&) {
            asio::post(self->executor_, [self, user_id] {
                if (self->user_id_ != user_id || self->closing_)
                    return;
                self->forget();  // out of the hub, and offline if it was the last connection
                self->kick("credentialsChanged");
            });
        } catch (const std::exception& e) {
            spdlog::error("chat: cannot check a sign-in again: {}", e.what());
        }
    });
    if (first) {
        asio::post(workers_, [self = shared_from_this(), user_id] {
            try {
                self->service_.presence(user_id, true);
            } catch (const std::exception&) {
            }
        });
    }
}

void Session::deliver(Frame frame) {
    asio::post(executor_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        self->queue(std::move(frame));
    });
}

void Session::kick(const std::string& reason) {
    auto frame = make_event("kicked", json{{"reason", reason}}.dump());
    asio::post(executor_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        if (self->closing_)
            return;
        self->user_id_.clear();  // already replaced in the hub; do not detach the newer one
        self->queue(std::move(frame));
        self->closing_ = true;
        self->close_after_write_ = true;
        self->close_code_ = websocket::close_code::policy_error;
        if (!self->writing_)
            self->write();
    });
}

void Session::close_to_catch_up() {
    asio::post(executor_, [self = shared_from_this()] {
        self->shut(static_cast<websocket::close_code>(kCloseCatchUp), "events may have been lost");
    });
}

void Session::close() {
    asio::post(executor_, [self = shared_from_this()] {
        self->shut(websocket::close_code::going_away, "server stopping");
    });
}

void Session::queue(Frame frame) {
    if (closing_ && !close_after_write_)
        return;
    queued_bytes_ += frame->size();
    outbox_.push_back(std::move(frame));
    if (queued_bytes_ > limits_.max_queued_bytes) {
        // A client that does not read its events would hold the server's memory.
        outbox_.clear();
        queued_bytes_ = 0;
        in_flight_count_ = 0;
        forget();
        closing_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        return;
    }
    if (!writing_)
        write();
}

void Session::write() {
    if (outbox_.empty()) {
        if (close_after_write_) {
            close_after_write_ = false;
            forget();
            ws_.async_close(close_code_, [self = shared_from_this()](beast::error_code) {});
        }
        return;
    }
    writing_ = true;
    // Frames that queued up while the previous write was under way go out as one JSON array in
    // one WebSocket message: a busy receiver costs one write per batch, not one per event.
    in_flight_count_ = 1;
    if (outbox_.size() == 1 || outbox_.front()->size() >= kBatchBytes) {
        in_flight_ = outbox_.front();
    } else {
        // A frame may already be an array of several (a batch another node relayed): its
        // frames join this array rather than nest in it.
        std::string batch = "[";
        batch += frames_in(*outbox_.front());
        for (std::size_t i = 1;
             i < outbox_.size() && batch.size() + outbox_[i]->size() < kBatchBytes; ++i) {
            batch += ',';
            batch += frames_in(*outbox_[i]);
            ++in_flight_count_;
        }
        batch += ']';
        in_flight_ = std::make_shared<const std::string>(std::move(batch));
    }
    ws_.async_write(asio::buffer(*in_flight_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                        self->on_write(ec, n);
                    });
}

void Session::on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    in_flight_.reset();
    for (std::size_t i = 0; i < in_flight_count_ && !outbox_.empty(); ++i) {
        queued_bytes_ -= outbox_.front()->size();
        outbox_.pop_front();
    }
    in_flight_count_ = 0;
    if (ec) {
        closing_ = true;
        outbox_.clear();
        queued_bytes_ = 0;
        forget();
        return;
    }
    write();
}

void Session::shut(websocket::close_code code, const std::string& why) {
    if (closing_ && !close_after_write_)
        return;
    spdlog::debug("chat: closing a connection: {}", why);
    closing_ = true;
    sign_in_deadline_.cancel();
    close_after_write_ = true;
    close_code_ = code;
    if (!writing_)
        write();
}

void Session::forget() {
    if (user_id_.empty())
        return;
    const auto user = user_id_;
    hub_.detach(user, platform_, this);
    user_id_.clear();
    if (!hub_.online(user)) {
        asio::post(workers_, [self = shared_from_this(), user] {
            try {
                self->service_.presence(user, false);
            } catch (const std::exception&) {
            }
        });
    }
}

}  // namespace morvalen::chat
