/*
 * Appends one JSON line to a log when a web view first finishes loading, then stops listening. The
 * log path and version travel with the signal connection as a heap object that the connection
 * owns.
 */
#include "start_report.hpp"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace morvalen::platform {

namespace {

struct StartReport {
    std::filesystem::path log;
    std::string version;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Earlier stages of the load also arrive here and are skipped. WebKit reports a failed load as
    // finished too, so the line does not prove success.
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const auto* report = static_cast<StartReport*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const nlohmann::json line = {{"version", report->version},
                                 {"pid", static_cast<long>(::getpid())},
                                 {"uri", uri != nullptr ? uri : ""}};
    std::ofstream(report->log, std::ios::app) << line.dump() << "\n";
    // Keeps later navigations from adding lines. Disconnecting also releases the report, so it
    // must not be used after this.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_load_changed), data);
}

}  // namespace

void report_start_when_loaded(WebKitWebView* view, const std::filesystem::path& log,
                              const std::string& version) {
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(&on_load_changed), new StartReport{log, version},
        +[](gpointer data, GClosure*) { delete static_cast<StartReport*>(data); },
        G_CONNECT_DEFAULT);
}

}  // namespace morvalen::platform
