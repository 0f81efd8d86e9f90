/*
 * Maps a URL path to a regular file under a fixed root folder and builds a response that streams
 * it from disk. The path is decoded once, screened as text, resolved through symlinks and compared
 * with the root before the file is opened. An empty result means that nothing is served for the
 * path, whatever the reason, so the caller cannot tell a refusal from a missing file.
 */
#include "http/static_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "http/url.hpp"

namespace morvalen::http {

namespace fs = std::filesystem;

StaticFiles::StaticFiles(fs::path root) {
    std::error_code ec;
    // Symlinks in the root are resolved here because serve() compares it with a resolved
    // candidate, component by component.
    root_ = fs::canonical(root, ec);
    if (ec)
        root_ = fs::absolute(std::move(root));
}

std::string_view mime_type(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
        {".exe", "application/octet-stream"},
    }};
    // The match is case-sensitive: ".PNG" misses the table and gets the fallback type.
    const std::string ext = file.extension().string();
    for (const auto& [e, type] : kTypes)
        if (e == ext)
            return type;
    return "application/octet-stream";
}

std::optional<Response> StaticFiles::serve(const Request& request, std::string_view path) const {
    std::string decoded = percent_decode(path);
    // The segment loop and substr(1) below both rely on this leading slash.
    if (decoded.empty() || decoded.front() != '/')
        return std::nullopt;
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos)
        return std::nullopt;
    // Refuse any dot segment outright rather than normalising it.
    for (std::size_t pos = 0; pos < decoded.size();) {
        const auto next = decoded.find('/', pos + 1);
        // For "/a/../b", pos 0 and next 2 give "a", then pos 2 and next 5 give "..", which is
        // refused. On the last segment next is npos and substr clamps the huge count to the end.
        const auto segment = std::string_view(decoded).substr(pos + 1, next - pos - 1);
        if (segment == ".." || segment == ".")
            return std::nullopt;
        if (next == std::string::npos)
            break;
        pos = next;
    }
    if (decoded.back() == '/')
        decoded += "index.html";

    std::error_code ec;
    // substr(1) drops the slash because an absolute right operand would replace root_. A missing
    // file is no error here; is_regular_file turns it away.
    const fs::path candidate = fs::weakly_canonical(root_ / decoded.substr(1), ec);
    if (ec)
        return std::nullopt;
    // After resolving symlinks the file must still be inside the root.
    const auto [root_end, _] =
        std::mismatch(root_.begin(), root_.end(), candidate.begin(), candidate.end());
    // Comparing whole components keeps a sibling such as /srv/web2 from matching the root
    // /srv/web.
    if (root_end != root_.end())
        return std::nullopt;
    if (!fs::is_regular_file(candidate, ec))
        return std::nullopt;

    FileResponse response{bhttp::status::ok, request.version()};
    bhttp::file_body::value_type body;
    beast::error_code open_error;
    body.open(candidate.c_str(), beast::file_mode::scan, open_error);
    if (open_error)
        return std::nullopt;
    response.set(bhttp::field::content_type, mime_type(candidate));
    const bool hashed_asset = decoded.starts_with("/assets/");
    response.set(bhttp::field::cache_control,
                 hashed_asset ? "public, max-age=31536000, immutable" : "no-cache");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(body);
    // Sets Content-Length from the opened file's size, so the body must already be in place.
    response.prepare_payload();
    return Response{std::move(response)};
}

}  // namespace morvalen::http
