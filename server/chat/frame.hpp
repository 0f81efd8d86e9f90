#pragma once
// Reading one text frame of the chat protocol: a request {id, op, data}, a notification {op,
// data} (no id), or something malformed. Nothing here touches a connection, so the rules can be
// tested and fuzzed on their own.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace morvalen::chat {

struct DecodedFrame {
    enum class Kind { malformed, notification, request };
    Kind kind = Kind::malformed;
    std::int64_t id = 0;  // a positive id when one could be read, even from a malformed frame
    std::string op;
    nlohmann::json data = nlohmann::json::object();
};

// Longest operation name a frame may carry.
inline constexpr std::size_t kMaxOpBytes = 64;

DecodedFrame decode_frame(std::string_view text);

}  // namespace morvalen::chat
