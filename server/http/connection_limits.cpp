/*
 * Counts open connections in one shared State, in total and per client address, and refuses a new
 * one once either limit is reached. take() checks and counts under one lock, then hands out a slot
 * whose deleter calls release(). The two counts therefore go up together and come down together.
 */
#include "http/connection_limits.hpp"

#include <mutex>
#include <unordered_map>

namespace morvalen::http {

struct ConnectionLimits::State {
    std::size_t total_limit;
    std::size_t per_address_limit;
    std::mutex mutex;
    std::size_t open = 0;
    std::unordered_map<std::string, std::size_t> by_address;

    void release(const std::string& address) {
        const std::lock_guard lock(mutex);
        --open;
        const auto it = by_address.find(address);
        // An address is dropped at zero, so the map holds just the addresses with open
        // connections.
        if (it != by_address.end() && --it->second == 0)
            by_address.erase(it);
    }
};

ConnectionLimits::ConnectionLimits(std::size_t total, std::size_t per_address)
    : state_(std::make_shared<State>()) {
    state_->total_limit = total;
    state_->per_address_limit = per_address;
}

ConnectionLimits::Taken ConnectionLimits::take(const boost::asio::ip::address& client) {
    // An IPv4 client reached over an IPv6 socket is the same client as over IPv4.
    const auto plain = client.is_v6() && client.to_v6().is_v4_mapped()
                           ? boost::asio::ip::address(boost::asio::ip::make_address_v4(
                                 boost::asio::ip::v4_mapped, client.to_v6()))
                           : client;
    std::string address = plain.to_string();
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->total_limit != 0 && state_->open >= state_->total_limit)
            return {Verdict::too_many_in_total, {}};
        // A new address starts at zero, which a limit of 1 or more admits, so a refusal here
        // leaves no empty entry behind.
        auto& from_address = state_->by_address[address];
        if (state_->per_address_limit != 0 && from_address >= state_->per_address_limit)
            return {Verdict::too_many_from_address, {}};
        ++from_address;
        ++state_->open;
    }
    // The slot keeps the state alive, so a WebSocket that outlives the server object still
    // releases into valid memory.
    auto state = state_;
    // The pointer is null because the slot exists just for its deleter.
    ConnectionSlot slot(static_cast<void*>(nullptr),
                        [state = std::move(state), address = std::move(address)](void*) {
                            state->release(address);
                        });
    return {Verdict::admitted, std::move(slot)};
}

}  // namespace morvalen::http
