// Load generator for the chat service: N signed-in WebSocket clients on loopback, in a process of
// their own. Measures delivered messages per second and send-to-receive latency in a group of N
// members and between pairs of users, and the server's memory per connection.
//
// Accounts are registered through the member API beforehand (bench/chat-load.sh); the figures are
// the chat service's alone.
//
// Besides speed, every phase checks delivery: each receiver must get every send the server
// acknowledged exactly once (per receiver and stream) by the end of the phase and its drain.
// A message missing then counts as lost, one that arrives twice as duplicated.

#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Which acknowledged sends each receiver got, by the message ID the sender chose ("b", the
// sender's index, its request number). A one-to-one send goes to its peer and to the sender's own
// connection, a group send to every member.
class DeliveryLedger {
  public:
    explicit DeliveryLedger(int clients) : seen_(static_cast<std::size_t>(clients)) {}

    // Counts one arrival; an ID that is not one of this run's sends is ignored.
    void arrived(int receiver, std::string_view id) {
        int sender = 0;
        std::uint64_t number = 0;
        if (!parse(id, sender, number) || sender >= static_cast<int>(seen_.size()))
            return;
        auto& counts = slot(receiver, sender);
        if (counts.size() <= number)
            counts.resize(std::max<std::size_t>(number + 1, counts.size() * 2), 0);
        if (counts[number] < 255 && ++counts[number] == 2)
            ++duplicated_;
    }
    std::uint64_t duplicated() const { return duplicated_; }
    // How many of `receivers` have not got send `number` of `sender`, and who.
    template <class Receivers>
    std::uint64_t missing(int sender, std::uint64_t number, const Receivers& receivers,
                          std::vector<std::pair<int, int>>& where) {
        std::uint64_t lost = 0;
        for (const int r : receivers) {
            const auto& counts = slot(r, sender);
            if (number >= counts.size() || counts[number] == 0) {
                ++lost;
                where.emplace_back(r, sender);
            }
        }
        return lost;
    }

  private:
    static bool parse(std::string_view id, int& sender, std::uint64_t& number) {
        if (id.size() != 17 || id[0] != 'b')
            return false;
        if (std::from_chars(id.data() + 1, id.data() + 5, sender).ec != std::errc{})
            return false;
        return std::from_chars(id.data() + 5, id.data() + 17, number, 16).ec == std::errc{};
    }
    std::vector<std::uint8_t>& slot(int receiver, int sender) {
        auto& by_sender = seen_[static_cast<std::size_t>(receiver)];
        if (by_sender.size() <= static_cast<std::size_t>(sender))
            by_sender.resize(static_cast<std::size_t>(sender) + 1);
        return by_sender[static_cast<std::size_t>(sender)];
    }
    std::vector<std::vector<std::vector<std::uint8_t>>> seen_;  // receiver, sender, number
    std::uint64_t duplicated_ = 0;
};

struct Stats {
    std::uint64_t delivered = 0;
    std::uint64_t seen = 0;  // every message event, recorded or not
    std::vector<std::int64_t> latencies_us;
    bool recording = false;
    void reset() {
        delivered = 0;
        latencies_us.clear();
    }
};

class Client : public std::enable_shared_from_this<Client> {
  public:
    Client(asio::io_context& io, Stats& stats, DeliveryLedger& ledger, int index)
        : ws_(asio::make_strand(io)), stats_(stats), ledger_(ledger), index_(index) {}

    void connect(const tcp::resolver::results_type& endpoints, const std::string& host,
                 std::function<void()> done) {
        beast::get_lowest_layer(ws_).async_connect(
            endpoints,
            [self = shared_from_this(), host, done](beast::error_code ec, const tcp::endpoint&) {
                if (ec)
                    throw std::runtime_error("connect: " + ec.message());
                beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
                self->ws_.async_handshake(host, "/chat", [self, done](beast::error_code ec2) {
                    if (ec2)
                        throw std::runtime_error("handshake: " + ec2.message());
                    self->read();
                    done();
                });
            });
    }

