/*
 * Runs the server binary as a child process and lets tests control it through pid_, which is
 * positive while a child is held and -1 otherwise. Both constructors prepare a temporary folder
 * and then call start(), which retries start_once() until /health answers with 200. The child's
 * output goes to a log file that start() also searches to decide whether a failed try is worth
 * repeating. stop() and crash() both wait for the child and reset pid_, so start() can launch it
 * again on the same data.
 */
#include "test_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include "http_client.hpp"

extern char** environ;

namespace morvalen::testing {

namespace fs = std::filesystem;

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, which
// leaves the number free for the server to bind.
std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

namespace {

// Starts the binary with stdout and stderr appended to log_file and returns its pid without
// waiting; the caller has to reap it with waitpid.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log_file) {
    // argv borrows the character buffers of args, which outlive the posix_spawn call. The program
    // path goes first as argv[0], and the null pointer marks the end of the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(MORVALEN_SERVER_BINARY));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened separately and so have separate offsets; O_APPEND keeps them
    // from overwriting each other and preserves the output of earlier starts.
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, MORVALEN_SERVER_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly instead of setting errno.
    if (rc != 0)
        throw std::runtime_error("cannot start " MORVALEN_SERVER_BINARY);
    return pid;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TestServer::TestServer(std::vector<std::string> extra_args, std::string web_root)
    : extra_args_(std::move(extra_args)), web_root_(std::move(web_root)) {
    char pattern[] = "/tmp/morvalen-server-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    data_dir_ = fs::path(pattern) / "data";
    log_file_ = fs::path(pattern) / "server.log";
    // The database has to exist before start(), because start_once() asks database_args() for its
    // flags.
    database_ = std::make_unique<TestDatabase>((data_dir_ / "morvalen.db").string());
    start();
}

// Leaves database_ null, which makes database_url() and database_args() fall back to
// joined_database_; the database stays owned by `first`, which must outlive this node's use of it.
TestServer::TestServer(JoinTag, const TestServer& first, std::vector<std::string> extra_args)
    : extra_args_(std::move(extra_args)), joined_database_(first.database_url()) {
    char pattern[] = "/tmp/morvalen-server-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    data_dir_ = fs::path(pattern) / "data";
    log_file_ = fs::path(pattern) / "server.log";
    fs::create_directories(data_dir_);
    fs::permissions(data_dir_, fs::perms::owner_all);
    // The keys must be in place before the server starts. copy_file throws if `first` does not
    // have them in its data folder yet.
    for (const char* secret : {"user-sig.key", "verification-code.key"})
        fs::copy_file(first.data_dir() / secret, data_dir_ / secret);
    start();
}

// The server ends before its database is dropped, and the folder goes last. The parent path is the
// mkdtemp folder, so the log is removed with the data; the error_code overload keeps a failed
// removal from throwing out of the destructor.
TestServer::~TestServer() {
    stop();
    database_.reset();
    std::error_code ec;
    fs::remove_all(data_dir_.parent_path(), ec);
}

void TestServer::start() {
    if (pid_ > 0)
        return;
    // A port from free_port() is free only until the server binds it, and tests running side by
    // side draw from the same range: when another process takes it meanwhile, the server is
    // started again on fresh ports.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        // The log grows across starts, so only text past this offset belongs to the current
        // attempt; an old bind error must not trigger a retry.
        const auto log_before = log().size();
        try {
            start_once();
            return;
        } catch (const std::runtime_error&) {
            // start_once() resets pid_ only when the child has exited, so a server that runs but
            // never answers is not retried. Attempts 1 to 4 may loop on a taken port; the fifth
            // rethrows.
            const bool port_taken =
                pid_ <= 0 && log().find("Address already in use", log_before) != std::string::npos;
            if (!port_taken || attempt == kAttempts)
                throw;
        }
    }
}

void TestServer::start_once() {
    main_port_ = free_port();
    cn_port_ = free_port();
    std::vector<std::string> args{
        "--data", data_dir_.string(), "--listen", "main=127.0.0.1:" + std::to_string(main_port_),
        "--listen", "cn=127.0.0.1:" + std::to_string(cn_port_), "--web-root", web_root_,
        // Cheap hashes keep the tests fast; the cost is a setting.
        "--password-ops", "1", "--password-memory-kib", "64"};
    for (auto& a : database_args())
        args.push_back(std::move(a));
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    pid_ = spawn(args, log_file_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That
        // call also reaps it, so pid_ is cleared to keep stop() from signalling a number the
        // system may reuse.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("morvalen-server exited at start:\n" + log());
        }
        try {
            if (get(main_port_, "/health").status == 200)
                return;
        } catch (const std::exception&) {
            // not listening yet
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("morvalen-server did not answer /health:\n" + log());
}

// A joined node passes the database URL of the first one, a PostgreSQL server passes its own, and
// SQLite needs no flag beyond the --data folder.
std::vector<std::string> TestServer::database_args() const {
    if (!database_)
        return {"--database", joined_database_};
    if (!database_->postgres())
        return {};
    return {"--database", database_->url()};
}

// Returns -1 when no child is held. A child ended by a signal is reported in the shell's manner as
// 128 plus the signal number, so an unhandled SIGTERM (15) gives 143.
int TestServer::stop() {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool TestServer::crash() {
    if (pid_ <= 0)
        return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child that exited by itself but was not yet reaped still accepts the signal; its wait
    // status then shows the earlier end, and the result is false.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string TestServer::log() const {
    return read_file(log_file_);
}

// Each non-empty line is one JSON document. A missing file reads as no lines, so the result is
// empty before the first mail.
std::vector<nlohmann::json> TestServer::outbox() const {
    std::vector<nlohmann::json> mails;
    std::ifstream in(data_dir_ / "outbox.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            mails.push_back(nlohmann::json::parse(line));
    return mails;
}

std::string TestServer::latest_code(const std::string& address) const {
    const auto mails = outbox();
    // The word boundaries demand exactly six digits: "code 123456." yields 123456, while 1234567
    // does not match.
    static const std::regex six_digits(R"(\b(\d{6})\b)");
    // Walks from the newest mail back and skips those to this address that hold no code.
    for (auto it = mails.rbegin(); it != mails.rend(); ++it) {
        if ((*it)["to"] != address)
            continue;
        std::smatch m;
        const std::string body = (*it)["body"];
        if (std::regex_search(body, m, six_digits))
            return m[1];
    }
    throw std::runtime_error("no verification code mailed to " + address);
}

// Independent of any TestServer object: the child gets only `args`, and its output goes to a
// temporary file that is deleted after reading.
std::pair<int, std::string> TestServer::run_once(const std::vector<std::string>& args,
                                                 int timeout_ms) {
    char pattern[] = "/tmp/morvalen-server-run-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    const pid_t pid = spawn(args, pattern);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Polls so that the timeout can be enforced. A child that overruns is killed and reaped, and
    // its status comes out as 128 + 9 = 137.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string output = read_file(pattern);
    ::unlink(pattern);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

}  // namespace morvalen::testing
