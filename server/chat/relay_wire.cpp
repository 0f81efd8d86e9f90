#include "chat/relay_wire.hpp"

#include <charconv>

namespace morvalen::chat {

std::string receivers_block(const std::vector<std::string>& user_ids) {
    std::size_t size = 0;
    for (const auto& id : user_ids)
        size += id.size() + 8;
    std::string block;
    block.reserve(size);
    for (const auto& id : user_ids) {
        block += std::to_string(id.size());
        block += ':';
        block += id;
    }
    return block;
}

std::optional<std::vector<std::string_view>> read_receivers(std::string_view block) {
    std::vector<std::string_view> ids;
    const char* at = block.data();
    const char* const end = block.data() + block.size();
    while (at != end) {
        std::size_t length = 0;
        const auto [digits_end, error] = std::from_chars(at, end, length);
        if (error != std::errc() || digits_end == end || *digits_end != ':')
            return std::nullopt;
        at = digits_end + 1;
        if (length > static_cast<std::size_t>(end - at))
            return std::nullopt;
        ids.emplace_back(at, length);
        at += length;
    }
    return ids;
}

}  // namespace morvalen::chat
