#pragma once
// A throw-away Redis server for a test: Debian's redis-server on a free loopback port, nothing
// saved to disk, run as the "redis" user (or "nobody") when the test runs as root. The test may
// stop and start it again on the same port. Throws when redis-server is missing.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvalen::testing {

class TestRedis {
  public:
    // `extra_args`: more redis-server flags, e.g. {"--requirepass", "..."}.
    explicit TestRedis(std::vector<std::string> extra_args = {});
    ~TestRedis();
    TestRedis(const TestRedis&) = delete;
    TestRedis& operator=(const TestRedis&) = delete;

    void start();  // waits until it accepts connections
    void stop();   // SIGKILL, as a crash would end it
    std::uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  private:
    std::vector<std::string> extra_args_;
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace morvalen::testing
