#pragma once
// The texts the service shows before sign-in: the user agreement and the privacy policy.
//
// The defaults are the files of server/account/documents/, compiled into the program at build
// time, so a server needs no files beside it. An operator replaces one by putting a file of the
// same name into <data folder>/documents/; it is read on every request, so a change needs no
// restart. A file may begin with "<!-- title: ... -->", which sets the title shown above the text;
// the rest of the file, byte for byte, is the text. Without that line a replacement keeps the
// default title.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace morvalen::account {

inline constexpr std::string_view kUserAgreementFile = "user-agreement.html";
inline constexpr std::string_view kPrivacyPolicyFile = "privacy-policy.html";

struct SiteDocument {
    std::string title;
    std::string content;
};

// The operator's <data_dir>/documents/<file> when it can be read, else the shipped default.
// Throws std::logic_error for a name that has no shipped default.
SiteDocument read_site_document(const std::filesystem::path& data_dir, std::string_view file);

struct ShippedDocument {
    std::string_view name;  // file name, e.g. "user-agreement.html"
    std::string_view text;
};
// Defined by the source that the build generates from server/account/documents/.
std::span<const ShippedDocument> shipped_documents();

}  // namespace morvalen::account
