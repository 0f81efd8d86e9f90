#pragma once
// Reading operation arguments from a request's `data` object. Every reader names the field in its
// refusal, so a client developer sees at once what was wrong.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "chat/failure.hpp"

namespace morvalen::chat {

using json = nlohmann::json;

class Args {
  public:
    explicit Args(const json& data) : data_(data) {}

    const json& raw() const { return data_; }
    bool has(const char* name) const { return data_.contains(name) && !data_[name].is_null(); }

    std::string text(const char* name, std::size_t max_bytes = 1024) const;
    std::string optional_text(const char* name, const std::string& fallback = "",
                              std::size_t max_bytes = 1024) const;
    std::int64_t integer(const char* name) const;
    std::int64_t optional_integer(const char* name, std::int64_t fallback) const;
    bool boolean(const char* name) const;
    bool optional_boolean(const char* name, bool fallback) const;
    std::vector<std::string> text_list(const char* name, std::size_t max_items = 500,
                                       std::size_t max_bytes = 256) const;
    std::vector<std::string> optional_text_list(const char* name, std::size_t max_items = 500,
                                                std::size_t max_bytes = 256) const;
    const json& object(const char* name) const;

  private:
    const json& data_;
};

// A list of {key, value} custom-field entries, validated (keys and values are texts).
json custom_field_list(const json& value, const char* what);

}  // namespace morvalen::chat
