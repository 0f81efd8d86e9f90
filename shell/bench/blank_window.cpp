// The smallest WebKitGTK program that opens a window of the same size and shows a blank page;
// the start-up benchmark compares the desktop program against it. Prints the wall-clock time of
// the page's first frame (first animation frame callback), measured as the program measures its
// start page, then ends; with "--stay" it stays open (the memory benchmark measures it open).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

bool stay = false;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    constexpr const char* kBody =
        "while (window.__firstFrameAt === undefined) await new Promise((r) => setTimeout(r, 5));"
        "return window.__firstFrameAt;";
    webkit_web_view_call_async_javascript_function(
        view, kBody, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            std::printf("first-paint-epoch-ms %.3f\n", value ? jsc_value_to_double(value) : -1.0);
            std::fflush(stdout);
            if (value)
                g_object_unref(value);
            if (!stay)
                gtk_main_quit();
        },
        nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    stay = argc > 1 && std::string_view(argv[1]) == "--stay";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* probe = webkit_user_script_new(
        "requestAnimationFrame(() => { window.__firstFrameAt = performance.timeOrigin + "
        "performance.now(); });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>",
                              "about:blank");
    gtk_main();
    return 0;
}
