#pragma once
// How relayed events cross between server nodes.
//
// Receivers: each user ID as its length in decimal, a colon and the ID itself, one after another
// ("3:abc10:vs_1234567"). A node reads the IDs in place, without a JSON parse and a string per
// receiver, which for a large group's message cost more than handing the frame to the few
// receivers connected there. Any byte may occur in an ID; the lengths say where each ends.
//
// Events: one relayed message carries several events, each as the length of its receivers block,
// a colon, the length of its frame, a colon, then the block and the frame
// ("11:42:5:alice3:bob{...}"); an event for the same receivers as the one before it has "=" for
// its block's length and no block ("=:42:{...}"), since a group's messages follow each other with
// the same receivers. A node publishes what gathered while its previous message was on
// the way to Redis as one message, so that a busy node pays Redis, the other nodes' reads and
// their hand-over to connections once per batch rather than once per event.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::chat {

std::string receivers_block(const std::vector<std::string>& user_ids);
// The IDs of a block, viewing into it; nullopt when it is malformed (a length that is missing,
// not a number or longer than what follows).
std::optional<std::vector<std::string_view>> read_receivers(std::string_view block);

// Appends one event to the body of an events message; `same_receivers`: the event before it in
// this body had these receivers.
void append_event(std::string& body, const std::vector<std::string>& user_ids, bool same_receivers,
                  std::string_view frame);

struct RelayedEvent {
    std::vector<std::string_view> receivers;  // empty when `same_receivers`
    bool same_receivers = false;              // those of the event before
    std::string_view frame;
};
// The events of a body, in order, viewing into it; nullopt when any part is malformed, so that a
// damaged message is ignored whole rather than delivered in part to the wrong users.
std::optional<std::vector<RelayedEvent>> read_events(std::string_view body);

}  // namespace morvalen::chat
