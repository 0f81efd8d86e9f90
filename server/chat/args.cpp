/*
 * Reads typed values out of a request's JSON arguments and fails with bad_request, naming the
 * field, when one is missing, mistyped or too large. The optional readers check has() first and
 * then use the strict reader, so a value that is present but wrong is an error and does not fall
 * back to the default.
 */
#include "chat/args.hpp"

#include <limits>

namespace morvalen::chat {

namespace {
// Does not return, so the code after a call may rely on the condition that was checked.
[[noreturn]] void bad(const char* name, const char* expected) {
    fail(code::bad_request, std::string("\"") + name + "\" must be " + expected + ".");
}
}  // namespace

std::string Args::text(const char* name, std::size_t max_bytes) const {
    // contains() has to come first: operator[] on a const JSON object is undefined for a missing
    // key.
    if (!data_.contains(name) || !data_[name].is_string())
        bad(name, "a text");
    auto value = data_[name].get<std::string>();
    // Counts bytes, not characters: "é" in UTF-8 uses two.
    if (value.size() > max_bytes) {
        fail(code::bad_request, std::string("\"") + name + "\" is longer than " +
                                    std::to_string(max_bytes) + " bytes.");
    }
    return value;
}

std::string Args::optional_text(const char* name, const std::string& fallback,
                                std::size_t max_bytes) const {
    if (!has(name))
        return fallback;
    return text(name, max_bytes);
}

std::int64_t Args::integer(const char* name) const {
    if (!data_.contains(name))
        bad(name, "a whole number");
    const auto& value = data_[name];
    // Above the signed range, the parser keeps a number as unsigned; reading it as signed would
    // quietly wrap it to a negative count or time.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            bad(name, "a whole number in range");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Whole numbers sent as floating point (JavaScript) are accepted. The range check comes
    // before the conversion: converting a double outside the signed range is undefined.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        constexpr double limit = 9223372036854775808.0;  // 2^63, exact as a double
        // Written as a negation so that NaN, which fails every comparison, is refused too. -2^63
        // is allowed and 2^63 is not, matching the range of int64.
        if (!(d >= -limit && d < limit))
            bad(name, "a whole number in range");
        const auto whole = static_cast<std::int64_t>(d);
        // The conversion drops the fraction, so comparing back finds it: 3.0 gives 3 and is
        // returned, 3.5 also gives 3, differs, and falls through to the error.
        if (static_cast<double>(whole) == d)
            return whole;
    }
    bad(name, "a whole number");
}

std::int64_t Args::optional_integer(const char* name, std::int64_t fallback) const {
    return has(name) ? integer(name) : fallback;
}

bool Args::boolean(const char* name) const {
    if (!data_.contains(name) || !data_[name].is_boolean())
        bad(name, "true or false");
    return data_[name].get<bool>();
}

bool Args::optional_boolean(const char* name, bool fallback) const {
    return has(name) ? boolean(name) : fallback;
}

std::vector<std::string> Args::text_list(const char* name, std::size_t max_items,
                                         std::size_t max_bytes) const {
    if (!data_.contains(name) || !data_[name].is_array())
        bad(name, "a list of texts");
    const auto& list = data_[name];
    // Checked before anything is copied, so an oversized list costs no allocation here.
    if (list.size() > max_items) {
        fail(code::bad_request, std::string("\"") + name + "\" has more than " +
                                    std::to_string(max_items) + " entries.");
    }
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& item : list) {
        // One bad entry refuses the whole list; an entry that is too long gets the same message as
        // one that is not a text.
        if (!item.is_string() || item.get_ref<const std::string&>().size() > max_bytes) {
            bad(name, "a list of texts");
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::vector<std::string> Args::optional_text_list(const char* name, std::size_t max_items,
                                                  std::size_t max_bytes) const {
    if (!has(name))
        return {};
    return text_list(name, max_items, max_bytes);
}

const json& Args::object(const char* name) const {
    if (!data_.contains(name) || !data_[name].is_object())
        bad(name, "an object");
    // A reference into the argument data, not a copy, so it must not be kept longer than that
    // data.
    return data_[name];
}

// Accepts at most 50 entries, with keys of 1 to 64 bytes and values of up to 4096 bytes. An empty
// list or an empty value is fine, and repeated keys are kept in their order.
json custom_field_list(const json& value, const char* what) {
    if (!value.is_array() || value.size() > 50) {
        fail(code::bad_request, std::string("\"") + what + "\" must be a list of {key, value}.");
    }
    json out = json::array();
    for (const auto& entry : value) {
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string() ||
            !entry.contains("value") || !entry["value"].is_string() ||
            entry["key"].get_ref<const std::string&>().empty() ||
            entry["key"].get_ref<const std::string&>().size() > 64 ||
            entry["value"].get_ref<const std::string&>().size() > 4096) {
            fail(code::bad_request,
                 std::string("\"") + what + "\" must be a list of {key, value}.");
        }
        // Builds a new object from the two known members, so extra ones are dropped:
        // {"key":"a","value":"1","x":2} becomes {"key":"a","value":"1"}.
        out.push_back({{"key", entry["key"]}, {"value", entry["value"]}});
    }
    return out;
}

}  // namespace morvalen::chat
