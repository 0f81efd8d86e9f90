#include "chat/args.hpp"

namespace morvalen::chat {

namespace {
[[noreturn]] void bad(const char* name, const char* expected) {
    fail(code::bad_request, std::string("\"") + name + "\" must be " + expected + ".");
}
}  // namespace

std::string Args::text(const char* name, std::size_t max_bytes) const {
    if (!data_.contains(name) || !data_[name].is_string())
        bad(name, "a text");
    auto value = data_[name].get<std::string>();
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
    if (!data_.contains(name) || !data_[name].is_number_integer()) {
        // Whole numbers sent as floating point (JavaScript) are accepted.
        if (data_.contains(name) && data_[name].is_number_float()) {
            const double d = data_[name].get<double>();
            if (d == static_cast<double>(static_cast<std::int64_t>(d))) {
                return static_cast<std::int64_t>(d);
            }
        }
        bad(name, "a whole number");
    }
    return data_[name].get<std::int64_t>();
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
    if (list.size() > max_items) {
        fail(code::bad_request, std::string("\"") + name + "\" has more than " +
                                    std::to_string(max_items) + " entries.");
    }
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& item : list) {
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
    return data_[name];
}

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
        out.push_back({{"key", entry["key"]}, {"value", entry["value"]}});
    }
    return out;
}

}  // namespace morvalen::chat
