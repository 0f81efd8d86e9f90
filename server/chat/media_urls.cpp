/*
 * Decides which addresses message content may carry and finds stored files named in text.
 * `check_payload_media` walks a payload by its type, descending into merged messages, and hands
 * each address to `check_media_url`, which throws through `fail` when `acceptable_media_url` says
 * no. `valid_media_file_name` is the common rule for stored names, used for the addresses accepted
 * here and for the names collected by `media_names_in`. Nothing is kept between calls.
 */
#include "chat/media_urls.hpp"

#include <algorithm>
#include <cctype>

#include "chat/failure.hpp"

namespace morvalen::chat {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxUrlBytes = 4096;
// Merged messages hold messages, which may be merged again; deeper nesting than this is no
// conversation anyone forwarded.
constexpr int kMaxMergedDepth = 8;

// Only `text` is lowered, so `prefix` must be given in lower case; "HTTPS" then matches "https".
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char ch) {
               return std::tolower(static_cast<unsigned char>(ch)) == lower;
           });
}

// `required` governs two things: whether the field may be missing, and, passed on inverted,
// whether it may be an empty text. An optional field may be either. The code after each `fail`
// counts on it throwing, since reading a non-text value as a string would raise a different error.
void check_url_field(const json& payload, const char* name, const std::string& where,
                     bool required) {
    const std::string field = where + "." + name;
    if (!payload.contains(name)) {
        if (required)
            fail(code::bad_request, "\"" + field + "\" is required.");
        return;
    }
    if (!payload[name].is_string())
        fail(code::bad_request, "\"" + field + "\" must be a text.");
    check_media_url(payload[name].get_ref<const std::string&>(), field, !required);
}

// `where` grows with the descent, so an error names the exact spot, as in
// "payload.messageList[].payload.fileUrl". Types not listed here pass unchecked, because no
// address field is known for them.
void check_payload_at(const std::string& type, const json& payload, const std::string& where,
                      int depth) {
    if (!payload.is_object())
        return;  // the payload's own checks say what is wrong with its shape
    if (type == "image") {
        if (payload.contains("imageInfoArray") && payload["imageInfoArray"].is_array()) {
            for (const auto& info : payload["imageInfoArray"]) {
                if (info.is_object())
                    check_url_field(info, "url", where + ".imageInfoArray[]", true);
            }
        }
    } else if (type == "audio") {
        check_url_field(payload, "url", where, false);
    } else if (type == "video") {
        for (const char* name : {"videoUrl", "remoteVideoUrl", "snapshotUrl"})
            check_url_field(payload, name, where, false);
    } else if (type == "file") {
        check_url_field(payload, "fileUrl", where, false);
    } else if (type == "merged" && payload.contains("messageList")) {
        const auto& list = payload["messageList"];
        if (!list.is_array())
            fail(code::bad_request, "\"" + where + ".messageList\" must be a list.");
        // The outermost payload has depth 0, so merged messages may sit at depths 0 to 7 and one
        // at depth 8 is refused. The test comes before the loop, which bounds the recursion
        // whatever the list holds.
        if (depth >= kMaxMergedDepth)
            fail(code::bad_request, "\"" + where + "\" nests merged messages too deeply.");
        for (const auto& entry : list) {
            if (!entry.is_object())
                fail(code::bad_request, "\"" + where + ".messageList\" must hold messages.");
            const std::string inner = where + ".messageList[]";
            check_url_field(entry, "avatar", inner, false);
            // An entry without a textual type or without a payload has only its avatar checked.
            if (entry.contains("type") && entry["type"].is_string() && entry.contains("payload")) {
                check_payload_at(entry["type"].get<std::string>(), entry["payload"],
                                 inner + ".payload", depth + 1);
            }
        }
    }
}

}  // namespace

bool valid_media_file_name(std::string_view name) {
    const auto dot = name.find('.');
    // The first dot must follow exactly 64 characters, and the total of 66 to 73 leaves 1 to 8 for
    // the extension. "<64 hex>.png" has 68 and passes. As the extension admits letters and digits
    // only, a second dot or a slash fails too.
    if (dot != 64 || name.size() < 66 || name.size() > 64 + 9)
        return false;
    const auto hex_digit = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
    };
    const auto ext_char = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z');
    };
    return std::all_of(name.begin(), name.begin() + 64, hex_digit) &&
           std::all_of(name.begin() + 65, name.end(), ext_char);
}

bool acceptable_media_url(std::string_view url) {
    if (url.empty() || url.size() > kMaxUrlBytes)
        return false;
    // No spaces, control characters or backslashes: browsers repair those in ways that change
    // which host an address names.
    const bool clean = std::all_of(url.begin(), url.end(), [](char ch) {
        // Without the cast, bytes of non-ASCII characters could be negative where `char` is signed
        // and would be refused as control characters.
        const auto b = static_cast<unsigned char>(ch);
        return b > 0x20 && b != 0x7f && ch != '\\';
    });
    if (!clean)
        return false;
    // A path into the stored media has to be a complete file name, so one with a query or a
    // further folder is refused. This branch decides alone and never falls through to the scheme
    // test.
    if (url.starts_with(kMediaPath))
        return valid_media_file_name(url.substr(kMediaPath.size()));
    std::string_view rest;
    if (starts_with_nocase(url, "https://"))
        rest = url.substr(8);
    else if (starts_with_nocase(url, "http://"))
        rest = url.substr(7);
    else
        return false;
    // The authority ends at the first slash, question mark or hash, so an "@" later in the path
    // does no harm. An empty authority, or one that starts with a colon and so has only a port,
    // names no host.
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // "http://trusted.example@elsewhere/" names elsewhere; no address of ours needs credentials.
    return !authority.empty() && authority.find('@') == std::string_view::npos &&
           authority.front() != ':';
}

void check_media_url(std::string_view url, const std::string& field, bool empty_ok) {
    if (url.empty() && empty_ok)
        return;
    if (!acceptable_media_url(url)) {
        fail(code::bad_request, "\"" + field +
                                    "\" must be an http or https address or a file stored by "
                                    "this server.");
    }
}

void check_payload_media(const std::string& type, const json& payload) {
    check_payload_at(type, payload, "payload", 0);
}

std::vector<std::string> media_names_in(std::string_view text) {
    std::vector<std::string> names;
    // Finds the media path anywhere in the text, so a bare path and a full address yield the same
    // name. The search resumes one character after each hit.
    for (auto at = text.find(kMediaPath); at != std::string_view::npos;
         at = text.find(kMediaPath, at + 1)) {
        const auto start = at + kMediaPath.size();
        auto end = start;
        // The run ends at the first character a stored name cannot contain, such as the quote
        // closing a JSON string, and at 73 characters, the longest valid name.
        while (end < text.size() && end - start < 64 + 9 &&
               (std::isdigit(static_cast<unsigned char>(text[end])) != 0 ||
                (text[end] >= 'a' && text[end] <= 'z') || text[end] == '.')) {
            ++end;
        }
        const auto name = text.substr(start, end - start);
        // Each name is returned once, in the order of first appearance, however often the text
        // repeats it.
        if (valid_media_file_name(name) &&
            std::find(names.begin(), names.end(), name) == names.end()) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::string stored_media_url(std::string_view base, std::string_view file_name) {
    std::string url(base);
    url += kMediaPath;
    url += file_name;
    return url;
}

}  // namespace morvalen::chat
