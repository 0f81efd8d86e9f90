/*
 * Maps a request path to an embedded file, unpacks it and works out its content type. The raw path
 * is normalised, tried against a short list of keys, and the key that matched, not the requested
 * path, then feeds the type decision together with the unpacked bytes. No state is kept between
 * calls, and failures surface as exceptions from the decompression or from serve_asset.
 */
#include "asset_server.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "percent_decode.hpp"
#include "utf8.hpp"

namespace morvalen {
namespace {

// substr clamps at the end of `bytes`, so a file shorter than the signature simply compares
// unequal.
bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
    return bytes.substr(0, magic.size()) == magic;
}

// Formats recognised from their first bytes, whatever the file is called.
std::string_view sniff_binary(std::string_view b) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv))
        return "image/png";
    if (starts_with_bytes(b, "\xFF\xD8\xFF"sv))
        return "image/jpeg";
    if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv))
        return "image/gif";
    // Bytes 4 to 7 hold a length that varies, so the two tags are compared around it. The size
    // check comes first because substr(8, 4) throws on fewer than 8 bytes.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF"sv && b.substr(8, 4) == "WEBP"sv)
        return "image/webp";
    if (starts_with_bytes(b, "BM"sv) && b.size() >= 14)
        return "image/bmp";
    // The sv suffix keeps the zero bytes. As a plain C string this signature would end at its
    // first byte, become empty and match every file.
    if (starts_with_bytes(b, "\x00\x00\x01\x00"sv))
        return "image/vnd.microsoft.icon";
    if (starts_with_bytes(b, "wOFF"sv))
        return "font/woff";
    if (starts_with_bytes(b, "wOF2"sv))
        return "font/woff2";
    if (starts_with_bytes(b, "%PDF-"sv))
        return "application/pdf";
    // The literal is split because "a" is a hexadecimal digit and would otherwise be read as part
    // of the \x escape.
    if (starts_with_bytes(b,
                          "\x00"
                          "asm"sv))
        return "application/wasm";
    if (starts_with_bytes(b, "OggS"sv))
        return "audio/ogg";
    if (starts_with_bytes(b, "ID3"sv))
        return "audio/mpeg";
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp"sv)
        return "video/mp4";
    if (starts_with_bytes(b, "\x1A\x45\xDF\xA3"sv))
        return "video/webm";
    if (starts_with_bytes(b, "PK\x03\x04"sv))
        return "application/zip";
    return {};
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// The slash goes before decoding, so one that only appears through decoding stays. Just one is
// removed: "/a//" becomes "/a/", and "/" becomes the empty path.
std::string normalise_request_path(std::string_view raw) {
    if (!raw.empty() && raw.back() == '/')
        raw.remove_suffix(1);
    const std::string bytes = percent_decode(raw);
    return utf8_lossy(bytes);
}

const EmbeddedFile* resolve_asset(const EmbeddedFileTable& table, std::string_view raw_path,
                                  std::string* name_out) {
    const std::string path = normalise_request_path(raw_path);
    // The first character is dropped unseen, so a non-empty path has to start with "/". For
    // "/docs/" the name is "docs", and the keys tried are "/docs", "/docs.html",
    // "/docs/index.html" and "/index.html".
    const std::string name = path.empty() ? std::string("index.html") : path.substr(1);
    const std::array<std::string, 4> candidates = {"/" + name, "/" + name + ".html",
                                                   "/" + name + "/index.html", "/index.html"};
    for (const std::string& key : candidates) {
        if (const EmbeddedFile* file = table.find(key)) {
            // Written only on a match. An unknown path such as "/chat/42" reports "index.html",
            // which is what gives the fallback page its HTML type.
            if (name_out)
                *name_out = key.substr(1);
            return file;
        }
    }
    return nullptr;
}

std::string content_type_for(std::string_view name, std::string_view bytes) {
    if (ends_with(name, ".svg"))
        return "image/svg+xml";
    // A signature outranks the extension: PNG data named "a.txt" goes out as image/png.
    if (const std::string_view sniffed = sniff_binary(bytes); !sniffed.empty())
        return std::string(sniffed);
    const std::size_t slash = name.rfind('/');
    // Only the last path component is searched for a dot, so "v1.2/readme" counts as having no
    // extension instead of the extension "2/readme".
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    const std::string_view ext = file.substr(dot + 1);
    if (ext == "css")
        return "text/css";
    if (ext == "html")
        return "text/html";
    if (ext == "js" || ext == "mjs")
        return "text/javascript";
    if (ext == "json")
        return "application/json";
    if (ext == "ico")
        return "image/vnd.microsoft.icon";
    if (ext == "txt")
        return "text/plain";
    // Everything else, the web manifest included, goes out as HTML; the web view does not need
    // the manifest's own type.
    return "text/html";
}

std::string brotli_decompress(std::string_view compressed) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        throw std::runtime_error("brotli decoder could not be created (out of memory)");
    std::string out;
    // Interface files shrink roughly fourfold; start there and grow geometrically.
    out.resize(compressed.size() * 4 + 1024);
    std::size_t available_in = compressed.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t written = 0;
    for (;;) {
        std::size_t available_out = out.size() - written;
        // Recomputed on each round because the resize below may move the buffer.
        auto next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is now the unused tail, so this is the total over all rounds: 24 bytes
        // left of 5024 means 5000 written.
        written = out.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            break;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        // The decoder was given the whole input at the start, so a request for more can only mean
        // that the stream is cut short.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            throw std::runtime_error("embedded file is truncated (brotli stream ends early)");
        throw std::runtime_error(std::string("embedded file is corrupt: ") +
                                 BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
    out.resize(written);
    return out;
}

ServedAsset serve_asset(const EmbeddedFileTable& table, std::string_view raw_path) {
    ServedAsset asset;
    const EmbeddedFile* file = resolve_asset(table, raw_path, &asset.name);
    if (!file)
        throw std::runtime_error("no embedded file answers " + std::string(raw_path));
    // Decompression has to precede typing, since the signatures are those of the unpacked bytes.
    asset.body = brotli_decompress(std::string_view(file->data, file->size));
    asset.content_type = content_type_for(asset.name, asset.body);
    return asset;
}

}  // namespace morvalen
