#pragma once
// An exclusive lock on the data folder ("morvalen-server.lock", flock), held for the life of the
// process, so a second server on the same folder is refused instead of corrupting it. The lock
// disappears with the process, even after a crash.

#include <filesystem>

namespace morvalen::app {

class DataDirLock {
  public:
    // Throws std::runtime_error with a message for the operator when the folder is in use.
    explicit DataDirLock(const std::filesystem::path& data_dir);
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace morvalen::app
