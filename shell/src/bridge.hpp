// The script bridge between the pages and the native side, independent of the web view engine.
//
// A page message is JSON text {"token", "frame", "cmd", "args"}; every message gets exactly one
// answer, JSON text {"ok": true, "value"} or {"ok": false, "error": "<plain text>"}. The page
// script (bridge_script.hpp) turns that into a resolved or rejected promise.
//
// Only the main frame of a page on the application's own origin may call anything: the engine
// glue reports the origin of the frame that sent the message and whether it is the main frame,
// and the per-run token is known only to the script that the shell injects into that main frame.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "app_config.hpp"
#include "commands.hpp"
#include "permissions.hpp"

namespace morvalen {

struct BridgeCaller {
    std::string window_label;
    std::string origin;       // scheme://host[:port] of the frame that sent the message
    bool main_frame = false;  // whether that frame is the window's top-level frame
};

// Who sent a bridge message, from the frame report {"frame": {"origin", "main"}} in it. For
// engines that do not tell the receiver which frame posted: the report is trustworthy only when
// the engine glue lets no script but the shell's own relay post (bridge_script.hpp). It must
// also agree with the window's top-level page (`top_level_origin`), so a message still in
// flight from a page the window has left counts as no one's. Anything malformed or missing
// makes a caller that is refused.
BridgeCaller caller_from_frame_report(std::string_view message, const std::string& window_label,
                                      const std::string& top_level_origin);

class Bridge {
  public:
    using Reply = std::function<void(std::string reply_json)>;
    using RunInBackground = std::function<void(std::function<void()> task)>;

    Bridge(const AppConfig& config, const PermissionSet& permissions, NativeCommands& commands,
           ShellHost& host, RunInBackground run_in_background, std::string token);

    // Called on the web view's thread. `reply` is called exactly once, possibly later and from
    // a worker thread (native commands run there so the window never waits on them).
    void handle(std::string_view message, const BridgeCaller& caller, const Reply& reply);

    static std::string ok_reply(const nlohmann::json& value);
    static std::string error_reply(std::string_view text);

  private:
    // Operations of the facilities ("plugin:<group>|<op>"), already permitted.
    void run_operation(const std::string& name, const nlohmann::json& args, const Reply& reply);

    const AppConfig& config_;
    const PermissionSet& permissions_;
    NativeCommands& commands_;
    ShellHost& host_;
    RunInBackground run_in_background_;
    const std::string token_;
    std::atomic<std::uint64_t> next_listener_id_{1};
};

// Events waiting for delivery to the pages. Any thread pushes; the web view's thread drains.
class EventQueue {
  public:
    // True when the queue was empty, i.e. the caller must schedule one drain.
    bool push(std::string event, nlohmann::json payload);
    // The queued events, oldest first, as a JSON array of [event, payload] pairs; "" when none.
    std::string drain();

  private:
    std::mutex mutex_;
    std::deque<std::pair<std::string, nlohmann::json>> events_;
};

// Starts `task` on a new worker thread that nobody joins; the process may end while it runs.
void run_detached(std::function<void()> task);

// 32 hexadecimal characters from the system's random source.
std::string random_token();

}  // namespace morvalen
