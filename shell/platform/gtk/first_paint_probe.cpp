#include "first_paint_probe.hpp"

#include <cstdio>

namespace morvalen::platform {
namespace {

// Start-up benchmark: the wall-clock time of the start page's first frame (the first animation
// frame callback, which runs just before the first rendering), printed for the benchmark script,
// then the end. bench/blank_window.cpp measures its blank page the same way. What the user waits
// for is the login form (drawn from the start document's markup, then by the interface itself):
// the first frame whose callbacks find its account field in the page is the frame that draws it
// (checked once per frame, which costs the page nothing; the probe keeps its names to itself). The
// frame after that one is noted as well: it comes whenever the page next changes (the interface's
// script arriving, say), not when the form is drawn, but it is what this benchmark reported as the
// form's frame before.
constexpr const char* kFirstFrameProbe =
    "(() => {"
    "const now = () => performance.timeOrigin + performance.now();"
    "requestAnimationFrame(() => { window.__firstFrameAt = now(); });"
    "const seeForm = () => {"
    "  if (!document.querySelector('.login-form input[name=\"identifier\"]'))"
    "    return requestAnimationFrame(seeForm);"
    "  window.__formFrameAt = now();"
    "  requestAnimationFrame(() => { window.__formNextFrameAt = now(); });"
    "};"
    "requestAnimationFrame(seeForm);"
    "})();";
constexpr const char* kFirstFrameReport =
    "while (window.__firstFrameAt === undefined || window.__formNextFrameAt === undefined)"
    "  await new Promise((r) => setTimeout(r, 5));"
    "return `${window.__firstFrameAt} ${window.__formFrameAt} ${window.__formNextFrameAt}`;";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    webkit_web_view_call_async_javascript_function(
        view, kFirstFrameReport, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            double first = -1.0;
            double form = -1.0;
            double next = -1.0;
            if (value != nullptr) {
                gchar* text = jsc_value_to_string(value);
                if (std::sscanf(text, "%lf %lf %lf", &first, &form, &next) != 3)
                    first = form = next = -1.0;
                g_free(text);
                g_object_unref(value);
            }
            std::printf(
                "first-paint-epoch-ms %.3f\nlogin-form-paint-epoch-ms %.3f\n"
                "login-form-next-frame-epoch-ms %.3f\n",
                first, form, next);
            std::fflush(stdout);
            gtk_main_quit();
        },
        nullptr);
}

}  // namespace

void add_first_paint_probe(WebKitUserContentManager* content) {
    WebKitUserScript* probe =
        webkit_user_script_new(kFirstFrameProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
}

void report_first_paint_when_loaded(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
}

}  // namespace morvalen::platform
