#pragma once
// A feature module of morvalen-server (the account service, the chat service). main() makes every
// module, handing each the other modules it depends on; the process lets each add its
// command-line flags and schema migrations, opens the store, then starts the modules in list order
// (a module starts after those it depends on) and serves. On SIGINT/SIGTERM it stops the listeners,
// calls `stop` on every module (in reverse order), waits for requests under way, and closes the
// store.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "app/config.hpp"
#include "app/health.hpp"
#include "http/cors.hpp"
#include "http/router.hpp"
#include "store/store.hpp"

namespace CLI {
class App;
}

namespace morvalen::app {

struct Context {
    const Config& config;
    boost::asio::io_context& io;        // connection threads: timers, sockets, WebSockets
    boost::asio::thread_pool& workers;  // blocking work (store, hashing, mail)
    store::Store& store;
    http::Router& router;    // routes apply to every service line
    http::CorsPolicy& cors;  // e.g. allow_header() for a module's own headers
    Health& health;          // parts reported by /health
};

class Module {
  public:
    virtual ~Module() = default;
    virtual std::string_view name() const = 0;
    // Before the command line is parsed.
    virtual void add_options(CLI::App& /*cli*/) {}
    // After parsing, before the store is migrated.
    virtual void add_migrations(store::Migrations& /*migrations*/) {}
    // After the store is migrated, before any module starts: an operator's command of this module
    // (a CLI11 subcommand it added in `add_options`) runs here, and its exit status ends the
    // process without serving. Nothing: no command of this module was given.
    virtual std::optional<int> run_command(const Config& /*config*/, store::Store& /*store*/) {
        return std::nullopt;
    }
    // Mount routes, add hooks, start timers. Throwing aborts the start with the exception's text.
    virtual void start(Context& context) = 0;
    // Close upgraded connections (WebSockets) and timers so the I/O threads can finish; called from
    // the signal handler's thread, so post to your own strands.
    virtual void stop() {}
    // After the I/O threads returned, while the I/O context still exists: release everything
    // bound to it (timers, sockets, strands), which must not outlive it.
    virtual void stopped() {}
};

}  // namespace morvalen::app
