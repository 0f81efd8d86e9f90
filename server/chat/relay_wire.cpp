#include "chat/relay_wire.hpp"

#include <charconv>

namespace morvalen::chat {

namespace {

void append_length(std::string& out, std::size_t length) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, length);
    out.append(digits, end);
    out += ':';
}

// Reads "<decimal>:" at `at`; nullopt unless the digits and the colon are there.
std::optional<std::size_t> read_length(const char*& at, const char* end) {
    std::size_t length = 0;
    const auto [digits_end, error] = std::from_chars(at, end, length);
    if (error != std::errc() || digits_end == end || *digits_end != ':')
        return std::nullopt;
    at = digits_end + 1;
    return length;
}

std::size_t digits_of(std::size_t n) {
    std::size_t digits = 1;
    for (; n >= 10; n /= 10)
        ++digits;
    return digits;
}

// The exact size `append_receivers` writes, so that its length can go in front of it.
std::size_t receivers_size(const std::vector<std::string>& user_ids) {
    std::size_t size = 0;
    for (const auto& id : user_ids)
        size += digits_of(id.size()) + 1 + id.size();
    return size;
}

void append_receivers(std::string& out, const std::vector<std::string>& user_ids) {
    for (const auto& id : user_ids) {
        append_length(out, id.size());
        out += id;
    }
}

}  // namespace

std::string receivers_block(const std::vector<std::string>& user_ids) {
    std::string block;
    block.reserve(receivers_size(user_ids));
    append_receivers(block, user_ids);
    return block;
}

std::optional<std::vector<std::string_view>> read_receivers(std::string_view block) {
    std::vector<std::string_view> ids;
    const char* at = block.data();
    const char* const end = block.data() + block.size();
    while (at != end) {
        const auto length = read_length(at, end);
        if (!length || *length > static_cast<std::size_t>(end - at))
            return std::nullopt;
        ids.emplace_back(at, *length);
        at += *length;
    }
    return ids;
}

void append_event(std::string& body, const std::vector<std::string>& user_ids, bool same_receivers,
                  std::string_view frame) {
    if (same_receivers) {
        body += "=:";
        append_length(body, frame.size());
        body += frame;
        return;
    }
    // Straight into the body: a group's receiver list is the bulk of what a message carries.
    append_length(body, receivers_size(user_ids));
    append_length(body, frame.size());
    append_receivers(body, user_ids);
    body += frame;
}

std::optional<std::vector<RelayedEvent>> read_events(std::string_view body) {
    std::vector<RelayedEvent> events;
    const char* at = body.data();
    const char* const end = body.data() + body.size();
    while (at != end) {
        const bool same = end - at >= 2 && at[0] == '=' && at[1] == ':';
        if (same && events.empty())
            return std::nullopt;  // nothing before it to take the receivers of
        if (same)
            at += 2;
        const auto block = same ? std::optional<std::size_t>(0) : read_length(at, end);
        if (!block)
            return std::nullopt;
        const auto frame = read_length(at, end);
        if (!frame)
            return std::nullopt;
        const auto left = static_cast<std::size_t>(end - at);
        if (*block > left || *frame > left - *block)
            return std::nullopt;
        auto receivers = read_receivers({at, *block});
        if (!receivers)
            return std::nullopt;
        at += *block;
        events.push_back({std::move(*receivers), same, {at, *frame}});
        at += *frame;
    }
    return events;
}

}  // namespace morvalen::chat
