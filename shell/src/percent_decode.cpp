#include "percent_decode.hpp"

#include <curl/curl.h>

#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace morvalen {

std::string percent_decode(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("percent_decode: text too long");
    int length = 0;
    // libcurl has ignored the handle argument since 7.82, so no easy handle is needed.
    const std::unique_ptr<char, decltype(&curl_free)> decoded(
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length),
        &curl_free);
    if (!decoded)
        throw std::bad_alloc();
    return std::string(decoded.get(), static_cast<std::size_t>(length));
}

}  // namespace morvalen
