// libcurl, opened the first time a download needs it. Linked into the program, it and the TLS,
// LDAP and SSH libraries it brings were loaded and set up before main on every start, which the
// window waited for, although only the page's download and update commands use it.
#pragma once

#include <curl/curl.h>

#include <string>

namespace morvalen {

// The few entry points the HTTP client calls, resolved from the loaded library.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* curl);
    CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
    CURLcode (*easy_perform)(CURL* curl);
    const char* (*easy_strerror)(CURLcode code);
};

// The library, loaded and set up (curl_global_init) once for the process; nullptr when it cannot
// be loaded, with `error` saying why. Safe to call from several threads at once.
const CurlLibrary* curl_library(std::string& error);

}  // namespace morvalen
