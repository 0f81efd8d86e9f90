/*
 * Takes a page's JSON message, decides whether its sender may call, runs the request and answers
 * in JSON. Bridge::handle checks form, sender and token in that order, then sends "plugin:" names
 * through the permission set to run_operation and other names to the native commands on a
 * background task. EventQueue covers the opposite direction, collecting events from several
 * threads under a mutex until one drain takes them as a batch. The helpers at the end supply a
 * background runner and a random token.
 */
#include "bridge.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <thread>

namespace morvalen {
using nlohmann::json;

// With the replace handler, invalid UTF-8 in a value becomes U+FFFD. The default handler would
// throw, and the page would get no answer.
std::string Bridge::ok_reply(const json& value) {
    return json{{"ok", true}, {"value", value}}.dump(-1, ' ', false,
                                                     json::error_handler_t::replace);
}

std::string Bridge::error_reply(std::string_view text) {
    return json{{"ok", false}, {"error", text}}.dump(-1, ' ', false,
                                                     json::error_handler_t::replace);
}

Bridge::Bridge(const AppConfig& config, const PermissionSet& permissions, NativeCommands& commands,
               ShellHost& host, RunInBackground run_in_background, std::string token)
    : config_(config),
      permissions_(permissions),
      commands_(commands),
      host_(host),
      run_in_background_(std::move(run_in_background)),
      token_(std::move(token)) {}

BridgeCaller caller_from_frame_report(std::string_view message, const std::string& window_label,
                                      const std::string& top_level_origin) {
    // Starts as a caller that `handle` refuses, with no origin and not the main frame, so each
    // early return below is a refusal.
    BridgeCaller caller{window_label, {}, false};
    // The false turns parse errors into a discarded value instead of an exception; that is not an
    // object, so the next check catches it.
    const json parsed = json::parse(message, nullptr, false);
    if (!parsed.is_object())
        return caller;
    const auto frame = parsed.find("frame");
    if (frame == parsed.end() || !frame->is_object())
        return caller;
    const auto origin = frame->find("origin");
    const auto main = frame->find("main");
    if (origin == frame->end() || !origin->is_string() || main == frame->end() ||
        !main->is_boolean())
        return caller;
    caller.origin = origin->get<std::string>();
    caller.main_frame = main->get<bool>() && caller.origin == top_level_origin;
    return caller;
}

void Bridge::handle(std::string_view message, const BridgeCaller& caller, const Reply& reply) {
    json parsed = json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
        !parsed["cmd"].is_string()) {
        reply(error_reply("malformed bridge message"));
        return;
    }
    const std::string cmd = parsed["cmd"].get<std::string>();
    bool token_ok = false;
    if (const auto it = parsed.find("token"); it != parsed.end() && it->is_string()) {
        const auto& given = it->get_ref<const std::string&>();
        // The sizes must match first, because sodium_memcmp reads token_.size() bytes from both
        // sides. It takes the same time wherever the bytes differ, so timing does not show how
        // much of a guess was right.
        token_ok = given.size() == token_.size() &&
                   sodium_memcmp(given.data(), token_.data(), token_.size()) == 0;
    }
    // Comes before arguments, permissions and commands are looked at; the command name was read
    // earlier only so that the refusal can name it.
    if (!caller.main_frame || caller.origin != kAppOrigin || !token_ok) {
        reply(error_reply(cmd + " refused: only the application's own pages may call the shell"));
        return;
    }
    json args = parsed.contains("args") ? std::move(parsed["args"]) : json::object();
    if (args.is_null())
        args = json::object();

