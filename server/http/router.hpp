#pragma once
// Routing table: (method, exact path) and (method, path prefix) to a handler, plus upgrade routes.
// Exact paths win over prefixes; the longest prefix wins among prefixes. A path that exists with
// other methods answers 405 with an Allow header; an unknown path falls through to static files
// (when configured) and then 404. Routes are added at start-up, before the server accepts
// connections; after that the table is only read, so lookups take no lock.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace morvalen::http {

struct RouteOptions {
    // Largest request body accepted; larger bodies are refused with 413 before they are read.
    std::size_t max_body = kDefaultBodyLimit;
};

struct RouteMatch {
    const Handler* handler = nullptr;  // null for a streamed-body or asynchronous route
    const AsyncHandler* async_handler = nullptr;
    const BodyHandler* body_handler = nullptr;
    std::size_t max_body = kDefaultBodyLimit;
};

class Router {
  public:
    void add(bhttp::verb method, std::string path, Handler handler, RouteOptions options = {});
    // Matches every path that starts with `prefix` (e.g. "/media/").
    void add_prefix(bhttp::verb method, std::string prefix, Handler handler,
                    RouteOptions options = {});
    void add_async(bhttp::verb method, std::string path, AsyncHandler handler,
                   RouteOptions options = {});
    // A route whose body is admitted from the header and then streamed to a sink (uploads).
    void add_streamed(bhttp::verb method, std::string path, BodyHandler handler,
                      RouteOptions options = {});
    // GET requests to `path` that ask for a WebSocket upgrade are handed to `handler`.
    void add_upgrade(std::string path, UpgradeHandler handler);

    enum class Outcome { found, method_not_allowed, not_found };
    struct Lookup {
        Outcome outcome = Outcome::not_found;
        RouteMatch match;
        std::string allow;  // for 405: the methods the path does accept
    };
    Lookup find(bhttp::verb method, std::string_view path) const;
    const UpgradeHandler* find_upgrade(std::string_view path) const;

  private:
    struct Entry {
        Handler handler;
        AsyncHandler async_handler;
        BodyHandler body_handler;
        std::size_t max_body;
    };
    using MethodTable = std::map<bhttp::verb, Entry>;
    static Lookup pick(const MethodTable& table, bhttp::verb method);

    std::map<std::string, MethodTable, std::less<>> exact_;
    std::vector<std::pair<std::string, MethodTable>> prefixes_;  // longest first
    std::map<std::string, UpgradeHandler, std::less<>> upgrades_;
};

}  // namespace morvalen::http