    // Sends a request; `answer` gets the parsed answer frame.
    void request(const std::string& op, const json& data, std::function<void(const json&)> answer) {
        const auto id = next_id_++;
        answers_.emplace_back(id, std::move(answer));
        send(json{{"id", id}, {"op", op}, {"data", data}}.dump());
    }

    // A group or one-to-one text whose body carries the send time. `done` learns whether the
    // server acknowledged it, and its request number (part of its message ID).
    void send_text(const std::string& to, const char* type,
                   std::function<void(bool stored, std::uint64_t number)> done) {
        const auto id = next_id_++;
        char body[256];
        std::snprintf(
            body, sizeof body,
            R"({"id":%lld,"op":"message.send","data":{"message":{"ID":"b%04d%012llx","to":"%s","conversationType":"%s","type":"text","payload":{"text":"b:%lld"}}}})",
            static_cast<long long>(id), index_, static_cast<unsigned long long>(id), to.c_str(),
            type, static_cast<long long>(now_ns()));
        fast_answers_.emplace_back(id, [done = std::move(done), id](bool stored) {
            done(stored, static_cast<std::uint64_t>(id));
        });
        send(body);
    }

    std::int64_t refused = 0;

  private:
    void send(std::string text) {
        outbox_.push_back(std::move(text));
        if (outbox_.size() == 1)
            write();
    }
    void write() {
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec)
                                throw std::runtime_error("write: " + ec.message());
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty())
                                self->write();
                        });
    }
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            const auto data = self->buffer_.cdata();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            self->take(text);
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }
    // A message holds one frame, or an array of frames the server batched.
    void take(std::string_view text) {
        if (text.empty() || text.front() != '[') {
            take_one(text);
            return;
        }
        int depth = 0;
        bool in_string = false, escaped = false;
        std::size_t start = 0;
        for (std::size_t i = 1; i < text.size(); ++i) {
            const char ch = text[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (ch == '\\')
                    escaped = true;
                else if (ch == '"')
                    in_string = false;
                continue;
            }
            if (ch == '"')
                in_string = true;
            else if (ch == '{') {
                if (depth++ == 0)
                    start = i;
            } else if (ch == '}' && --depth == 0) {
                take_one(text.substr(start, i - start + 1));
            }
        }
    }
    void take_one(std::string_view text) {
        const auto now = now_ns();
        if (text.starts_with(R"({"event":"message")")) {
            const auto at = text.find(R"("text":"b:)");
            if (at == std::string_view::npos)
                return;
            stats_.seen++;
            if (const auto id_at = text.find(R"("ID":")"); id_at != std::string_view::npos) {
                const auto start = id_at + 6;
                const auto end = text.find('"', start);
                if (end != std::string_view::npos)
                    ledger_.arrived(index_, text.substr(start, end - start));
            }
            if (stats_.recording) {
                const auto sent = std::strtoll(text.data() + at + 10, nullptr, 10);
                stats_.delivered++;
                stats_.latencies_us.push_back((now - sent) / 1000);
            }
            return;
        }
        // Answers: {"code":..,"data"|"message":..,"id":n} (keys in sorted order).
        const auto at = text.rfind(R"("id":)");
        if (!text.starts_with(R"({"code":)") || at == std::string_view::npos)
            return;
        const auto id = std::strtoll(text.data() + at + 5, nullptr, 10);
        for (auto it = fast_answers_.begin(); it != fast_answers_.end(); ++it) {
            if (it->first == id) {
                const bool stored = text.starts_with(R"({"code":0,)");
                if (!stored)
                    refused++;
                auto done = std::move(it->second);
                fast_answers_.erase(it);
                done(stored);
                return;
            }
        }
        for (auto it = answers_.begin(); it != answers_.end(); ++it) {
            if (it->first == id) {
                auto done = std::move(it->second);
                answers_.erase(it);
                done(json::parse(text));
                return;
            }
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    std::deque<std::pair<std::int64_t, std::function<void(const json&)>>> answers_;
    std::deque<std::pair<std::int64_t, std::function<void(bool)>>> fast_answers_;
    std::int64_t next_id_ = 1;
    Stats& stats_;
    DeliveryLedger& ledger_;
    int index_;
};

long rss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// CPU seconds the server used so far (user + system).
double cpu_seconds(int pid) {
    if (pid == 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind(')') == std::string::npos)
        return 0;  // gone
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15)
            stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Options {
    std::string host = "127.0.0.1";
    std::string port;
    std::string receivers_port;  // another server node for every client but the senders
    // Or another node for half the clients, senders among them, the way a load balancer spreads
    // them; each sender's one-to-one peer is on the other node.
    std::string spread_port;
    std::string accounts_file;
    int clients = 200;
    int senders = 20;
    int window = 32;
    double seconds = 5;
    int server_pid = 0;
    // More processes whose CPU per delivery each phase reports ("name=pid,name=pid+pid"): the
    // other node, Redis, the database's sessions; the load tool itself is always among them.
    std::string watch;
    std::string phases = "group,c2c";  // which phases run, for profiling one of them
    std::int64_t app_id = 17416656;
};

// Lets the backlog of a phase drain: runs until every acknowledged send arrived (`complete`) and
// nothing more came for 300 ms (a late duplicate still counts), or nothing came for 5 s (what is
// missing then is lost), at most 60 s. A quiet 300 ms alone was not enough on a busy machine: a
// stall of the database or the scheduler that long counted messages still on their way as lost.
void drain(asio::io_context& io, Stats& stats, const std::function<bool()>& complete) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    auto quiet_since = Clock::now();
    std::uint64_t last = stats.seen;
    while (Clock::now() < end) {
        const auto until = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < until)
            io.run_for(std::chrono::milliseconds(5));
        if (stats.seen != last) {
            last = stats.seen;
            quiet_since = Clock::now();
            continue;
        }
        if (Clock::now() - quiet_since >= std::chrono::seconds(5) || complete())
            return;
    }
}

