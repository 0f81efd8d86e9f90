/*
 * Boost.URL validates the escapes while making the view, so decode runs on well-formed text and
 * nothing else.
 */
#include "http/url.hpp"

#include <boost/url/pct_string_view.hpp>

namespace morvalen::http {

namespace urls = boost::urls;

std::string percent_decode(std::string_view text) {
    const auto escaped = urls::make_pct_string_view(text);
    if (!escaped)
        return std::string(text);
    return escaped->decode();
}

}  // namespace morvalen::http
