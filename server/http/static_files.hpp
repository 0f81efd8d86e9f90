#pragma once
// Serves the built interface from a folder: GET and HEAD only, never outside the folder (no "..",
// no symlink escapes), "/" is index.html. Hashed files under assets/ are cached for a year, every
// other file is revalidated so that a new build shows up at once.

#include <filesystem>
#include <optional>

#include "http/types.hpp"

namespace morvalen::http {

class StaticFiles {
  public:
    explicit StaticFiles(std::filesystem::path root);

    // A response for the file at `path` (URL path, percent-encoded), or nothing when the folder has
    // no such file.
    std::optional<Response> serve(const Request& request, std::string_view path) const;

    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

std::string_view mime_type(const std::filesystem::path& file);

}  // namespace morvalen::http
