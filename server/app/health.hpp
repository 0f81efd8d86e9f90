#pragma once
// What /health reports: each part a module registers (the database, the pub/sub link) answers
// with an object holding at least "ok". The answer is 200 whenever the process serves, with
// "ok" false when a part is down, so a load balancer's probe and an operator both see which.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace morvalen::app {

class Health {
  public:
    using Check = std::function<nlohmann::json()>;
    // Before serving; `check` runs on a worker thread for every /health request.
    void add(std::string name, Check check);
    // {"ok": every part ok, "<name>": {"ok": ..., ...}, ...}
    nlohmann::json report() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Check>> checks_;
};

}  // namespace morvalen::app
