// The desktop program on GTK 3 + WebKitGTK 4.1: one window with one web view, the interface
// served from the embedded files on the private scheme, and the script bridge.
//
// Pages of the interface have the origin "morvalen://app" (scheme "morvalen", host "app"); the
// chat server's CORS configuration must allow exactly this origin.
//
// Somewhat over 500 lines: this is the whole engine glue of one platform, and splitting the
// web view's signal handlers across files would separate each from the set-up that connects it.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "asset_server.hpp"
#include "bridge.hpp"
#include "bridge_script.hpp"
#include "commands.hpp"
#include "first_paint_probe.hpp"
#include "main_thread.hpp"
#include "page_fonts.hpp"
#include "save_dialog.hpp"
#include "stack_thread.hpp"
#include "start_report.hpp"
#include "startup.hpp"
#include "test_hooks.hpp"

namespace morvalen {
namespace {

using platform::call_on_main;
using platform::post_to_main;

constexpr std::string_view kMessageChannel = "morvalen";
// The script world that alone holds the message channel; see bridge_script.hpp.
constexpr std::string_view kBridgeWorld = "morvalen-shell";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// Compressed size up to which a file of the private scheme is decoded on the window's thread.
constexpr std::size_t kDecodeInPlaceBytes = 16 * 1024;

// "scheme://host[:port]" of a URI; "" when it has none.
std::string origin_of(const char* uri) {
    if (uri == nullptr)
        return {};
    const std::string_view u(uri);
    const std::size_t sep = u.find("://");
    if (sep == std::string_view::npos)
        return {};
    const std::size_t end = u.find_first_of("/?#", sep + 3);
    return std::string(u.substr(0, end));
}

struct GErrorText {
    GError* error = nullptr;
    ~GErrorText() {
        if (error)
            g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown error"; }
};

// Answers a request of the private scheme with a decoded file, or fails it with `failure`.
void finish_scheme_request(WebKitURISchemeRequest* request, ServedAsset& asset,
                           const std::string& failure) {
    if (!failure.empty()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(asset.body.size());
    // The bytes move into the stream without a copy; GLib frees them when WebKit is done.
    auto body = std::make_unique<std::string>(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        body.get());
    body.release();
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

class GtkShell final : public ShellHost {
  public:
    GtkShell(const AppContext& context, platform::TestHooks hooks)
        : context_(context),
          hooks_(std::move(hooks)),
          commands_(context.config),
          token_(random_token()),
          bridge_(context.config, context.permissions, commands_, *this, &run_detached, token_) {}

    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Creates the web context, the window and the web view and starts loading the start page;
    // `font_style` is the page's font lists (platform::desktop_font_style_for_this_system).
    void open(const std::string& font_style);

    int exit_code() const { return exit_code_; }

    // ShellHost
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void request_exit(int code) override;
    SaveDialogAnswer show_save_dialog(const SaveDialogRequest& request) override;
    void open_with_system(const std::string& url) override;
    void start_program(const std::filesystem::path& program) override;

  private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    void deliver_events();
    void set_window_icon();

    const AppContext& context_;
    const platform::TestHooks hooks_;
    NativeCommands commands_;
    std::string token_;
    Bridge bridge_;
    EventQueue events_;
    std::mutex exit_mutex_;
    int exit_code_ = 0;

    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    gint64 crash_window_start_ = 0;
    int crashes_in_window_ = 0;
};

void GtkShell::open(const std::string& font_style) {
    const gchar* data_root = g_get_user_data_dir();
    const gchar* cache_root = g_get_user_cache_dir();
    const std::string data_dir = std::string(data_root) + "/" + context_.config.identifier;
    const std::string cache_dir = std::string(cache_root) + "/" + context_.config.identifier;
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One window with one page served from memory: no page to go back to, nothing worth a large
    // in-memory resource cache. The smallest cache model keeps the web process lean.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(),
                                           &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    const std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // A secure context gives the interface the clipboard, notifications and Web Crypto.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

    content_ = webkit_user_content_manager_new();
    const std::string channel(kMessageChannel);
    g_signal_connect(content_, ("script-message-with-reply-received::" + channel).c_str(),
                     G_CALLBACK(&GtkShell::on_message), this);
    const std::string world(kBridgeWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, channel.c_str(), world.c_str());
    // Both scripts go into the main frame of the application's own pages and nowhere else.
    const std::string allowed = std::string(kAppOrigin) + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        bridge_relay_script(kMessageChannel, token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, relay);
    webkit_user_script_unref(relay);
    WebKitUserScript* script =
        webkit_user_script_new(bridge_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    platform::add_desktop_font_lists(content_, allow_list, font_style);
    if (hooks_.report_first_paint)
        platform::add_first_paint_probe(content_);

    // The interface raises desktop notifications for new messages; its own origin may do so
    // from the start, without a prompt the user would not understand.
    WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(std::string(kStartUrl).c_str());
    GList* allowed_origins = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(web_context_, allowed_origins, nullptr);
    g_list_free(allowed_origins);
    webkit_security_origin_unref(own);

    if (hooks_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(&GtkShell::on_automation_started), this);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // A chat window never navigates back, so a kept copy of the previous page is pure cost; the
    // interface draws nothing with WebGL.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    // The pages are forms, lists and text. Compositing them on the GPU makes the page's process
    // load and start the system's OpenGL stack and keep a texture copy of every layer, which was
    // most of what the window cost over an empty web view; painting on the processor looks the
    // same and starts sooner.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);  // the inspector, in debug builds
#endif
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", content_, "settings", settings,
                                         "is-controlled-by-automation",
                                         hooks_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    const auto& bg = context_.config.main_window.background_rgba;
    const GdkRGBA background = {bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkShell::on_permission_request),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    if (hooks_.report_first_paint)
        platform::report_first_paint_when_loaded(view_);
    if (hooks_.started_log)
        platform::report_start_when_loaded(view_, *hooks_.started_log, context_.config.version);

    const WindowConfig& w = context_.config.main_window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    GdkGeometry limits{};
    limits.min_width = w.min_width;
    limits.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), w.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    webkit_web_view_load_uri(view_, w.start_url.c_str());
    // Decoding the icon is not worth delaying the first page for.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->set_window_icon();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkShell::set_window_icon() {
    const EmbeddedFile* icon = context_.files.find("/favicon.png");
    if (icon == nullptr)
        return;
    try {
        const std::string png = brotli_decompress(std::string_view(icon->data, icon->size));
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
        }
        g_object_unref(loader);
    } catch (const std::exception&) {
        // Without an icon the window manager shows its default one.
    }
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const std::string origin = origin_of(webkit_uri_scheme_request_get_uri(request));
    if (origin != kAppOrigin) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not served",
                                    webkit_uri_scheme_request_get_uri(request));
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request);
    // A small file (the start document among them) is answered at once: decoding it takes less
    // than handing it to a worker and back, which on a busy machine cost the start document tens
    // of milliseconds of waiting for the threads to be scheduled.
    if (const EmbeddedFile* file = resolve_asset(self->context_.files, path);
        file != nullptr && file->size <= kDecodeInPlaceBytes) {
        ServedAsset asset;
        std::string failure;
        try {
            asset = serve_asset(self->context_.files, path);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        finish_scheme_request(request, asset, failure);
        return;
    }
    // Larger files are decoded on a worker so that the window's thread can hand out the next
    // file meanwhile.
    g_object_ref(request);
    run_detached([self, request, path = std::move(path)] {
        auto asset = std::make_shared<ServedAsset>();
        std::string failure;
        try {
            *asset = serve_asset(self->context_.files, path);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        post_to_main([request, asset, failure = std::move(failure)] {
            finish_scheme_request(request, *asset, failure);
            g_object_unref(request);
        });
    });
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    // Keep the reply and the script context alive until the answer is ready.
    struct Pending {
        Pending(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        ~Pending() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
    };
    auto pending =
        std::make_shared<Pending>(webkit_script_message_reply_ref(reply),
                                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));

    std::string message;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = text;
        g_free(text);
    }
    // WebKitGTK does not tell the receiver which frame posted; the relay reports its own frame.
    const BridgeCaller caller =
        caller_from_frame_report(message, self->context_.config.main_window.label,
                                 origin_of(webkit_web_view_get_uri(self->view_)));
    self->bridge_.handle(message, caller, [pending](std::string answer) {
        post_to_main([pending, answer = std::move(answer)] {
            JSCValue* result = jsc_value_new_string(pending->context, answer.c_str());
            webkit_script_message_reply_return_value(pending->reply, result);
            g_object_unref(result);
        });
    });
    return TRUE;
}

gboolean GtkShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                         gpointer) {
    // Notifications and clipboard reads for the application's own pages; nothing else (camera,
    // microphone, location, ...) and nothing for other origins.
    const bool own = origin_of(webkit_web_view_get_uri(view)) == kAppOrigin;
    const bool wanted = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ||
                        WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request);
    if (own && wanted) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void GtkShell::on_web_process_terminated(WebKitWebView* view,
                                         WebKitWebProcessTerminationReason reason,
                                         gpointer self_ptr) {
    // A crashed or killed page would leave an empty window; start the interface again, but not
    // in a loop when it crashes straight away every time.
    auto* self = static_cast<GtkShell*>(self_ptr);
    const gint64 now = g_get_monotonic_time();
    constexpr gint64 kWindow = 60 * G_USEC_PER_SEC;
    if (now - self->crash_window_start_ > kWindow) {
        self->crash_window_start_ = now;
        self->crashes_in_window_ = 0;
    }
    if (++self->crashes_in_window_ > 3) {
        std::fprintf(stderr,
                     "morvalen: the page's process keeps ending (reason %d); not reloading\n",
                     static_cast<int>(reason));
        return;
    }
    std::fprintf(stderr, "morvalen: the page's process ended (reason %d); reloading\n",
                 static_cast<int>(reason));
    webkit_web_view_load_uri(view, std::string(kStartUrl).c_str());
}

GtkWidget* GtkShell::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                               gpointer self_ptr) {
    // The program has one window. A page that asks for another (window.open, a link the
    // click handler did not take) gets its web, mail or phone address opened by the system.
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (origin_of(webkit_web_view_get_uri(view)) != kAppOrigin)
        return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_openable_link(uri)) {
        std::string url(uri);
        run_detached([self, url] {
            try {
                self->open_with_system(url);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "morvalen: opening %s failed: %s\n", url.c_str(), e.what());
            }
        });
    }
    return nullptr;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "morvalen");
    webkit_application_info_set_version(info, 3, 0, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                         return static_cast<GtkShell*>(s)->view_;
                     }),
                     self);
}

