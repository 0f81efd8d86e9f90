// Runs a function on a thread with a stack of a chosen size and waits for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace morvalen::platform {

// Returns false (with `error` set) when the thread cannot be created; otherwise runs `work` on
// the new thread and returns true once it has finished.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work,
                              std::string& error);

}  // namespace morvalen::platform
