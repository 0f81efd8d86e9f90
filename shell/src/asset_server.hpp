// Answers the web view's requests for the application's private origin from the embedded files.
#pragma once

#include <string>
#include <string_view>

#include "embedded_files.hpp"

namespace morvalen {

struct ServedAsset {
    std::string name;  // the key that answered, without the leading "/"
    std::string content_type;
    std::string body;  // decompressed bytes
};

// One trailing "/" removed, then percent-decoded; invalid UTF-8 becomes U+FFFD.
std::string normalise_request_path(std::string_view raw_path);

// The entry that answers `raw_path`: the exact name, then name + ".html", name + "/index.html",
// and finally "index.html" so that the interface's router sees deep links. nullptr only when the
// table has no start document. `name` receives the key that answered (without its "/").
const EmbeddedFile* resolve_asset(const EmbeddedFileTable& table, std::string_view raw_path,
                                  std::string* name = nullptr);

// SVG by name; otherwise well-known binary signatures first, then the extension.
std::string content_type_for(std::string_view name, std::string_view bytes);

// Throws std::runtime_error when the stream is corrupt (a build fault).
std::string brotli_decompress(std::string_view compressed);

// Resolves, decompresses afresh (nothing is cached) and types the answer. Throws
// std::runtime_error when nothing answers or the entry is corrupt.
ServedAsset serve_asset(const EmbeddedFileTable& table, std::string_view raw_path);

}  // namespace morvalen
