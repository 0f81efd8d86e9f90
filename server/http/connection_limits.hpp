#pragma once
// How many connections the server holds open, in total and per client address. A connection takes
// a slot when it is accepted and gives it back when it closes, also after an upgrade hands it to a
// module (the slot travels with the stream), so idle WebSockets count as much as half-open HTTP
// requests. Thread-safe.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "http/types.hpp"

namespace morvalen::http {

class ConnectionLimits {
  public:
    // 0 means no limit.
    ConnectionLimits(std::size_t total, std::size_t per_address);

    enum class Verdict { admitted, too_many_in_total, too_many_from_address };
    struct Taken {
        Verdict verdict = Verdict::admitted;
        ConnectionSlot slot;  // empty unless admitted
    };
    Taken take(const boost::asio::ip::address& client);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace morvalen::http
