/*
 * Runs one GET through libcurl and reports it as a head, a stream of body pieces and an outcome.
 * http_get sets up a fresh handle and a Transfer on its own stack, and curl hands that Transfer
 * back to on_header and on_body while easy_perform runs. on_header watches each header block and
 * passes on the head of the final response, and on_body forwards the data. Afterwards http_get
 * reads the flags left in the Transfer together with curl's result code to choose the outcome.
 */
#include "http_client.hpp"

#include <cctype>
#include <memory>

#include "curl_library.hpp"

namespace morvalen {

// The views point at string literals, so they stay valid after the call and need no copy. A code
// without its own case, such as 306 or 599, gets the default text.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

namespace {

// State of one http_get call, shared between it and the two curl callbacks through their user
// pointer. It lives on the caller's stack and holds plain pointers without owning them.
// block_has_location describes only the header block being read, while head_delivered and stopped
// stay set once they are true.
struct Transfer {
    const CurlLibrary* lib = nullptr;
    CURL* curl = nullptr;
    const HttpCallbacks* callbacks = nullptr;
    bool head_delivered = false;
    bool stopped = false;
    bool block_has_location = false;
    HttpResponseHead head;
};

// Only `s` is folded to lower case, so `prefix` must already be in lower case: "HTTP/1.1 200"
// matches "http/", but a prefix of "HTTP/" would match nothing.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The cast matters where char is signed: a byte of 0x80 or above would reach std::tolower
        // as a negative value, which is undefined.
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    }
    return true;
}

// The final response is the first header block that is neither informational (1xx) nor a
// redirect that curl is about to follow.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    // curl calls this once per header line, with the line end included and without a terminating
    // null, hence the explicit length.
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (starts_with_nocase(line, "http/")) {
        // A status line opens a new block, so the Location seen in an earlier redirect must not
        // carry over. With a 301 that has a Location and then a 200, the 301 block is skipped, the
        // flag is cleared here and the 200 is delivered.
        t.block_has_location = false;
    } else if (starts_with_nocase(line, "location:")) {
        t.block_has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        // The empty line closes the block, so by now the status and any Location are known.
        long status = 0;
        t.lib->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        const bool redirect =
            status >= 300 && status <= 399 && t.block_has_location && status != 304;
        // A 3xx without a Location, and any 304, counts as final because there is nothing to
        // follow. A 100 or 103 fails the lower bound and the wait goes on. head_delivered keeps
        // on_head to a single call.
        if (status >= 200 && !redirect && !t.head_delivered) {
            t.head_delivered = true;
            t.head.status = status;
            // curl reports -1 for an unknown length, which leaves content_length empty; 0 is a
            // known length and is stored.
            curl_off_t length = -1;
            t.lib->easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length >= 0)
                t.head.content_length = static_cast<std::uint64_t>(length);
            if (t.callbacks->on_head && !t.callbacks->on_head(t.head)) {
                t.stopped = true;
                // Returning a count other than the one received makes curl abort the transfer with
                // an error; `stopped` lets http_get tell this from a real failure.
                return 0;
            }
        }
    }
    return size * count;
}

// An empty on_chunk discards the body and lets the transfer run on. A false answer ends it in the
// same way as in on_header.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.callbacks->on_chunk && !t.callbacks->on_chunk(std::string_view(data, size * count))) {
        t.stopped = true;
        return 0;
    }
    return size * count;
}

}  // namespace

HttpResult http_get(const std::string& url, const HttpCallbacks& callbacks) {
    HttpResult result;
    const CurlLibrary* lib = curl_library(result.error);
    if (lib == nullptr) {
        result.outcome = HttpOutcome::send_failed;
        return result;
    }
    // The deleter frees the handle on every return path, and unique_ptr does not call it when
    // easy_init gave null.
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->easy_init(), lib->easy_cleanup);
    if (!curl) {
        result.outcome = HttpOutcome::send_failed;
        result.error = "could not create an HTTP client (out of memory)";
        return result;
    }
    Transfer t;
    t.lib = lib;
    t.curl = curl.get();
    t.callbacks = &callbacks;
    char error_buffer[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    lib->easy_setopt(c, CURLOPT_URL, url.c_str());
    // A string_view does not promise a terminating null, which curl needs, so the text goes
    // through a std::string.
    const std::string user_agent(kUserAgent);  // curl keeps its own copy
    lib->easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    // curl_easy_setopt is variadic and reads numeric options as long, so the L suffixes must stay.
    lib->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect makes curl give up. Its head was never delivered, so the outcome is
    // then send_failed.
    lib->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // several transfers run on worker threads
    // The first list governs the URL passed in and the second the targets of redirects, so a
    // change to one usually belongs in both.
    lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Larger pieces mean fewer progress events and system calls on big downloads.
    lib->easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    lib->easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    lib->easy_setopt(c, CURLOPT_HEADERDATA, &t);
    lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    lib->easy_setopt(c, CURLOPT_WRITEDATA, &t);

    // Blocks until the transfer ends; on_head and on_chunk run inside this call, on the same
    // thread.
    const CURLcode code = lib->easy_perform(c);
    result.head = t.head;
    // Must come before the check of `code`: a stop requested by a callback also surfaces as a curl
    // error and would otherwise be reported as a failure.
    if (t.stopped) {
        result.outcome = HttpOutcome::stopped;
        return result;
    }
    if (code != CURLE_OK) {
        // Once a final head was delivered, the break must have come later, so the body is at
        // fault.
        result.outcome = t.head_delivered ? HttpOutcome::body_failed : HttpOutcome::send_failed;
        // curl does not fill the buffer for every error; the zeroed first byte then selects the
        // general text for the code.
        result.error = error_buffer[0] != '\0' ? std::string(error_buffer)
                                               : std::string(lib->easy_strerror(code));
        return result;
    }
    if (!t.head_delivered) {
        // A response without a terminating header block cannot happen with curl; be safe.
        long status = 0;
        lib->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        result.head.status = status;
        // The outcome is still the default, completed, and changes only if the callback declines.
        if (callbacks.on_head && !callbacks.on_head(result.head)) {
            result.outcome = HttpOutcome::stopped;
        }
    }
    return result;
}

}  // namespace morvalen
