#pragma once
// Where the media of messages, profiles and groups may point: web addresses (http, https) and the
// server's own stored media. Clients open these addresses, fetch them and hand them to the save
// command; a "file:", "javascript:" or "data:" address there would make a client read local files
// or run script on a click, so the service refuses them before anything is stored.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::chat {

// The path under which stored media are served, and the name of one stored file ("<sha256>.<ext>").
inline constexpr std::string_view kMediaPath = "/chat/media/";
bool valid_media_file_name(std::string_view name);

// An absolute http(s) address with a host and no credentials, or the path of stored media
// ("/chat/media/<sha256>.<ext>").
bool acceptable_media_url(std::string_view url);

// Throws Failure 2902 naming `field` unless `url` is acceptable (or empty when allowed).
void check_media_url(std::string_view url, const std::string& field, bool empty_ok);

// Checks every address a message payload of `type` carries (images, sound, video, files, and the
// messages and avatars inside a merged message). Throws Failure 2902 naming the field.
void check_payload_media(const std::string& type, const nlohmann::json& payload);

// The stored files ("<sha256>.<ext>") that `text` (a payload, an avatar address) names.
std::vector<std::string> media_names_in(std::string_view text);

// The address an upload answer gives for a stored file: `base` (a deployment's public address,
// without a trailing slash) followed by the media path, or only the path when `base` is empty.
std::string stored_media_url(std::string_view base, std::string_view file_name);

}  // namespace morvalen::chat
