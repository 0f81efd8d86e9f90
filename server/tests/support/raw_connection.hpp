#pragma once
// A raw TCP connection to the test server for tests that play an attacker: it sends exactly the
// bytes it is given (half a header, a header without its body, a body in slow pieces) and waits for
// what the server does about it, each wait with a deadline so a missing answer fails the test.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::testing {

class RawConnection {
  public:
    // Connects to 127.0.0.1:port from the loopback address `from` (any of 127.0.0.0/8), so a test
    // can be several clients. Throws when the connection cannot be made.
    explicit RawConnection(std::uint16_t port, const std::string& from = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends all of `bytes`; false when the server has closed the connection.
    bool send(std::string_view bytes);
    // Reads until one whole HTTP answer has arrived (a "100 Continue" counts as one), the server
    // closes, or `wait` passes; returns what arrived (empty when nothing did).
    std::string read_answer(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Waits until the server ends the connection; false when `wait` passes first.
    bool wait_closed(std::chrono::milliseconds wait = std::chrono::seconds(10));
    void close();

  private:
    // Reads what is available within the deadline into pending_; false once the peer closed.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool peer_closed_ = false;
    std::string pending_;
};

// The status code of an HTTP answer ("HTTP/1.1 503 ..." -> 503), 0 when there is none.
unsigned status_of(const std::string& answer);
// The body of an HTTP answer (after the blank line).
std::string body_of(const std::string& answer);

}  // namespace morvalen::testing
