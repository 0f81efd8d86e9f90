/*
 * Stores handlers in tables that lead from path to method to entry, and finds the one for a
 * request. An entry has three handler places, of which each add function fills one; pick() turns
 * them into pointers, null for the empty places. Those pointers lead into the tables, so the
 * router must outlive a lookup and stay unchanged while it is in use.
 */
#include "http/router.hpp"

#include <algorithm>
#include <stdexcept>

namespace morvalen::http {

void Router::add(bhttp::verb method, std::string path, Handler handler, RouteOptions options) {
    auto& table = exact_[std::move(path)];
    // emplace() keeps an existing entry and reports false, so a duplicate cannot silently replace
    // a handler.
    if (!table.emplace(method, Entry{std::move(handler), {}, {}, options.max_body}).second)
        throw std::logic_error("route registered twice");
}

void Router::add_async(bhttp::verb method, std::string path, AsyncHandler handler,
                       RouteOptions options) {
    auto& table = exact_[std::move(path)];
    if (!table.emplace(method, Entry{{}, std::move(handler), {}, options.max_body}).second)
        throw std::logic_error("route registered twice");
}

void Router::add_streamed(bhttp::verb method, std::string path, BodyHandler handler,
                          RouteOptions options) {
    auto& table = exact_[std::move(path)];
    if (!table.emplace(method, Entry{{}, {}, std::move(handler), options.max_body}).second)
        throw std::logic_error("route registered twice");
}

void Router::add_prefix(bhttp::verb method, std::string prefix, Handler handler,
                        RouteOptions options) {
    // Methods under the same prefix share one table, so a prefix has a single place in the order.
    auto it = std::find_if(prefixes_.begin(), prefixes_.end(),
                           [&](const auto& p) { return p.first == prefix; });
    if (it == prefixes_.end()) {
        prefixes_.emplace_back(std::move(prefix), MethodTable{});
        it = std::prev(prefixes_.end());
    }
    if (!it->second.emplace(method, Entry{std::move(handler), {}, {}, options.max_body}).second)
        throw std::logic_error("prefix route registered twice");
    // find() takes the first prefix that fits, so "/a/b/" has to stand before "/a/".
    std::stable_sort(prefixes_.begin(), prefixes_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void Router::add_upgrade(std::string path, UpgradeHandler handler) {
    if (!upgrades_.emplace(std::move(path), std::move(handler)).second)
        throw std::logic_error("upgrade route registered twice");
}

Router::Lookup Router::pick(const MethodTable& table, bhttp::verb method) {
    Lookup result;
    auto it = table.find(method);
    // HEAD is answered by the GET handler; the session drops the body.
    if (it == table.end() && method == bhttp::verb::head)
        it = table.find(bhttp::verb::get);
    if (it != table.end()) {
        result.outcome = Outcome::found;
        const Entry& entry = it->second;
        result.match =
            RouteMatch{entry.handler ? &entry.handler : nullptr,
                       entry.async_handler ? &entry.async_handler : nullptr,
                       entry.body_handler ? &entry.body_handler : nullptr, entry.max_body};
        return result;
    }
    // For a path with GET and POST this gives "GET, POST, HEAD, OPTIONS".
    result.outcome = Outcome::method_not_allowed;
    for (const auto& [verb, entry] : table) {
        if (!result.allow.empty())
            result.allow += ", ";
        result.allow += std::string(bhttp::to_string(verb));
    }
    if (table.contains(bhttp::verb::get))
        result.allow += ", HEAD";
    result.allow += ", OPTIONS";
    return result;
}

Router::Lookup Router::find(bhttp::verb method, std::string_view path) const {
    // An exact path settles the search even when the method is missing from it: the outcome is
    // then method_not_allowed, not a prefix's handler.
    if (const auto it = exact_.find(path); it != exact_.end())
        return pick(it->second, method);
    for (const auto& [prefix, table] : prefixes_) {
        if (path.starts_with(prefix))
            return pick(table, method);
    }
    return {};
}

const UpgradeHandler* Router::find_upgrade(std::string_view path) const {
    const auto it = upgrades_.find(path);
    // The pointer leads into the map; null means that no module takes upgrades at this path.
    return it == upgrades_.end() ? nullptr : &it->second;
}

}  // namespace morvalen::http
