/*
 * Takes uploads in and serves them back, each stored file named by the SHA-256 of its bytes plus a
 * short extension. An upload passes `admit`, which judges the header, takes a place in the caps
 * and returns an `Upload` sink; the sink is fed by `write` and closed by `finish`, which answers
 * with the address. `download` goes the other way, from a path to a checked name to a file
 * response. The two counters behind `mutex_` are the state that concurrent uploads share, and they
 * balance only because an `Upload` is built after a granted `take_place` and gives the place back
 * when destroyed.
 */
#include "chat/media.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>

#include "chat/failure.hpp"
#include "chat/media_urls.hpp"
#include "chat/service.hpp"
#include "http/json.hpp"
#include "http/url.hpp"

namespace morvalen::chat {

namespace {

using json = nlohmann::json;
namespace bhttp = boost::beast::http;

// Builds the same body as the `refuse` helper in `admit`, a code and a message, so a client reads
// one error shape whether the header or the body was turned down.
http::Response error(const http::Request& req, bhttp::status status, int c,
                     const std::string& message) {
    return http::json_response(req, status, json{{"code", c}, {"message", message}});
}

// Writes two digits per byte, high half first: 0x3f becomes "3f", and a 32-byte digest becomes 64
// characters. The digits must stay lower-case, because `valid_media_file_name` accepts no others
// and a stored file could not be served under an upper-case name.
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
    // Covers both a name without a dot and one that ends in a dot, such as "notes.", where nothing
    // is left to use.
    if (dot == std::string::npos || dot + 1 >= name.size())
        return "bin";
    std::string ext = name.substr(dot + 1);
    // The limit of 8 matches `valid_media_file_name`, which allows 64 + 9 characters: the hash,
    // the dot and 8 more. Raising it here alone would store files that `download` then refuses.
    if (ext.size() > 8)
        return "bin";
    for (auto& ch : ext) {
        // One foreign character discards the whole extension rather than being dropped, so "a.p-g"
        // gives "bin" and "Photo.JPG" gives "jpg". The casts matter because these functions are
        // undefined for negative `char` values.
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
    // The lookup is case-sensitive and relies on the lower-case extensions that `extension_of`
    // produces. An extension outside the table, such as "svg", clears `inline_ok` and gets the
    // generic type, which makes `download` send it as an attachment.
    const auto it = kInline.find(extension);
    inline_ok = it != kInline.end();
    return inline_ok ? it->second : "application/octet-stream";
}

// One upload under way: the body goes into a temporary file beside the stored ones while it is
// hashed; `finish` renames it to its content address. Whatever happens, the destructor removes
// what is left of the temporary file and gives the upload's place back.
class MediaStore::Upload final : public http::BodySink {
  public:
    // The caller must already hold a place for `user`, since the destructor gives one back without
    // asking. The stream is opened from the member `temp_`, not from the parameter, which has been
    // moved from by then; this works because `temp_` is declared before `out_`.
    Upload(MediaStore& store, std::string user, std::filesystem::path temp, std::string type,
           std::string extension)
        : store_(store),
          user_(std::move(user)),
          temp_(std::move(temp)),
          type_(std::move(type)),
          extension_(std::move(extension)),
          out_(temp_, std::ios::binary | std::ios::trunc) {
        crypto_hash_sha256_init(&hash_);
        failed_ = !out_;
    }
    ~Upload() override {
        // Runs on each way out: refused, broken off, failed or finished. After a successful rename
        // the temporary name no longer exists and the removal does nothing; when the same content
        // was already stored, `keep` leaves the temporary file and this is what deletes it.
        store_.release_place(user_);
        out_.close();
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
    // Meaningful straight after construction, when `failed_` reflects only the attempt to open the
    // file; `admit` asks before handing the sink over.
    bool opened() const { return !failed_; }
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    void write(std::span<const char> piece) override {
        // A failure is sticky: later pieces are dropped without touching the disk, and `finish`
        // reports the error once the body has ended.
        if (failed_)
            return;
        size_ += piece.size();
        // The hash and the file must receive the same bytes in the same order, or the name would
        // not match the content.
        crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(piece.data()),
                                  piece.size());
        out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        failed_ = !out_;
    }

