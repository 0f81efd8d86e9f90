/*
 * Takes a server process from its command line to its exit code. run_server() collects flags from
 * the modules, parses them, sets up logging and libsodium, then hands over to serve(), which locks
 * the data folder, migrates the store, starts the modules and runs the I/O threads. The I/O
 * context ends by running out of work: a pending signal wait keeps it alive, and the stop sequence
 * has to cancel what is still pending. Handlers capture locals of serve() by reference, so it
 * joins the I/O threads and the worker pool before those locals go away.
 */
#include "app/server_app.hpp"

#include <sodium.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "app/data_dir_lock.hpp"
#include "app/update_files.hpp"
#include "http/json.hpp"
#include "http/server.hpp"

namespace morvalen::app {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// How long a stop waits for requests under way before it closes their connections.
constexpr auto kStopGrace = std::chrono::seconds(15);
// How often a stop looks whether every connection has finished.
constexpr auto kConnectionPoll = std::chrono::milliseconds(20);

// The database part of /health: a trivial read, which also opens a lost session again. Only
// "ok" goes out; why it failed is for the log, not for whoever asks.
nlohmann::json database_health(store::Store& store) {
    try {
        store.read([](store::Connection& c) { c.query("SELECT 1"); });
        return {{"ok", true}, {"engine", store.dialect()}};
    } catch (const std::exception& e) {
        spdlog::warn("health: the database does not answer: {}", e.what());
        return {{"ok", false}, {"engine", store.dialect()}};
    }
}

// The route keeps a reference to `health`, which must therefore outlive the serving of requests.
// The status is 200 even when a part is down; a healthy line "main" answers with "ok" true, a
// "database" object and "route" set to "main".
void mount_health(http::Router& router, const Health& health) {
    router.add(http::bhttp::verb::get, "/health", [&health](const http::RequestContext& ctx) {
        auto answer = health.report();
        answer["route"] = ctx.line_id;
        return http::Response{
            http::json_response(ctx.request, http::bhttp::status::ok, std::move(answer))};
    });
}

// Each connection is a descriptor, and so is each upload under way; the usual soft limit of 1024
// would refuse connections long before --max-connections does.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        spdlog::warn("cannot read the open-file limit: {}", std::strerror(errno));
        return;
    }
    // Kept for the log lines, since rlim_cur is overwritten below.
    const auto before = limit.rlim_cur;
    // A process may raise its soft limit up to the hard one without privileges: soft 1024 and hard
    // 4096 gives 4096. Failure is only logged, and the server goes on with the limit it had.
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            spdlog::warn("cannot raise the open-file limit from {} to {}: {}", before,
                         limit.rlim_max, std::strerror(errno));
            return;
        }
    }
    spdlog::info("open-file limit {} (was {}, hard limit {})", limit.rlim_cur, before,
                 limit.rlim_max);
}

// Creates the data folder (and missing parents) readable by this user only, since secrets and the
// database live there; a folder the operator made keeps the permissions they chose. Returns an
// error text naming the path and what to do, or nothing.
std::optional<std::string> prepare_data_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::path missing;
        // Walks up to the topmost folder that does not exist yet. For /srv/a/b with only /srv
        // present, `missing` ends as /srv/a. A relative path ends the walk at its empty parent, a
        // root at being its own parent.
        for (auto part = folder; !part.empty() && !fs::exists(part, ec);
             part = part.parent_path()) {
            missing = part;
            if (part == part.parent_path())
                break;
        }
        fs::create_directories(folder, ec);
        if (ec) {
            return "cannot create the data folder " + folder.string() + ": " + ec.message() +
                   "; create it yourself or choose another --data folder";
        }
        // Restricts the folders just created, from the innermost up to `missing` (/srv/a/b, then
        // /srv/a), and stops there so that parents that existed before keep their permissions.
        for (auto part = folder; !missing.empty(); part = part.parent_path()) {
            fs::permissions(part, fs::perms::owner_all, ec);
            if (part == missing)
                break;
        }
    }
    if (!fs::is_directory(folder, ec)) {
        return "the data folder " + folder.string() +
               " is not a folder; remove what is there or choose another --data folder";
    }
    // Checked for folders that already existed too, so that a permission problem is reported here
    // with advice and not later by the lock or the database.
    if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
        return "the data folder " + folder.string() + " cannot be written (" +
               std::strerror(errno) +
               "); give the user running morvalen-server write access to it or choose another "
               "--data folder";
    }
    return std::nullopt;
}

