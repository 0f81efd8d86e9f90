/*
 * Keeps media as plain files in one folder. An upload is written under a hidden scratch name there
 * and `keep` renames it to its final name, after which `readable` and `remove` find it by that
 * name. The object holds nothing but the folder path, so its methods need no lock. Names are
 * joined to the path unchecked; callers validate them first.
 */
#include "chat/media_files.hpp"

#include <spdlog/spdlog.h>

#include <stdexcept>
#include <system_error>

namespace morvalen::chat {

namespace {

class MediaFolder final : public MediaFiles {
  public:
    explicit MediaFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        // A folder that already exists is not an error; only one that cannot be made stops
        // construction.
        if (ec) {
            throw std::runtime_error("cannot create the media folder " + folder_.string() + ": " +
                                     ec.message() +
                                     "; give the user running morvalen-server write access to it");
        }
    }

    std::filesystem::path scratch_file(const std::string& unique) const override {
        // In the same folder, so that keeping it is a rename on one file system.
        return folder_ / (".upload-" + unique + ".part");
    }

    void keep(const std::filesystem::path& scratch, const std::string& name) override {
        const auto file = folder_ / name;
        std::error_code ec;
        // Returning here leaves the scratch file in place for the caller to delete. If the test
        // itself fails it yields false, and the rename then reports the real reason.
        if (std::filesystem::exists(file, ec))
            return;
        std::filesystem::rename(scratch, file, ec);
        if (ec)
            throw std::runtime_error("cannot move an upload to " + file.string() + ": " +
                                     ec.message());
    }

    std::filesystem::path readable(const std::string& name) const override {
        return folder_ / name;
    }

    void remove(const std::string& name) override {
        std::error_code ec;
        // Removing a file that is already gone sets no error, so repeating a deletion logs
        // nothing.
        std::filesystem::remove(folder_ / name, ec);
        if (ec)
            spdlog::warn("chat: cannot delete the unused media file {}: {}", name, ec.message());
    }

  private:
    std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<MediaFiles> media_folder(std::filesystem::path folder) {
    return std::make_unique<MediaFolder>(std::move(folder));
}

}  // namespace morvalen::chat