    http::Response finish(const http::RequestContext& ctx) override {
        const auto& req = ctx.request;
        // Closing flushes what the stream still buffers, so a full disk may show up only here.
        // That is why `out_` is tested again beside `failed_`, and why the close comes before
        // `keep` gives the file its final name.
        out_.close();
        if (failed_ || !out_) {
            spdlog::error(
                "chat: cannot write an upload to {}; check the free space and the "
                "permissions of that folder",
                temp_.string());
            return error(req, bhttp::status::insufficient_storage, code::internal,
                         "The server could not store the file; try again later.");
        }
        // `admit` turns away a declared length of "0", but a body sent without a length can still
        // prove empty, which is known only now.
        if (size_ == 0)
            return error(req, bhttp::status::bad_request, code::bad_request,
                         "The upload is empty.");
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        // Finalizing uses up the hash state, so `finish` can run only once for an upload.
        crypto_hash_sha256_final(&hash_, digest.data());
        const auto sha = hex(digest.data(), digest.size());
        const auto name = sha + "." + extension_;
        try {
            // A reader never sees half a file: the name appears only once the content is whole.
            store_.files_->keep(temp_, name);
        } catch (const std::exception& e) {
            spdlog::error("chat: {}", e.what());
            return error(req, bhttp::status::insufficient_storage, code::internal,
                         "The server could not store the file; try again later.");
        }
        // The address depends on the line the upload came through, while the stored name depends
        // only on content and extension; the same file sent over two lines can get two addresses
        // for one stored file.
        const auto url = store_.url_for(ctx.line_id, name);
        return http::json_response(
            req, bhttp::status::ok,
            json{{"code", 0},
                 {"data", {{"url", url}, {"uuid", sha}, {"size", size_}, {"contentType", type_}}}});
    }

