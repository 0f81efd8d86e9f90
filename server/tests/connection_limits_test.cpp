// Connections an attacker holds open without finishing a request: past the per-address or the
// total limit the server answers 503 and closes at once, and everyone else is still served.
// Each client is a loopback address of its own (127.0.0.x), as distinct machines would be.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

constexpr auto kHealth = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
constexpr auto kHalfHeader = "POST /v1/member/register HTTP/1.1\r\nHost: x\r\n";

// /health asked from `from`, retried until it answers 200 or 10 s pass: the server notices a
// closed connection a moment after the client closed it.
unsigned health_from(std::uint16_t port, const std::string& from, bool retry) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        RawConnection c(port, from);
        c.send(kHealth);
        const auto status = status_of(c.read_answer());
        if (!retry || status == 200 || std::chrono::steady_clock::now() > deadline)
            return status;
    }
}

struct Limit {
    const char* what;
    std::vector<std::string> flags;
    std::string held_from;     // where the attacker's connections come from
    std::size_t held;          // how many it holds
    std::string refused_from;  // a further connection that is refused
    std::string message;       // in the refusal
    std::string still_served;  // a client that is served while the limit holds ("": none)
};

TEST(ConnectionLimits, HalfOpenConnectionsPastALimitAreRefusedAndOthersServed) {
    const Limit limits[] = {
        {"per address",
         {"--max-connections-per-address", "5"},
         "127.0.0.2",
         5,
         "127.0.0.2",
         "from your address",
         "127.0.0.1"},
        {"in total",
         {"--max-connections", "6", "--max-connections-per-address", "0"},
         "127.0.0.2",
         6,
         "127.0.0.3",
         "too many open connections",
         ""},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.what);
        TestServer server(limit.flags);
        std::vector<std::unique_ptr<RawConnection>> held;
        for (std::size_t i = 0; i < limit.held; ++i) {
            held.push_back(std::make_unique<RawConnection>(server.main_port(), limit.held_from));
            held.back()->send(kHalfHeader);
        }
        // The held ones are all admitted: /health, sent on each after the half header would be
        // part of the header, so prove admission by the refusal of the next one instead.
        RawConnection refused(server.main_port(), limit.refused_from);
        refused.send(kHealth);
        const auto answer = refused.read_answer();
        EXPECT_EQ(status_of(answer), 503u) << answer;
        EXPECT_NE(answer.find(limit.message), std::string::npos) << answer;
        EXPECT_TRUE(refused.wait_closed());
        if (!limit.still_served.empty()) {
            EXPECT_EQ(health_from(server.main_port(), limit.still_served, false), 200u);
        }
        // Once the attacker lets go, its address is served again.
        held.clear();
        EXPECT_EQ(health_from(server.main_port(), limit.refused_from, true), 200u);
    }
}

TEST(ConnectionLimits, ElevenHundredHalfOpenConnectionsDoNotStopHealth) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;  // this test process holds the attacker's sockets
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    TestServer server;  // the default limits
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 1100; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.main_port(), "127.0.0.2"));
        held.back()->send(kHalfHeader);
    }
    EXPECT_EQ(health_from(server.main_port(), "127.0.0.1", false), 200u);
    EXPECT_EQ(get(server.cn_port(), "/health").status, 200u);
}

}  // namespace
}  // namespace morvalen::testing
