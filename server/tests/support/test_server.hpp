#pragma once
// Starts the real morvalen-server executable for a test: free loopback ports for the "main" and
// "cn" lines, its own temporary data folder and database (kept across restart(), removed at the
// end): SQLite in the data folder, or a fresh PostgreSQL database (see test_database.hpp).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_database.hpp"

namespace morvalen::testing {

std::uint16_t free_port();

class TestServer {
  public:
    explicit TestServer(std::vector<std::string> extra_args = {}, std::string web_root = {});
    // Another node beside `first`: the same database and the same signing secrets (so a
    // signature issued by one is good on the other), a data folder and ports of its own.
    struct JoinTag {};
    TestServer(JoinTag, const TestServer& first, std::vector<std::string> extra_args = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void start();  // waits until /health answers; throws with the server's output if not
    int stop();    // SIGTERM, waits; returns the exit status
    // SIGKILL, as a crash or a power cut would end it: nothing is flushed or closed. Waits for the
    // process to end; returns true when the kill ended it (false: it had already exited).
    bool crash();
    void restart() {
        stop();
        start();
    }

    std::uint16_t main_port() const { return main_port_; }
    std::uint16_t cn_port() const { return cn_port_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // What store::open_store takes to open the server's database (with the server stopped, or
    // for reading beside it).
    const std::string& database_url() const {
        return database_ ? database_->url() : joined_database_;
    }
    // The flags that point another run of the executable at this server's database.
    std::vector<std::string> database_args() const;
    std::string log() const;  // everything the server wrote to stderr so far

    // Mails in the development outbox, oldest first; and the newest code sent to `address`.
    std::vector<nlohmann::json> outbox() const;
    std::string latest_code(const std::string& address) const;

    // Runs the server binary with `args` to completion and returns {exit status, output}.
    static std::pair<int, std::string> run_once(const std::vector<std::string>& args,
                                                int timeout_ms = 5000);

  private:
    void start_once();  // one try on fresh ports
    std::vector<std::string> extra_args_;
    std::string web_root_;
    std::filesystem::path data_dir_;
    std::unique_ptr<TestDatabase> database_;
    std::string joined_database_;  // the database of the node this one joined
    std::filesystem::path log_file_;
    std::uint16_t main_port_ = 0;
    std::uint16_t cn_port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace morvalen::testing
