/*
 * Judges a request by its header fields and target alone, and cuts the target into path and query,
 * without touching the body.
 */
#include "http/request_checks.hpp"

#include <boost/beast/core/string.hpp>

namespace morvalen::http {

bool acceptable_framing(const bhttp::request_header<>& header) {
    const auto codings = header.count(bhttp::field::transfer_encoding);
    if (codings == 0)
        return true;
    // So "gzip, chunked" fails, as does a repeated header, while "Chunked" passes.
    return codings == 1 && header.count(bhttp::field::content_length) == 0 &&
           boost::beast::iequals(header[bhttp::field::transfer_encoding], "chunked");
}

bool acceptable_target(std::string_view target) {
    return !target.empty() && target.front() == '/';
}

std::pair<std::string, std::string> split_target(std::string_view target) {
    const auto question = target.find('?');
    // Without "?" the whole target is the path; "/a?b?c" gives "/a" and "b?c".
    return {std::string(target.substr(0, question)),
            question == std::string_view::npos ? std::string()
                                               : std::string(target.substr(question + 1))};
}

}  // namespace morvalen::http
