#include "app/config.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <stdexcept>

namespace morvalen::app {

ListenSpec parse_listen_spec(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw std::invalid_argument("--listen expects id=host:port, got \"" + text + "\"");
    ListenSpec spec;
    spec.id = text.substr(0, eq);
    const std::string address = text.substr(eq + 1);
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        throw std::invalid_argument("--listen expects id=host:port, got \"" + text + "\"");
    spec.host = address.substr(0, colon);
    if (spec.host.size() > 2 && spec.host.front() == '[' && spec.host.back() == ']')
        spec.host = spec.host.substr(1, spec.host.size() - 2);
    const std::string port = address.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535)
        throw std::invalid_argument("--listen: \"" + port + "\" is not a port number in \"" + text +
                                    "\"");
    spec.port = static_cast<std::uint16_t>(value);
    for (const char c : spec.id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            throw std::invalid_argument("--listen: line id \"" + spec.id +
                                        "\" may hold only letters, digits, '-' and '_'");
    }
    return spec;
}

void add_config_options(CLI::App& cli, Config& config, const std::string& default_web_root) {
    cli.add_option("--data", config.data_dir, "Data folder (database, secrets, documents, outbox)")
        ->required();
    cli.add_option_function<std::vector<std::string>>(
           "--listen",
           [&config](const std::vector<std::string>& values) {
               for (const auto& v : values)
                   config.listens.push_back(parse_listen_spec(v));
           },
           "Service line to serve, as id=host:port (repeatable), e.g. main=127.0.0.1:8800; "
           "required unless an operator command is given")
        ->take_all();
    config.web_root = default_web_root;
    cli.add_option("--web-root", config.web_root,
                   "Folder of the built interface served over HTTP (empty: none)")
        ->capture_default_str();
    cli.add_option("--database", config.database,
                   "Database: postgres://user@host:port/name (PostgreSQL; the password in "
                   "PGPASSWORD or ~/.pgpass), a SQLite file path or sqlite:PATH (default: "
                   "morvalen.db in --data)")
        ->envname("MORVALEN_DATABASE");
    cli.add_option("--cors-origin", config.extra_cors_origins,
                   "Extra origin allowed to call the API from a browser (repeatable)");
    cli.add_option("--log-level", config.log_level, "trace, debug, info, warn, error or off")
        ->capture_default_str()
        ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
    cli.add_option("--io-threads", config.io_threads, "Threads serving connections")
        ->capture_default_str()
        ->check(CLI::Range(1u, 64u));
    cli.add_option("--worker-threads", config.worker_threads,
                   "Threads running request handlers (0: one per CPU, at least 2)")
        ->capture_default_str()
        ->check(CLI::Range(0u, 256u));
    cli.add_flag("--dev-origins", config.dev_origins,
                 "Allow the interface's development server (http://localhost:5173 and "
                 "http://127.0.0.1:5173) to call the API from a browser; for development only");
    cli.add_option("--max-connections", config.max_connections,
                   "Open connections in total, WebSockets included (0: no limit)")
        ->capture_default_str();
    cli.add_option("--max-connections-per-address", config.max_connections_per_address,
                   "Open connections from one client address, WebSockets included (0: no limit)")
        ->capture_default_str();
    cli.add_option("--http-body-idle-seconds", config.body_idle_seconds,
                   "A request body (an upload) that sends nothing for this long is cut off")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    cli.add_option("--write-group-max", config.write_group_max,
                   "Most writes committed together in one transaction (1: one commit each)")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000u));
    cli.add_option("--write-group-wait-us", config.write_group_wait_us,
                   "Microseconds the writer may wait for more writes before a commit (0: "
                   "commit what has queued at once)")
        ->capture_default_str()
        ->check(CLI::Range(0u, 1000000u));
}

}  // namespace morvalen::app
