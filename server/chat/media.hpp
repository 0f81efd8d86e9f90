#pragma once
// Uploaded media: stored content-addressed (SHA-256) in the data folder, served back by URL.
// Uploads carry the user signature and are checked like a sign-in.

#include <filesystem>
#include <string>

#include "http/types.hpp"

namespace morvalen::chat {

class Service;

class MediaStore {
  public:
    MediaStore(std::filesystem::path folder, Service& service);

    http::Response upload(const http::RequestContext& request) const;
    http::Response download(const http::RequestContext& request) const;

  private:
    std::filesystem::path folder_;
    Service& service_;
};

// The content type a stored file is served with, by its extension. Only media types that a
// browser shows safely are served inline; everything else is a download.
std::string media_content_type(const std::string& extension, bool& inline_ok);

}  // namespace morvalen::chat
