/*
 * Keeps a list of named checks and runs them on request into one JSON object, whose "ok" turns
 * false once a part fails.
 */
#include "app/health.hpp"

#include <exception>

namespace morvalen::app {

void Health::add(std::string name, Check check) {
    std::lock_guard lock(mutex_);
    checks_.emplace_back(std::move(name), std::move(check));
}

nlohmann::json Health::report() const {
    std::vector<std::pair<std::string, Check>> checks;
    {
        // Copied under the lock and run outside it, so a slow check does not hold up add() or
        // another report.
        std::lock_guard lock(mutex_);
        checks = checks_;
    }
    nlohmann::json answer = {{"ok", true}};
    for (const auto& [name, check] : checks) {
        nlohmann::json part;
        try {
            part = check();
        } catch (const std::exception&) {
            part = {{"ok", false}};
        }
        // A part without "ok" counts as down.
        if (!part.value("ok", false))
            answer["ok"] = false;
        answer[name] = std::move(part);
    }
    return answer;
}

}  // namespace morvalen::app