int serve(Config& config, std::vector<std::unique_ptr<Module>>& modules) {
    if (auto problem = prepare_data_folder(config.data_dir)) {
        spdlog::critical("{}", *problem);
        return 1;
    }
    // Needs an existing folder, hence after prepare_data_folder(). From here on the lock, the
    // database and the update files all use the same absolute path without symlinks.
    config.data_dir = fs::canonical(config.data_dir);
    raise_open_file_limit();
    // Taken before the store is opened, so a second server is refused before it touches the
    // database. Being declared earlier than `store`, the lock is also released after the store is
    // destroyed.
    const DataDirLock lock(config.data_dir);

    const std::string database =
        config.database.empty() ? (config.data_dir / "morvalen.db").string() : config.database;
    auto store =
        store::open_store(database, 4,
                          {.max_writes = config.write_group_max,
                           .max_wait = std::chrono::microseconds(config.write_group_wait_us)});
    store::Migrations migrations;
    // Every module's migrations are collected before the single migrate() call, and commands and
    // start() come after it, so they find the schema complete.
    for (auto& m : modules)
        m->add_migrations(migrations);
    store->migrate(migrations);
    // The first module that returns a status ends the process, and later modules are not asked.
    // This precedes the --listen check so that an operator's command works without a service line.
    for (auto& m : modules) {
        if (const auto status = m->run_command(config, *store)) {
            store->close();
            return *status;
        }
    }
    if (config.listens.empty()) {
        spdlog::critical("--listen is required: name at least one service line to serve");
        return 1;
    }

    asio::io_context io{static_cast<int>(config.io_threads)};
    // hardware_concurrency() may return 0 when the count is unknown; the lower bound of 2 covers
    // that as well as single-core machines.
    const unsigned workers_count = config.worker_threads != 0
                                       ? config.worker_threads
                                       : std::max(2u, std::thread::hardware_concurrency());
    asio::thread_pool workers{workers_count};
    http::Router router;
    http::CorsPolicy cors;
    for (const auto& l : config.listens)
        cors.allow_served_origin(l.host, l.port);
    for (const auto& o : config.extra_cors_origins)
        cors.allow_origin(o);
    if (config.dev_origins) {
        cors.allow_development_origins();
        spdlog::warn(
            "--dev-origins: pages of the development server on port 5173 may call the API");
    }
    Health health;
    // Captures the store object itself and not the local unique_ptr. The check runs later on
    // request, while serve() still owns the store.
    health.add("database", [&store = *store] { return database_health(store); });
    mount_health(router, health);
    mount_update_files(router, config.data_dir);

    Context context{config, io, workers, *store, router, cors, health};
    // Modules mount routes and adjust the CORS policy here, before the server is built and begins
    // to accept connections.
    for (auto& m : modules)
        m->start(context);

    // Stays empty when no web root is set or the folder is missing; the API is served all the
    // same.
    std::optional<http::StaticFiles> static_files;
    if (!config.web_root.empty()) {
        if (fs::is_directory(config.web_root)) {
            static_files.emplace(config.web_root);
            spdlog::info("serving the interface from {}", static_files->root().string());
        } else {
            spdlog::warn(
                "web root {} does not exist; the interface is not served (build it with "
                "`make ui`)",
                config.web_root.string());
        }
    }
    http::ServerOptions options;
    for (const auto& l : config.listens)
        options.listens.push_back({l.id, l.host, l.port});
    options.max_connections = config.max_connections;
    options.max_connections_per_address = config.max_connections_per_address;
    options.body_timeout = std::chrono::seconds(config.body_idle_seconds);
    http::Server server(io, workers, router, cors, std::move(static_files), options);
    server.start();

    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::steady_timer deadline(io);
    asio::steady_timer poll(io);
    // Once every connection has finished, release the signal wait and the deadline so that the
    // I/O threads run out of work and return.
    std::function<void()> wait_for_connections = [&] {
        // Runs only once a stop has begun. While connections remain it re-arms a timer instead of
        // sleeping, because it runs on an I/O thread that those connections may need in order to
        // finish.
        if (server.open_connections() == 0) {
            signals.cancel();
            deadline.cancel();
            return;
        }
        poll.expires_after(kConnectionPoll);
        poll.async_wait([&](const boost::system::error_code& e) {
            if (!e)
                wait_for_connections();
        });
    };
    signals.async_wait([&](const boost::system::error_code& error, int signal) {
        if (error)
            return;
        spdlog::info("received {}, stopping: finishing requests under way",
                     signal == SIGINT ? "SIGINT" : "SIGTERM");
        server.stop();
        for (auto it = modules.rbegin(); it != modules.rend(); ++it)
            (*it)->stop();
        // The limit for the orderly stop. If the connections finish first, cancel() completes this
        // wait with an error and the handler does nothing; otherwise io.stop() makes run() return
        // in every thread without waiting for them.
        deadline.expires_after(kStopGrace);
        deadline.async_wait([&](const boost::system::error_code& e) {
            if (e)
                return;
            spdlog::warn("connections still open after {} s; closing them", kStopGrace.count());
            io.stop();
        });
        // A second signal stops at once.
        signals.async_wait([&](const boost::system::error_code& e, int) {
            if (!e)
                io.stop();
        });
        // Must come after both waits above are armed. With no connection open it cancels them at
        // once; a signal wait armed afterwards would stay pending and keep the I/O threads from
        // returning.
        wait_for_connections();
    });
    spdlog::info("morvalen-server {} ready (data folder {})", MORVALEN_VERSION,
                 config.data_dir.string());

    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread runs the context too: io_threads = 2 starts one
    // extra thread.
    for (unsigned i = 1; i < config.io_threads; ++i)
        threads.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : threads)
        t.join();
    // Work on the pool may still use the store, so the pool is drained before the store closes.
    workers.join();
    // The modules belong to run_server() and outlive `io`, a local of this function, so they have
    // to let go of everything bound to it now.
    for (auto it = modules.rbegin(); it != modules.rend(); ++it)
        (*it)->stopped();
    store->close();
    spdlog::info("stopped; the database is closed");
    return 0;
}

}  // namespace

