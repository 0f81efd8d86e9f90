#pragma once
// Where stored media files live, apart from how uploads are admitted and answered (media.hpp).
// Today a folder: one per node, or one on a shared file system that every node of a deployment
// mounts. An object store can take its place by implementing this interface: an upload's body is
// always written to a local scratch file first (it is hashed while it arrives), and `keep` hands
// the finished file over under its content address.
//
// Threading: every method may be called from any thread.

#include <filesystem>
#include <memory>
#include <string>

namespace morvalen::chat {

class MediaFiles {
  public:
    virtual ~MediaFiles() = default;
    // A local file for an upload's body while it arrives; `unique` names it among the uploads
    // under way. Removed by the caller unless kept.
    virtual std::filesystem::path scratch_file(const std::string& unique) const = 0;
    // Stores a finished scratch file as `name` ("<sha256>.<ext>"). A file already stored under
    // that name has the same content and stays. Throws std::runtime_error with the reason.
    virtual void keep(const std::filesystem::path& scratch, const std::string& name) = 0;
    // A local path to read `name` from; it may not exist.
    virtual std::filesystem::path readable(const std::string& name) const = 0;
    // Deletes `name`; a failure is logged, not thrown (the file is unused either way).
    virtual void remove(const std::string& name) = 0;
};

// Media in a folder, created when missing; throws std::runtime_error naming the folder when it
// cannot be created. A file appears under its name only once whole (written under a scratch name
// in the same folder and renamed), which holds on a shared POSIX file system (NFS included) too.
std::unique_ptr<MediaFiles> media_folder(std::filesystem::path folder);

}  // namespace morvalen::chat
