/*
 * Turns a request body into a JSON object and hands out its fields with type and size checked. The
 * constructor parses the body and refuses any field the handler did not list, so the getters can
 * rely on body_ being an object. To all of them null is the same as absent: the required getters
 * then throw, the optional ones return an empty value or the fallback. Bad input leaves as an
 * ApiError, which the handlers let pass. The two functions at the end work on plain text and do
 * not touch the body.
 */
#include "account/request_fields.hpp"

#include <cstdint>
#include <limits>

namespace morvalen::account {

namespace bhttp = http::bhttp;

RequestFields::RequestFields(const http::Request& request,
                             std::initializer_list<std::string_view> allowed) {
    const std::string& text = request.body();
    // A GET body is ignored whatever it holds, and a blank body counts as {}. Neither needs a
    // Content-Type.
    if (request.method() == bhttp::verb::get ||
        text.find_first_not_of(" \t\r\n") == std::string::npos) {
        body_ = nlohmann::json::object();
    } else {
        // A prefix test, so that "application/json; charset=utf-8" is accepted too.
        const auto type = request[bhttp::field::content_type];
        if (!type.starts_with("application/json"))
            throw ApiError(bhttp::status::unsupported_media_type,
                           "请求内容须为 JSON（Content-Type: application/json）", true);
        // The false turns parse exceptions off: malformed text yields a discarded value, which is
        // tested before is_object so that it gets its own message.
        body_ = nlohmann::json::parse(text, nullptr, false);
        if (body_.is_discarded())
            throw ApiError(bhttp::status::bad_request, "请求内容不是有效的 JSON", true);
        if (!body_.is_object())
            throw ApiError(bhttp::status::bad_request, "请求内容须为 JSON 对象", true);
    }
    for (const auto& [key, value] : body_.items()) {
        bool known = false;
        for (const auto name : allowed)
            known = known || key == name;
        if (!known) {
            const std::string shown = key.size() > 40 ? key.substr(0, 40) + "…" : key;
            throw ApiError(bhttp::status::bad_request, "不支持的字段：" + shown, true);
        }
    }
}

bool RequestFields::has(std::string_view name) const {
    const auto it = body_.find(name);
    return it != body_.end() && !it->is_null();
}

// The limit is in bytes, not characters: "账号" counts as 6. An empty string is returned as a value,
// not as nullopt, so callers that need content must test for it.
std::optional<std::string> RequestFields::optional_text(std::string_view name,
                                                        std::size_t max_length) const {
    const auto it = body_.find(name);
    if (it == body_.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ApiError(bhttp::status::bad_request, "字段 " + std::string(name) + " 必须是字符串",
                       true);
    std::string value = it->get<std::string>();
    if (value.size() > max_length)
        throw ApiError(bhttp::status::bad_request, "字段 " + std::string(name) + " 过长", true);
    return value;
}

std::string RequestFields::text(std::string_view name, std::size_t max_length) const {
    auto value = optional_text(name, max_length);
    if (!value)
        throw ApiError(bhttp::status::bad_request, "缺少字段 " + std::string(name), true);
    return std::move(*value);
}

// Nothing is converted: 1 and "true" are refused like any other non-boolean.
bool RequestFields::boolean(std::string_view name) const {
    const auto it = body_.find(name);
    if (it == body_.end() || it->is_null())
        throw ApiError(bhttp::status::bad_request, "缺少字段 " + std::string(name), true);
    if (!it->is_boolean())
        throw ApiError(bhttp::status::bad_request, "字段 " + std::string(name) + " 必须是布尔值",
                       true);
    return it->get<bool>();
}

std::int64_t RequestFields::optional_integer(std::string_view name, std::int64_t fallback) const {
    const auto it = body_.find(name);
    if (it == body_.end() || it->is_null())
        return fallback;
    // A number above the signed range arrives unsigned; reading it as signed would wrap it.
    const bool in_range =
        it->is_number_integer() &&
        (!it->is_number_unsigned() ||
         it->get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    // 9223372036854775807 passes, while 9223372036854775808 is one too many and is refused. So is
    // 1.0, which the parser stores as a floating-point number.
    if (!in_range)
        throw ApiError(bhttp::status::bad_request, "字段 " + std::string(name) + " 必须是整数",
                       true);
    return it->get<std::int64_t>();
}

// An absent list and [] both give an empty vector, so the caller cannot tell them apart.
std::vector<std::string> RequestFields::optional_text_list(std::string_view name,
                                                           std::size_t max_items,
                                                           std::size_t max_length) const {
    std::vector<std::string> out;
    const auto it = body_.find(name);
    if (it == body_.end() || it->is_null())
        return out;
    const auto wrong = [&] {
        return ApiError(bhttp::status::bad_request,
                        "字段 " + std::string(name) + " 必须是字符串列表", true);
    };
    if (!it->is_array())
        throw wrong();
    // Checked before the loop, so an overlong list is refused before any item is copied.
    if (it->size() > max_items)
        throw ApiError(bhttp::status::bad_request,
                       "字段 " + std::string(name) + " 最多 " + std::to_string(max_items) + " 项",
                       true);
    for (const auto& item : *it) {
        if (!item.is_string())
            throw wrong();
        // get_ref measures the string in place; only an item that fits is copied.
        if (item.get_ref<const std::string&>().size() > max_length)
            throw ApiError(bhttp::status::bad_request, "字段 " + std::string(name) + " 过长", true);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A check of form only: no whitespace, one "@" with text before it, and a dot inside the domain.
bool is_email(std::string_view text) {
    if (text.empty() || text.size() > 254)
        return false;
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    for (const char c : text)
        if (is_space(c))
            return false;
    const auto at = text.find('@');
    if (at == 0 || at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos)
        return false;
    // The first and last characters are cut off before looking for the dot: "a.b" leaves "." and
    // passes, ".com" leaves "co" and fails. The size test must come first, because size() - 2
    // would wrap around for a shorter domain.
    const auto domain = text.substr(at + 1);
    // A dot with at least one character on either side.
    return domain.size() >= 3 &&
           domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the 6 bytes of "账号" give
// 2. The text is not checked for being valid UTF-8.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace morvalen::account