void GtkShell::emit(const std::string& event, const nlohmann::json& payload) {
    if (events_.push(event, payload))
        post_to_main([this] { deliver_events(); });
}

void GtkShell::deliver_events() {
    const std::string batch = events_.drain();
    if (batch.empty())
        return;
    // Events belong to the application's pages only.
    if (origin_of(webkit_web_view_get_uri(view_)) != kAppOrigin)
        return;
    const std::string script =
        "window.__SHELL_INTERNALS__ && window.__SHELL_INTERNALS__.deliver(" + batch + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::request_exit(int code) {
    {
        const std::lock_guard lock(exit_mutex_);
        exit_code_ = code;
    }
    post_to_main([] { gtk_main_quit(); });
}

SaveDialogAnswer GtkShell::show_save_dialog(const SaveDialogRequest& request) {
    if (hooks_.save_dir)
        return platform::answer_save_dialog_for_test(*hooks_.save_dir, request);
    return platform::run_save_dialog(GTK_WINDOW(window_), request, hooks_.dialog_log);
}

void GtkShell::open_with_system(const std::string& url) {
    if (hooks_.opener_log) {
        std::ofstream(*hooks_.opener_log, std::ios::app) << url << "\n";
        return;
    }
    const std::string failure = call_on_main<std::string>([&url] {
        GErrorText error;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error.error))
            return std::string();
        return error.text();
    });
    if (!failure.empty())
        throw std::runtime_error(failure);
}

