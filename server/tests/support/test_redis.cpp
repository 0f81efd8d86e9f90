#include "test_redis.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_server.hpp"

extern char** environ;

namespace morvalen::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRedisServer = "/usr/bin/redis-server";

// Redis warns against running as root; as root the test hands it to an unprivileged user.
std::string unprivileged_user() {
    if (::geteuid() != 0)
        return {};
    return ::getpwnam("redis") ? "redis" : "nobody";
}

bool accepts(std::uint16_t port) {
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

TestRedis::TestRedis(std::vector<std::string> extra_args) : extra_args_(std::move(extra_args)) {
    if (::access(kRedisServer, X_OK) != 0)
        throw std::runtime_error(std::string(kRedisServer) +
                                 " not found: install the Debian package redis-server "
                                 "(scripts/deps.sh does)");
    char pattern[] = "/tmp/morvalen-redis-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    if (const auto user = unprivileged_user(); !user.empty()) {
        const auto* pw = ::getpwnam(user.c_str());
        if (pw && ::chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + folder_.string() + " to " + user);
    }
    port_ = free_port();
    start();
}

TestRedis::~TestRedis() {
    stop();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void TestRedis::start() {
    if (pid_ > 0)
        return;
    std::vector<std::string> args;
    if (const auto user = unprivileged_user(); !user.empty())
        args = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups"};
    const std::vector<std::string> redis_args{kRedisServer,
                                              "--port",
                                              std::to_string(port_),
                                              "--bind",
                                              "127.0.0.1",
                                              "--save",
                                              "",
                                              "--appendonly",
                                              "no",
                                              "--dir",
                                              folder_.string(),
                                              "--logfile",
                                              (folder_ / "redis.log").string()};
    args.insert(args.end(), redis_args.begin(), redis_args.end());
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start redis-server");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!accepts(port_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream in(folder_ / "redis.log");
            throw std::runtime_error(
                "redis-server exited at start: " +
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("redis-server did not accept connections in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TestRedis::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace morvalen::testing
