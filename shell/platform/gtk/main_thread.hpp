// Handing work to the thread that runs the GTK main loop (the window's thread), from any thread.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>

namespace morvalen::platform {

// Runs `fn` on the main loop's thread, in the order of the calls.
inline void post_to_main(std::function<void()> fn) {
    auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `fn` on the main loop's thread and waits for its result (never call it from there).
template <typename T>
T call_on_main(std::function<T()> fn) {
    std::promise<T> promise;
    auto future = promise.get_future();
    post_to_main([&] {
        try {
            promise.set_value(fn());
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    return future.get();
}

}  // namespace morvalen::platform
