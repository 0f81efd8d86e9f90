/*
 * Takes an exclusive flock on a file in the data folder and writes this process's id into it, so
 * that a second server can name the owner when it is refused.
 */
#include "app/data_dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace morvalen::app {

DataDirLock::DataDirLock(const std::filesystem::path& data_dir) {
    const auto file = data_dir / "morvalen-server.lock";
    // No O_TRUNC here: the file may hold the running owner's pid, which a refused server still has
    // to read. O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with
    // it the lock.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw std::runtime_error("cannot open lock file " + file.string() + ": " +
                                 std::strerror(errno) +
                                 "; give the user running morvalen-server write access to " +
                                 data_dir.string() + " or choose another --data folder");
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because pread and close may overwrite errno.
        const int error = errno;
        char pid[32] = {};
        const auto n = ::pread(fd_, pid, sizeof pid - 1, 0);
        ::close(fd_);
        // The destructor does not run when a constructor throws, so the descriptor is closed by
        // hand on this path.
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            std::string owner = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : "";
            // "4711\n" becomes "4711", shown as " (pid 4711)"; an empty or unreadable file leaves
            // the pid out.
            while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' '))
                owner.pop_back();
            throw std::runtime_error("another morvalen-server" +
                                     (owner.empty() ? std::string() : " (pid " + owner + ")") +
                                     " is already using the data folder " + data_dir.string() +
                                     "; stop it first or choose another --data folder");
        }
        throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(error));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied before writing, or a shorter pid would leave old digits behind: "99\n" over
    // "12345\n" gives "99\n45\n". The pid only serves the message, so a failed write does not undo
    // the lock.
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd_, pid.data(), pid.size(), 0);
    }
}

DataDirLock::~DataDirLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace morvalen::app
