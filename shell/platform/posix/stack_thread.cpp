/*
 * Hands a std::function to a new pthread through its void* argument and joins that thread, so the
 * call blocks until the work has ended.
 */
#include "stack_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace morvalen::platform {
namespace {

void* trampoline(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work,
                              std::string& error) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        error = std::strerror(rc);
        return false;
    }
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) {
        // The thread gets the address of the caller's `work`, not a copy; it stays valid because
        // the join below keeps this call from returning first.
        rc = pthread_create(&thread, &attr, &trampoline, const_cast<std::function<void()>*>(&work));
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        error = std::strerror(rc);
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace morvalen::platform