    if (cmd.rfind("plugin:", 0) == 0) {
        if (!permissions_.allows(caller.window_label, caller.origin, cmd)) {
            reply(error_reply(cmd + " not allowed on window \"" + caller.window_label +
                              "\": the operation is not granted to this program's pages"));
            return;
        }
        run_operation(cmd, args, reply);
        return;
    }
    if (!commands_.has(cmd)) {
        reply(error_reply("command " + cmd + " not found"));
        return;
    }
    // `reply` is copied because the caller's reference may be gone when the task runs. `this` is a
    // bare pointer, so the Bridge must outlive its tasks.
    run_in_background_([this, cmd, args = std::move(args), reply] {
        // A CommandError reaches the page word for word, while other exceptions get the command
        // name in front, as in "load failed: timeout".
        try {
            reply(ok_reply(commands_.invoke(cmd, args, host_)));
        } catch (const CommandError& e) {
            reply(error_reply(e.what()));
        } catch (const std::exception& e) {
            reply(error_reply(cmd + " failed: " + e.what()));
        }
    });
}

void Bridge::run_operation(const std::string& name, const json& args, const Reply& reply) {
    if (name == "plugin:app|version")
        return reply(ok_reply(config_.version));
    if (name == "plugin:app|name")
        return reply(ok_reply(config_.product_name));
    if (name == "plugin:app|identifier")
        return reply(ok_reply(config_.identifier));
    if (name == "plugin:event|listen") {
        if (!args.contains("event") || !args["event"].is_string()) {
            return reply(error_reply("plugin:event|listen needs an event name"));
        }
        // fetch_add returns the old value, so ids run 1, 2, 3. Nothing else is recorded here: the
        // page script keeps the handlers and picks them by event name, which is why unlisten below
        // has nothing to remove.
        return reply(ok_reply(next_listener_id_.fetch_add(1)));
    }
    if (name == "plugin:event|unlisten")
        return reply(ok_reply(nullptr));
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
        if (!args.contains("event") || !args["event"].is_string()) {
            return reply(error_reply(name + " needs an event name"));
        }
        // value() throws on anything but an object; the event check above has already ruled that
        // out. A missing payload is emitted as null.
        host_.emit(args["event"].get<std::string>(), args.value("payload", json()));
        return reply(ok_reply(nullptr));
    }
    if (name == "plugin:shell|open") {
        const std::string path = args.contains("path") && args["path"].is_string()
                                     ? args["path"].get<std::string>()
                                     : std::string();
        if (!is_openable_link(path)) {
            return reply(
                error_reply("plugin:shell|open refused: only http, https, mailto and tel "
                            "links are opened"));
        }
        // The system opener may take a moment; keep it off the window's thread.
        run_in_background_([this, path, reply] {
            try {
                host_.open_with_system(path);
                reply(ok_reply(nullptr));
            } catch (const std::exception& e) {
                reply(error_reply(std::string("Failed to open URL: ") + e.what()));
            }
        });
        return;
    }
    // An operation can be permitted and still have no branch above; without this answer the page's
    // promise would stay pending.
    reply(error_reply(name + " is not available in this program"));
}

bool EventQueue::push(std::string event, json payload) {
    const std::lock_guard lock(mutex_);
    events_.emplace_back(std::move(event), std::move(payload));
    // Evaluated under the lock, so only the push that ends an empty spell returns true. Three
    // pushes before a drain give true, false, false, and that one drain delivers all three.
    return events_.size() == 1;
}

std::string EventQueue::drain() {
    std::deque<std::pair<std::string, json>> batch;
    {
        const std::lock_guard lock(mutex_);
        // The swap empties the queue in one short step, so pushing threads do not wait for the
        // JSON work below. An event pushed after it belongs to the next batch, and its push
        // returns true again.
        batch.swap(events_);
    }
    if (batch.empty())
        return {};
    json out = json::array();
    for (auto& [event, payload] : batch)
        out.push_back(json::array({event, std::move(payload)}));
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

void run_detached(std::function<void()> task) {
    // A std::thread destroyed while still joinable ends the process, hence the detach. Whatever
    // the task refers to must stay alive without help from here.
    std::thread(std::move(task)).detach();
}

std::string random_token() {
    // Only a negative result is a failure; 1 means the library was already initialised.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // 16 bytes give 32 digits, and sodium_bin2hex adds a terminating zero, which the returned
    // string leaves out.
    std::array<char, 33> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), 32);
}

}  // namespace morvalen
