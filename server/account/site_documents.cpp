#include "account/site_documents.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace morvalen::account {

namespace {

constexpr std::string_view kTitleStart = "<!-- title:";
constexpr std::string_view kCommentEnd = "-->";

// Splits off a leading title comment; `title` stays as it is when there is none or it is blank.
SiteDocument parse(std::string text, std::string title) {
    if (text.starts_with(kTitleStart)) {
        const auto end = text.find(kCommentEnd);
        if (end != std::string::npos) {
            std::string_view given =
                std::string_view(text).substr(kTitleStart.size(), end - kTitleStart.size());
            while (given.starts_with(' '))
                given.remove_prefix(1);
            while (given.ends_with(' '))
                given.remove_suffix(1);
            if (!given.empty())
                title = std::string(given);
            text.erase(0, end + kCommentEnd.size());
        }
    }
    return SiteDocument{std::move(title), std::move(text)};
}

}  // namespace

SiteDocument read_site_document(const std::filesystem::path& data_dir, std::string_view file) {
    const auto shipped = shipped_documents();
    const auto it = std::ranges::find(shipped, file, &ShippedDocument::name);
    if (it == shipped.end())
        throw std::logic_error("no document " + std::string(file) + " is shipped with the server");
    SiteDocument document = parse(std::string(it->text), {});
    std::ifstream in(data_dir / "documents" / file, std::ios::binary);
    if (in) {
        document =
            parse(std::string(std::istreambuf_iterator<char>(in), {}), std::move(document.title));
    }
    return document;
}

}  // namespace morvalen::account
