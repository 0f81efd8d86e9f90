#pragma once
// How a relayed event names its receivers between server nodes: each user ID as its length in
// decimal, a colon and the ID itself, one after another ("3:abc10:vs_1234567"). A node reads the
// IDs in place, without a JSON parse and a string per receiver, which for a large group's message
// cost more than handing the frame to the few receivers connected there. Any byte may occur in an
// ID; the lengths say where each ends.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::chat {

std::string receivers_block(const std::vector<std::string>& user_ids);
// The IDs of a block, viewing into it; nullopt when it is malformed (a length that is missing,
// not a number or longer than what follows).
std::optional<std::vector<std::string_view>> read_receivers(std::string_view block);

}  // namespace morvalen::chat