int run_server(int argc, char** argv, std::vector<std::unique_ptr<Module>> modules) {
    // A module may hold on to the modules listed before it (chat to the account directory), so
    // they go in the reverse order of the list.
    struct ReleaseInReverse {
        // Removes modules from the back one at a time, since the order in which a vector destroys
        // its elements is not something to rely on. `release` is declared before `cli`, so the
        // modules are still there when the parser, whose options may write into them, is
        // destroyed.
        std::vector<std::unique_ptr<Module>>& list;
        ~ReleaseInReverse() {
            while (!list.empty())
                list.pop_back();
        }
    } const release{modules};
    CLI::App cli{"morvalen-server: the Morvalen account service and chat service"};
    // Server flags may also follow an operator command's name.
    cli.fallthrough();
    cli.set_version_flag("--version", MORVALEN_VERSION);
    Config config;
#ifdef MORVALEN_DEFAULT_WEB_ROOT
    // The built-in path is looked up at run time; where it is absent the default is empty, which
    // means no static files.
    const std::string default_web_root =
        fs::is_directory(MORVALEN_DEFAULT_WEB_ROOT) ? MORVALEN_DEFAULT_WEB_ROOT : "";
#else
    const std::string default_web_root;
#endif
    add_config_options(cli, config, default_web_root);
    for (auto& m : modules)
        m->add_options(cli);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version through this exception as well; exit() prints the
        // text and returns 0 for them, an error code for real mistakes.
        return cli.exit(e);
    }

    auto logger = spdlog::stderr_color_mt("morvalen");
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::from_str(config.log_level));
    spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v");

    // A return of 1 means the library was already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) {
        spdlog::critical("libsodium could not start");
        return 1;
    }
    // Start-up errors such as a data folder in use or a module that throws from start() end here
    // as one log line and exit code 1.
    try {
        return serve(config, modules);
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        return 1;
    }
}

}  // namespace morvalen::app