void GtkShell::start_program(const std::filesystem::path& program) {
    const std::string path = program.string();
    gchar* argv[] = {const_cast<gchar*>(path.c_str()), nullptr};
    // No arguments; the environment tells an installer which process it replaces, so that it
    // can let this one end (and write its last state) before it starts the new version.
    gchar** envp = g_environ_setenv(g_get_environ(), "MORVALEN_REPLACES_PID",
                                    std::to_string(::getpid()).c_str(), TRUE);
    GErrorText error;
    const gboolean started = g_spawn_async(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr,
                                           nullptr, &error.error);
    g_strfreev(envp);
    if (!started)
        throw std::runtime_error(error.text());
}

// The exit code when the window cannot be created (no display, no web view): what the launcher and
// the tests look for.
constexpr int kCannotRunExitCode = 101;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(kCannotRunExitCode);
}

// The font lists need fontconfig's answers, which take a moment the first time; they are worked
// out on a thread of their own while the window's thread starts GTK, and are there well before
// the web view needs them.
std::future<std::string> work_out_font_style() {
    try {
        return std::async(std::launch::async, &platform::desktop_font_style_for_this_system);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, &platform::desktop_font_style_for_this_system);
    }
}

}  // namespace

int run() {
    std::future<std::string> font_style = work_out_font_style();
    std::unique_ptr<AppContext> context;
    std::string failure;
    std::string thread_error;
    const bool started = platform::run_on_thread_with_stack(
        kContextStackBytes,
        [&] {
            try {
                context = build_app_context(compiled_build_settings(), interface_files());
            } catch (const std::exception& e) {
                failure = e.what();
            }
        },
        thread_error);
    if (!started)
        fail("failed to spawn the context thread with an 8 MiB stack: " + thread_error);
    if (!context)
        fail("failed to create the application context: " + failure);

    if (!gtk_init_check(nullptr, nullptr)) {
        fail("error while running the application: GTK could not open a display (is DISPLAY set?)");
    }
    GtkShell shell(*context, platform::TestHooks::from_environment());
    try {
        shell.open(font_style.get());
    } catch (const std::exception& e) {
        fail(std::string("error while running the application: ") + e.what());
    }
    gtk_main();
    // Worker threads may still be running a download; the process ends without waiting for
    // them or running destructors they could race with.
    std::fflush(nullptr);
    std::_Exit(shell.exit_code());
}

}  // namespace morvalen
