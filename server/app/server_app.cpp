#include "app/server_app.hpp"

#include <sodium.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/data_dir_lock.hpp"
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

void mount_health(http::Router& router) {
    router.add(http::bhttp::verb::get, "/health", [](const http::RequestContext& ctx) {
        return http::Response{http::json_response(ctx.request, http::bhttp::status::ok,
                                                  {{"ok", true}, {"route", ctx.line_id}})};
    });
}

int serve(Config& config, std::vector<std::unique_ptr<Module>>& modules) {
    std::error_code ec;
    fs::create_directories(config.data_dir, ec);
    if (ec || !fs::is_directory(config.data_dir)) {
        spdlog::critical("cannot create the data folder {}: {}", config.data_dir.string(),
                         ec ? ec.message() : "not a folder");
        return 1;
    }
    ::chmod(config.data_dir.c_str(), S_IRWXU);  // secrets and the database live here
    config.data_dir = fs::canonical(config.data_dir);
    const DataDirLock lock(config.data_dir);

    const std::string database =
        config.database.empty() ? (config.data_dir / "morvalen.db").string() : config.database;
    auto store = store::open_store(database);
    store::Migrations migrations;
    for (auto& m : modules)
        m->add_migrations(migrations);
    store->migrate(migrations);

    asio::io_context io{static_cast<int>(config.io_threads)};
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
    mount_health(router);

    Context context{config, io, workers, *store, router, cors};
    for (auto& m : modules)
        m->start(context);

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
    http::Server server(io, workers, router, cors, std::move(static_files), options);
    server.start();

    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::steady_timer deadline(io);
    asio::steady_timer poll(io);
    // Once every connection has finished, release the signal wait and the deadline so that the
    // I/O threads run out of work and return.
    std::function<void()> wait_for_connections = [&] {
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
        wait_for_connections();
    });
    spdlog::info("morvalen-server {} ready (data folder {})", MORVALEN_VERSION,
                 config.data_dir.string());

    std::vector<std::thread> threads;
    for (unsigned i = 1; i < config.io_threads; ++i)
        threads.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : threads)
        t.join();
    workers.join();
    store->close();
    spdlog::info("stopped; the database is closed");
    return 0;
}

}  // namespace

int run_server(int argc, char** argv, std::vector<std::unique_ptr<Module>> modules) {
    // A module may hold on to the modules listed before it (chat to the account directory), so
    // they go in the reverse order of the list.
    struct ReleaseInReverse {
        std::vector<std::unique_ptr<Module>>& list;
        ~ReleaseInReverse() {
            while (!list.empty())
                list.pop_back();
        }
    } const release{modules};
    CLI::App cli{"morvalen-server: the Morvalen account service and chat service"};
    cli.set_version_flag("--version", MORVALEN_VERSION);
    Config config;
#ifdef MORVALEN_DEFAULT_WEB_ROOT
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
        return cli.exit(e);
    }

    auto logger = spdlog::stderr_color_mt("morvalen");
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::from_str(config.log_level));
    spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v");

    if (sodium_init() < 0) {
        spdlog::critical("libsodium could not start");
        return 1;
    }
    try {
        return serve(config, modules);
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        return 1;
    }
}

}  // namespace morvalen::app
