#pragma once
// Settings of one server process, filled from the command line (see config.cpp for the flags).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace morvalen::app {

// One service line: the same API served on its own address, named by its id ("main", "cn").
struct ListenSpec {
    std::string id;
    std::string host;
    std::uint16_t port = 0;
};

// Parses "id=host:port" (host may be a bracketed IPv6 address). Throws std::invalid_argument with a
// text that names the bad value.
ListenSpec parse_listen_spec(const std::string& text);

struct Config {
    std::filesystem::path data_dir;
    std::vector<ListenSpec> listens;
    std::filesystem::path web_root;  // empty: no static files
    std::string database;            // empty: SQLite file "morvalen.db" in the data folder
    std::vector<std::string> extra_cors_origins;
    std::string log_level = "info";
    unsigned io_threads = 2;
    unsigned worker_threads = 0;  // 0: one per hardware thread, at least 2
    bool dev_origins = false;     // admit the interface's development server (Vite) as an origin
    std::size_t max_connections = 10000;
    std::size_t max_connections_per_address = 256;
    unsigned body_idle_seconds = 30;
    // Writes committed together (see store.hpp): at most this many per transaction, and how long
    // the writer may wait for more before it commits.
    unsigned write_group_max = 512;
    unsigned write_group_wait_us = 0;
};

// Registers the server-wide flags on `cli`, writing into `config`.
void add_config_options(CLI::App& cli, Config& config, const std::string& default_web_root);

}  // namespace morvalen::app
