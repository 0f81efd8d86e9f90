#pragma once
// Uploaded media: stored content-addressed (SHA-256) in `MediaFiles` (media_files.hpp: a folder),
// served back by URL.
// An upload is checked from its header alone (the user signature, like a sign-in, and the
// declared size) before a byte of its body is read; the body then streams into a temporary file in
// the media folder while it is hashed, and is renamed to its content address when complete. Uploads
// under way are capped per user and in total, since each holds a connection and a file.
//
// Threading: `admit` and the sink's `finish` run on the worker pool, the sink's `write` on the
// connection's strand; the caps are counted under a lock.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chat/media_files.hpp"
#include "http/types.hpp"

namespace morvalen::chat {

class Service;

struct UploadLimits {
    std::size_t per_user = 4;  // uploads one user may have under way at once
    std::size_t total = 64;    // uploads under way at once on this server
};

class MediaStore {
  public:
    // `line_bases` maps a service line's ID to the address its uploads are answered with (see
    // media_base_url).
    MediaStore(std::unique_ptr<MediaFiles> files, Service& service, UploadLimits limits,
               std::map<std::string, std::string, std::less<>> line_bases);

    http::Admission admit(const http::RequestContext& head);
    http::Response download(const http::RequestContext& request) const;
    // Deletes stored files by name ("<sha256>.<ext>"); other names are ignored. Any thread.
    void remove_files(const std::vector<std::string>& file_names) const;

  private:
    class Upload;
    // Takes a place for `user`: empty text when granted, otherwise why not (and the status).
    bool take_place(const std::string& user, http::bhttp::status& status, std::string& why);
    void release_place(const std::string& user);
    // The address of a stored file as an upload through `line_id` answers it: never from the
    // request's Host header, which anyone can write.
    std::string url_for(std::string_view line_id, const std::string& file_name) const;

    std::unique_ptr<MediaFiles> files_;
    Service& service_;
    UploadLimits limits_;
    std::map<std::string, std::string, std::less<>> line_bases_;
    std::mutex mutex_;
    std::size_t under_way_ = 0;
    std::map<std::string, std::size_t> by_user_;
};

// The content type a stored file is served with, by its extension. Only media types that a
// browser shows safely are served inline; everything else is a download.
std::string media_content_type(const std::string& extension, bool& inline_ok);

}  // namespace morvalen::chat
