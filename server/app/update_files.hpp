#pragma once
// The desktop program's update files, published by the operator in <data folder>/upgrand/: the
// update configuration document "appconfig.json" that every client reads at start, and the
// installers and their ".sig" files that the document points to (scripts/release.sh writes all
// three). Served at "/upgrand/<name>" on every service line, read from disk on each request so
// that a release needs no restart. A missing file answers 404, which the interface takes as "no
// update"; nothing outside that folder is ever served.

#include <filesystem>

#include "http/router.hpp"

namespace morvalen::app {

inline constexpr std::string_view kUpdateFilesPrefix = "/upgrand/";
inline constexpr std::string_view kUpdateFilesFolder = "upgrand";

void mount_update_files(http::Router& router, const std::filesystem::path& data_dir);

}  // namespace morvalen::app