// Runs the io_context until `pred` or the deadline.
void pump(asio::io_context& io, const std::function<bool()>& pred, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && Clock::now() < end)
        io.run_for(std::chrono::milliseconds(5));
}

int g_server_pid = 0;
double g_cpu_mark = 0;
struct Watched {
    std::string name;
    std::vector<int> pids;  // a process of several (a database's sessions) counts as their sum
    double mark = 0;
    double seconds() const {
        double total = 0;
        for (const int pid : pids)
            total += cpu_seconds(pid);
        return total;
    }
};
std::vector<Watched> g_watched;

void mark_watched() {
    for (auto& w : g_watched)
        w.mark = w.seconds();
}

void report(const char* name, Stats& stats, double seconds, std::int64_t refused) {
    const double cpu = cpu_seconds(g_server_pid) - g_cpu_mark;
    auto& l = stats.latencies_us;
    std::sort(l.begin(), l.end());
    const auto pct = [&](double p) {
        return l.empty() ? 0.0 : l[static_cast<std::size_t>(p * (l.size() - 1))] / 1000.0;
    };
    std::printf(
        "%-28s %10.0f delivered/s   p50 %7.2f ms   p99 %7.2f ms   server CPU %5.1f us/delivery"
        "   (refused sends: %lld)\n",
        name, stats.delivered / seconds, pct(0.5), pct(0.99),
        stats.delivered ? cpu * 1e6 / static_cast<double>(stats.delivered) : 0.0,
        static_cast<long long>(refused));
    if (g_watched.empty() || stats.delivered == 0)
        return;
    // Where the rest of the CPU went: on a machine of few cores every process of the run shares
    // them, so a cheaper server is worth little when another process pays for it.
    std::string line;
    for (const auto& w : g_watched) {
        char part[96];
        std::snprintf(part, sizeof part, "   %s %.1f", w.name.c_str(),
                      (w.seconds() - w.mark) * 1e6 / static_cast<double>(stats.delivered));
        line += part;
    }
    std::printf("%-28s CPU us/delivery:%s\n", "", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--port")
            o.port = v;
        else if (k == "--receivers-port")
            o.receivers_port = v;
        else if (k == "--spread-port")
            o.spread_port = v;
        else if (k == "--accounts")
            o.accounts_file = v;
        else if (k == "--clients")
            o.clients = std::stoi(v);
        else if (k == "--senders")
            o.senders = std::stoi(v);
        else if (k == "--window")
            o.window = std::stoi(v);
        else if (k == "--seconds")
            o.seconds = std::stod(v);
        else if (k == "--server-pid")
            o.server_pid = std::stoi(v);
        else if (k == "--phases")
            o.phases = v;
        else if (k == "--watch")
            o.watch = v;
    }
    if (o.port.empty() || o.accounts_file.empty()) {
        std::cerr << "usage: chat-load --port P --accounts FILE [--clients 200] [--senders 20] "
                     "[--window 32] [--seconds 5] [--server-pid PID] [--phases group,c2c] "
                     "[--receivers-port P | --spread-port P] [--watch name=pid,...]\n"
                     "FILE: one registered account per line, \"<chat user ID> <user signature>\"\n";
        return 2;
    }
    g_server_pid = o.server_pid;
    {
        std::istringstream items(o.watch);
        std::string item;
        while (std::getline(items, item, ',')) {
            const auto eq = item.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("--watch: expected name=pid, got \"" + item + "\"");
            Watched w{item.substr(0, eq), {}};
            std::istringstream pids(item.substr(eq + 1));
            std::string pid;
            while (std::getline(pids, pid, '+'))
                w.pids.push_back(std::stoi(pid));
            g_watched.push_back(std::move(w));
        }
        g_watched.push_back({"load tool", {static_cast<int>(getpid())}});
    }
    // Real accounts: the chat service signs in only users the account service knows.
    std::vector<std::string> ids, sigs;
    {
        std::istringstream lines(read_file(o.accounts_file));
        std::string id, sig;
        while (lines >> id >> sig) {
            ids.push_back(id);
            sigs.push_back(sig);
        }
    }
    if (static_cast<int>(ids.size()) < o.clients)
        throw std::runtime_error("the accounts file has " + std::to_string(ids.size()) +
                                 " accounts for " + std::to_string(o.clients) + " clients");
    asio::io_context io;
    Stats stats;
    DeliveryLedger ledger(o.clients);
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(o.host, o.port);
    const auto& second_port = o.spread_port.empty() ? o.receivers_port : o.spread_port;
    const auto second_endpoints = resolver.resolve(o.host, second_port.empty() ? o.port : second_port);
    // Spread: alternate clients in the first half, the opposite in the second, so that senders
    // sit on both nodes and client i and its peer i + clients / 2 never share one.
    const int half = std::max(1, o.clients / 2);
    const auto on_second_node = [&](int i) {
        if (!o.spread_port.empty())
            return ((i % half) % 2 == 1) != (i >= half);
        return i >= o.senders;
    };
    const long rss_before = o.server_pid ? rss_kib(o.server_pid) : 0;

    std::vector<std::shared_ptr<Client>> clients;
    int ready = 0;
    for (int i = 0; i < o.clients; ++i) {
        auto c = std::make_shared<Client>(io, stats, ledger, i);
        clients.push_back(c);
        c->connect(on_second_node(i) ? second_endpoints : endpoints, o.host, [&, c, i] {
            c->request("login",
                       {{"appID", o.app_id},
                        {"userID", ids[i]},
                        {"userSig", sigs[i]},
                        {"platform", "bench"}},
                       [&](const json& a) {
                           if (a["code"] != 0)
                               throw std::runtime_error("login: " + a.dump());
                           ++ready;
                       });
        });
    }
    pump(
        io, [&] { return ready == o.clients; }, 60);
    if (ready != o.clients)
        throw std::runtime_error("not every client signed in");
    pump(
        io, [] { return false; }, 0.5);
    if (o.server_pid) {
        const long rss_after = rss_kib(o.server_pid);
        std::printf(
            "%-28s %10.1f KiB per signed-in connection (%d connections, RSS %ld -> %ld KiB)\n",
            "server memory", static_cast<double>(rss_after - rss_before) / o.clients, o.clients,
            rss_before, rss_after);
    }

    // A group of every client.
    std::string group;
    json members = json::array();
    for (int i = 1; i < o.clients; ++i)
        members.push_back({{"userID", ids[i]}});
    clients[0]->request("group.create",
                        {{"name", "bench"}, {"type", "Work"}, {"memberList", members}},
                        [&](const json& a) {
                            if (a["code"] != 0)
                                throw std::runtime_error("group.create: " + a.dump());
                            group = a["data"]["group"]["groupID"];
                        });
    pump(
        io, [&] { return !group.empty(); }, 30);
    pump(
        io, [] { return false; }, 0.5);

    const int senders = std::min(o.senders, o.clients);
    // The sends the server acknowledged in the current phase, and who must receive each.
    struct Acknowledged {
        int sender;
        std::uint64_t number;
        bool group;
    };
    std::vector<Acknowledged> acknowledged;
    const auto record = [&acknowledged](int s, const char* type) {
        const bool group = std::strcmp(type, "GROUP") == 0;
        return [&acknowledged, s, group](bool stored, std::uint64_t number) {
            if (stored)
                acknowledged.push_back({s, number, group});
        };
    };
    std::vector<int> everyone(static_cast<std::size_t>(o.clients));
    for (int i = 0; i < o.clients; ++i)
        everyone[static_cast<std::size_t>(i)] = i;
    const auto peer_of = [&](int s) { return (s + o.clients / 2) % o.clients; };
    struct PhaseCheck {
        std::string name;
        std::uint64_t sends = 0, lost = 0, duplicated = 0;
    };
    std::vector<PhaseCheck> checks;
    // After a phase and its drain: every acknowledged send must have reached each receiver once.
    const auto check_delivery = [&](const std::string& name, std::uint64_t duplicated_before) {
        drain(io, stats, [&] {
            std::vector<std::pair<int, int>> where;
            for (const auto& a : acknowledged) {
                const int pair[] = {a.sender, peer_of(a.sender)};
                if ((a.group ? ledger.missing(a.sender, a.number, everyone, where)
                             : ledger.missing(a.sender, a.number, pair, where)) > 0)
                    return false;
            }
            return true;
        });
        PhaseCheck check{name, acknowledged.size(), 0, ledger.duplicated() - duplicated_before};
        std::vector<std::pair<int, int>> where;  // receiver, sender
        for (const auto& a : acknowledged) {
            if (a.group) {
                check.lost += ledger.missing(a.sender, a.number, everyone, where);
            } else {
                const int pair[] = {a.sender, peer_of(a.sender)};
                check.lost += ledger.missing(a.sender, a.number, pair, where);
            }
        }
        std::printf("%-28s %10llu acknowledged sends   lost %llu   duplicated %llu\n", "  delivery",
                    static_cast<unsigned long long>(check.sends),
                    static_cast<unsigned long long>(check.lost),
                    static_cast<unsigned long long>(check.duplicated));
        // The first few receivers and streams that missed something, to start looking from.
        std::sort(where.begin(), where.end());
        where.erase(std::unique(where.begin(), where.end()), where.end());
        for (std::size_t i = 0; i < where.size() && i < 5; ++i)
            std::printf("%-28s receiver %s missed sends of %s\n", "",
                        ids[static_cast<std::size_t>(where[i].first)].c_str(),
                        ids[static_cast<std::size_t>(where[i].second)].c_str());
        checks.push_back(std::move(check));
        acknowledged.clear();
    };
    // Answers of a phase may arrive after it ended, so its state lives as long as main.
    bool running = false;
    std::function<void(int)> go;
    std::function<std::string(int)> current_target;
    const char* current_type = "GROUP";
    // Saturation: every sender keeps `window` sends in flight.
    auto saturate = [&](const std::string& name, const std::function<std::string(int)>& target,
                        const char* type) {
        const auto duplicated_before = ledger.duplicated();
        running = true;
        current_target = target;
        current_type = type;
        std::int64_t refused_before = 0;
        for (auto& c : clients)
            refused_before += c->refused;
        go = [&](int s) {
            if (!running)
                return;
            clients[s]->send_text(
                current_target(s), current_type,
                [&go, s, note = record(s, current_type)](bool stored, std::uint64_t number) {
                    note(stored, number);
                    go(s);
                });
        };
        stats.reset();
        stats.recording = true;
        g_cpu_mark = cpu_seconds(g_server_pid);
        mark_watched();
        const auto start = Clock::now();
        for (int s = 0; s < senders; ++s)
            for (int w = 0; w < o.window; ++w)
                go(s);
        pump(
            io, [] { return false; }, o.seconds);
        running = false;
        stats.recording = false;
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        std::int64_t refused = -refused_before;
        for (auto& c : clients)
            refused += c->refused;
        report(name.c_str(), stats, secs, refused);
        check_delivery(name, duplicated_before);
        return stats.delivered / secs;
    };
    // Fixed rate: sends spread evenly over the senders.
    auto paced = [&](const std::string& name, double sends_per_second,
                     const std::function<std::string(int)>& target, const char* type) {
        const auto duplicated_before = ledger.duplicated();
        stats.reset();
        stats.recording = true;
        std::int64_t refused_before = 0;
        for (auto& c : clients)
            refused_before += c->refused;
        g_cpu_mark = cpu_seconds(g_server_pid);
        mark_watched();
        const auto start = Clock::now();
        const auto interval = std::chrono::duration<double>(1.0 / sends_per_second);
        std::int64_t sent = 0;
        while (Clock::now() - start < std::chrono::duration<double>(o.seconds)) {
            const auto due = static_cast<std::int64_t>((Clock::now() - start) / interval);
            for (; sent < due; ++sent) {
                const int s = static_cast<int>(sent % senders);
                clients[s]->send_text(target(s), type, record(s, type));
            }
            io.run_for(std::chrono::microseconds(500));
        }
        pump(
            io, [] { return false; }, 1.0);
        stats.recording = false;
        std::int64_t refused = -refused_before;
        for (auto& c : clients)
            refused += c->refused;
        report(name.c_str(), stats,
               std::chrono::duration<double>(Clock::now() - start).count() - 1.0, refused);
        check_delivery(name, duplicated_before);
    };

    const auto to_group = [&](int) { return group; };
    const auto to_peer = [&](int s) { return ids[static_cast<std::size_t>(peer_of(s))]; };
    // Each phase: a name in --phases, and what it runs. A new phase is one more entry.
    const std::string group_name = "group of " + std::to_string(o.clients);
    const std::vector<std::pair<std::string, std::function<void()>>> phases = {
        {"group",
         [&] {
             const double group_max = saturate(group_name + ", saturated", to_group, "GROUP");
             paced(group_name + ", at half rate", group_max / 2 / (o.clients), to_group, "GROUP");
         }},
        {"c2c",
         [&] {
             const double c2c_max = saturate("one-to-one, saturated", to_peer, "C2C");
             // Each one-to-one send is delivered twice: to the peer and to the sender's own
             // connection.
             paced("one-to-one, at half rate", c2c_max / 2 / 2, to_peer, "C2C");
         }},
    };
    for (const auto& [phase, run] : phases) {
        if (o.phases.find(phase) != std::string::npos)
            run();
    }
    std::uint64_t lost = 0, duplicated = 0;
    for (const auto& c : checks) {
        lost += c.lost;
        duplicated += c.duplicated;
    }
    std::printf("%-28s lost %llu   duplicated %llu   (every phase)\n", "delivery check",
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(duplicated));
    // A run that lost or doubled a message is a failed run, whatever its speed.
    if (lost > 0 || duplicated > 0)
        return 3;
    return 0;
}
