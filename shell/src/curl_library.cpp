/*
 * Opens libcurl at run time and hands out its functions as a table of pointers. The first
 * curl_library() call runs load(), which tries the library names in order, resolves the symbols
 * and then runs curl's global setup; later calls reuse that result.
 */
#include "curl_library.hpp"

#include <dlfcn.h>

namespace morvalen {
namespace {

#ifdef __APPLE__
constexpr const char* kLibraryNames[] = {"libcurl.4.dylib"};
#else
constexpr const char* kLibraryNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};
#endif

template <typename Function>
bool resolve(void* handle, const char* name, Function& out, std::string& error) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        error = std::string("libcurl has no ") + name;
        return false;
    }
    out = reinterpret_cast<Function>(symbol);
    return true;
}

struct Loaded {
    CurlLibrary library{};
    std::string error;  // empty once the library is loaded and set up
};

Loaded load() {
    Loaded loaded;
    void* handle = nullptr;
    std::string tried;
    for (const char* name : kLibraryNames) {
        // RTLD_NOW makes unresolved references fail here, where the next name can be tried, and
        // not in the middle of a transfer.
        handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            break;
        const char* why = ::dlerror();
        tried += tried.empty() ? "" : "; ";
        tried += why != nullptr ? why : name;
    }
    if (handle == nullptr) {
        loaded.error = "the HTTP library libcurl could not be loaded (" + tried +
                       "); install libcurl (Debian: the libcurl4 package)";
        return loaded;
    }
    // The handle stays open for the life of the process: transfers may run until it ends.
    CurlLibrary& l = loaded.library;
    std::string& e = loaded.error;
    // Stops at the first symbol not found. The table is then only partly filled, but the error
    // text keeps curl_library() from handing it out.
    if (!resolve(handle, "curl_global_init", l.global_init, e) ||
        !resolve(handle, "curl_easy_init", l.easy_init, e) ||
        !resolve(handle, "curl_easy_cleanup", l.easy_cleanup, e) ||
        !resolve(handle, "curl_easy_setopt", l.easy_setopt, e) ||
        !resolve(handle, "curl_easy_getinfo", l.easy_getinfo, e) ||
        !resolve(handle, "curl_easy_perform", l.easy_perform, e) ||
        !resolve(handle, "curl_easy_strerror", l.easy_strerror, e)) {
        return loaded;
    }
    if (const CURLcode code = l.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        e = std::string("libcurl could not be set up: ") + l.easy_strerror(code);
        return loaded;
    }
    return loaded;
}

}  // namespace

const CurlLibrary* curl_library(std::string& error) {
    // A failure is kept as well: installing libcurl later has no effect until the process
    // restarts. On success `error` is left untouched.
    static const Loaded loaded = load();  // thread-safe, once
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.library;
}

}  // namespace morvalen
