#include "chat/media.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "chat/failure.hpp"
#include "chat/service.hpp"
#include "http/json.hpp"
#include "http/url.hpp"

namespace morvalen::chat {

namespace {

using json = nlohmann::json;
namespace bhttp = boost::beast::http;

http::Response error(const http::Request& req, bhttp::status status, int c,
                     const std::string& message) {
    return http::json_response(req, status, json{{"code", c}, {"message", message}});
}

std::string hex(const unsigned char* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xf];
    }
    return out;
}

// Lower-case extension of a file name, letters and digits only, at most 8; "bin" otherwise.
std::string extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size())
        return "bin";
    std::string ext = name.substr(dot + 1);
    if (ext.size() > 8)
        return "bin";
    for (auto& ch : ext) {
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0)
            return "bin";
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return ext;
}

}  // namespace

std::string media_content_type(const std::string& extension, bool& inline_ok) {
    static const std::map<std::string, std::string> kInline{
        {"png", "image/png"},  {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},  {"webp", "image/webp"}, {"bmp", "image/bmp"},
        {"mp4", "video/mp4"},  {"webm", "video/webm"}, {"mov", "video/quicktime"},
        {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"},   {"aac", "audio/aac"},
        {"ogg", "audio/ogg"},  {"wav", "audio/wav"},   {"amr", "audio/amr"}};
    const auto it = kInline.find(extension);
    inline_ok = it != kInline.end();
    return inline_ok ? it->second : "application/octet-stream";
}

MediaStore::MediaStore(std::filesystem::path folder, Service& service)
    : folder_(std::move(folder)), service_(service) {
    std::filesystem::create_directories(folder_);
}

http::Response MediaStore::upload(const http::RequestContext& ctx) const {
    const auto& req = ctx.request;
    try {
        std::int64_t app_id = 0;
        try {
            app_id = std::stoll(std::string(req["X-Chat-App-Id"]));
        } catch (const std::exception&) {
            fail(code::bad_user_sig, "The user signature is invalid.");
        }
        service_.check_signature(app_id, std::string(req["X-Chat-User-Id"]),
                                 std::string(req["X-Chat-User-Sig"]));
    } catch (const Failure& f) {
        return error(req, bhttp::status::unauthorized, f.code(), f.what());
    }
    const auto& body = req.body();
    if (body.empty())
        return error(req, bhttp::status::bad_request, code::bad_request, "The upload is empty.");
    if (body.size() > service_.settings().max_upload_bytes) {
        return error(req, bhttp::status::payload_too_large, code::file_too_large,
                     "The file is larger than 100 MB.");
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(body.data()),
                       body.size());
    const auto sha = hex(digest.data(), digest.size());
    const auto name = http::percent_decode(std::string(req["X-File-Name"]));
    auto ext = extension_of(name);
    const auto type = std::string(req[bhttp::field::content_type]);
    if (type.rfind("image/", 0) == 0 && ext == "bin")
        ext = type.substr(6, 8);
    const auto file = folder_ / (sha + "." + extension_of("x." + ext));
    if (!std::filesystem::exists(file)) {
        // Write beside, then rename, so a reader never sees half a file.
        const auto temp = folder_ / (sha + ".part" + std::to_string(std::random_device{}()));
        {
            std::ofstream out(temp, std::ios::binary);
            out.write(body.data(), static_cast<std::streamsize>(body.size()));
            if (!out) {
                std::filesystem::remove(temp);
                return error(req, bhttp::status::insufficient_storage, code::internal,
                             "The server could not store the file; try again later.");
            }
        }
        std::filesystem::rename(temp, file);
    }
    const std::string host(req[bhttp::field::host]);
    const auto url = "http://" + host + "/chat/media/" + file.filename().string();
    return http::json_response(
        req, bhttp::status::ok,
        json{
            {"code", 0},
            {"data", {{"url", url}, {"uuid", sha}, {"size", body.size()}, {"contentType", type}}}});
}

http::Response MediaStore::download(const http::RequestContext& ctx) const {
    const auto& req = ctx.request;
    const auto name = std::string(ctx.path.substr(std::string_view("/chat/media/").size()));
    // Exactly "<64 hex>.<ext>": nothing else can name a file in the folder.
    const auto dot = name.find('.');
    const bool valid =
        dot == 64 && name.size() <= 64 + 9 &&
        std::all_of(name.begin(), name.begin() + 64,
                    [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }) &&
        extension_of(name) == name.substr(dot + 1);
    if (!valid)
        return http::text_response(req, bhttp::status::not_found, "Not found");
    const auto path = folder_ / name;
    http::FileResponse res;
    boost::beast::error_code ec;
    res.body().open(path.c_str(), boost::beast::file_mode::scan, ec);
    if (ec)
        return http::text_response(req, bhttp::status::not_found, "Not found");
    bool inline_ok = false;
    res.set(bhttp::field::content_type, media_content_type(name.substr(dot + 1), inline_ok));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(bhttp::field::cache_control, "public, max-age=31536000, immutable");
    if (!inline_ok)
        res.set(bhttp::field::content_disposition, "attachment");
    res.result(bhttp::status::ok);
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
}

}  // namespace morvalen::chat
