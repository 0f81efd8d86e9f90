/*
 * Sorts one text frame into request, notification or malformed; the result starts as malformed and
 * changes kind only once the checks have passed.
 */
#include "chat/frame.hpp"

namespace morvalen::chat {

DecodedFrame decode_frame(std::string_view text) {
    DecodedFrame out;
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so
    // fails the next test.
    auto frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object())
        return out;
    const auto id = frame.find("id");
    // Zero, negative and fractional ids are unreadable, so {"id": 0, "op": "x"} ends as malformed.
    const bool has_id = id != frame.end() && id->is_number_integer() && id->get<std::int64_t>() > 0;
    if (has_id)
        out.id = id->get<std::int64_t>();
    const auto op = frame.find("op");
    const auto data = frame.find("data");
    const bool well_formed = op != frame.end() && op->is_string() &&
                             op->get_ref<const std::string&>().size() <= kMaxOpBytes &&
                             (data == frame.end() || data->is_object());
    // An id that is there but unreadable makes the frame malformed, not a notification.
    if (!well_formed || (!has_id && id != frame.end()))
        return out;
    out.kind = has_id ? DecodedFrame::Kind::request : DecodedFrame::Kind::notification;
    out.op = op->get<std::string>();
    if (data != frame.end())
        out.data = std::move(*data);
    return out;
}

}  // namespace morvalen::chat