  private:
    MediaStore& store_;
    std::string user_;
    std::filesystem::path temp_;
    std::string type_;
    std::string extension_;
    std::ofstream out_;
    crypto_hash_sha256_state hash_{};
    std::size_t size_ = 0;
    bool failed_ = false;
};

MediaStore::MediaStore(std::unique_ptr<MediaFiles> files, Service& service, UploadLimits limits,
                       std::map<std::string, std::string, std::less<>> line_bases)
    : files_(std::move(files)),
      service_(service),
      limits_(limits),
      line_bases_(std::move(line_bases)) {}

std::string MediaStore::url_for(std::string_view line_id, const std::string& file_name) const {
    // One address set for the whole deployment wins over those of the lines. Without it the line's
    // own address is used, and an unknown line gets the bare media path. The view taken from the
    // map stays valid because the entry outlives the call.
    if (!service_.settings().media_base_url.empty())
        return stored_media_url(service_.settings().media_base_url, file_name);
    const auto it = line_bases_.find(line_id);
    return stored_media_url(it == line_bases_.end() ? std::string_view{} : it->second, file_name);
}

bool MediaStore::take_place(const std::string& user, bhttp::status& status, std::string& why) {
    const std::lock_guard lock(mutex_);
    // Both caps are tested before either counter moves, so a refusal leaves nothing to undo. With
    // the default limits, a user's fifth upload at once gets "too many requests", while the 65th
    // on the server gets "service unavailable" whoever sends it.
    if (under_way_ >= limits_.total) {
        status = bhttp::status::service_unavailable;
        why = "The server is receiving too many files at once; try again in a moment.";
        return false;
    }
    auto& mine = by_user_[user];
    if (mine >= limits_.per_user) {
        status = bhttp::status::too_many_requests;
        why = "You are already sending " + std::to_string(mine) +
              " files; wait until one of them has finished.";
        return false;
    }
    ++mine;
    ++under_way_;
    return true;
}

void MediaStore::release_place(const std::string& user) {
    const std::lock_guard lock(mutex_);
    --under_way_;
    const auto it = by_user_.find(user);
    // Dropping a user's entry at zero keeps the map as small as the number of users now sending,
    // instead of growing with everyone who ever sent a file.
    if (it != by_user_.end() && --it->second == 0)
        by_user_.erase(it);
}

// The order of the checks matters. Identity comes first, so that nobody can use up another user's
// places; the refusals before `take_place` have nothing to give back, and those after it leave the
// release to `Upload`.
http::Admission MediaStore::admit(const http::RequestContext& ctx) {
    const auto& req = ctx.request;
    const auto refuse = [&](bhttp::status status, int c, const std::string& message) {
        http::Admission refused;
        refused.refusal = http::json_response(req, status, json{{"code", c}, {"message", message}});
        return refused;
    };
    const std::string user(req["X-Chat-User-Id"]);
    try {
        std::int64_t app_id = 0;
        try {
            // A missing, non-numeric or out-of-range ID makes `stoll` throw, which is turned into
            // the same failure as a wrong signature and so ends in the same 401 answer.
            app_id = std::stoll(std::string(req["X-Chat-App-Id"]));
        } catch (const std::exception&) {
            fail(code::bad_user_sig, "The user signature is invalid.");
        }
        service_.check_signature(app_id, user, std::string(req["X-Chat-User-Sig"]));
    } catch (const Failure& f) {
        return refuse(bhttp::status::unauthorized, f.code(), f.what());
    }
    const auto declared = req[bhttp::field::content_length];
    if (declared == "0")
        return refuse(bhttp::status::bad_request, code::bad_request, "The upload is empty.");
    std::uint64_t declared_bytes = 0;
    // The length counts only when the whole header is digits. An absent header fails to parse and
    // the upload goes on without a declared size.
    const auto [end, parse_error] =
        std::from_chars(declared.data(), declared.data() + declared.size(), declared_bytes);
    if (parse_error == std::errc{} && end == declared.data() + declared.size() &&
        declared_bytes > service_.settings().max_upload_bytes) {
        return refuse(bhttp::status::payload_too_large, code::file_too_large,
                      "The file is larger than " +
                          std::to_string(service_.settings().max_upload_bytes / (1024 * 1024)) +
                          " MB.");
    }
    bhttp::status status{};
    std::string why;
    if (!take_place(user, status, why))
        return refuse(status, code::rate_limited, why);

    const auto name = http::percent_decode(std::string(req["X-File-Name"]));
    auto ext = extension_of(name);
    const auto type = std::string(req[bhttp::field::content_type]);
    // A picture without a usable file name takes its extension from the content type: "image/png"
    // gives "png". The text is still raw here, so it passes through `extension_of` again below,
    // where "svg+xml" falls back to "bin" because of the plus sign.
    if (type.rfind("image/", 0) == 0 && ext == "bin")
        ext = type.substr(6, 8);
    // Twelve random bytes give a 24-digit name, so uploads running side by side, even of the same
    // file by the same user, do not share a temporary file.
    std::array<unsigned char, 12> random{};
    randombytes_buf(random.data(), random.size());
    const auto temp = files_->scratch_file(hex(random.data(), random.size()));
    // The place is given back by the upload's destructor from here on.
    auto upload = std::make_unique<Upload>(*this, user, temp, type, extension_of("x." + ext));
    if (!upload->opened()) {
        spdlog::error(
            "chat: cannot create {}; give the user running morvalen-server write "
            "access to that folder",
            temp.string());
        // Returning destroys `upload`, which releases the place taken above.
        return refuse(bhttp::status::insufficient_storage, code::internal,
                      "The server could not store the file; try again later.");
    }
    http::Admission admitted;
    admitted.sink = std::move(upload);
    return admitted;
}

void MediaStore::remove_files(const std::vector<std::string>& file_names) const {
    for (const auto& name : file_names) {
        // Names are joined to a folder path further down, so anything with a slash or a second dot
        // is skipped before it gets there.
        if (!valid_media_file_name(name))
            continue;
        files_->remove(name);
    }
}

http::Response MediaStore::download(const http::RequestContext& ctx) const {
    const auto& req = ctx.request;
    // Expects a path that begins with `kMediaPath`; a shorter one would make `substr` throw.
    const auto name = std::string(ctx.path.substr(kMediaPath.size()));
    // Exactly "<64 hex>.<ext>": nothing else can name a file in the folder.
    if (!valid_media_file_name(name))
        return http::text_response(req, bhttp::status::not_found, "Not found");
    const auto dot = name.find('.');
    const auto path = files_->readable(name);
    http::FileResponse res;
    boost::beast::error_code ec;
    // Opening the file doubles as the check that it exists, which leaves no gap between a test and
    // the use in which it could be deleted.
    res.body().open(path.c_str(), boost::beast::file_mode::scan, ec);
    if (ec)
        return http::text_response(req, bhttp::status::not_found, "Not found");
    bool inline_ok = false;
    res.set(bhttp::field::content_type, media_content_type(name.substr(dot + 1), inline_ok));
    res.set("X-Content-Type-Options", "nosniff");
    // A name stands for one fixed content, so a cached copy cannot go stale and may be kept for a
    // year (31536000 seconds).
    res.set(bhttp::field::cache_control, "public, max-age=31536000, immutable");
    if (!inline_ok)
        res.set(bhttp::field::content_disposition, "attachment");
    res.result(bhttp::status::ok);
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    // Derives the length header from the opened file, so it has to follow the opening of the body.
    res.prepare_payload();
    return res;
}

}  // namespace morvalen::chat
