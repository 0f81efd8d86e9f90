#include "account/secrets.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace morvalen::account {

std::string load_or_create_secret(const std::filesystem::path& file, std::size_t size) {
    if (std::filesystem::exists(file)) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            ::chmod(file.c_str(), S_IRUSR | S_IWUSR);  // never leave a secret readable by others
        std::ifstream in(file, std::ios::binary);
        std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            throw std::runtime_error("cannot read secret file " + file.string());
        if (secret.size() != size)
            throw std::runtime_error("secret file " + file.string() + " has " +
                                     std::to_string(secret.size()) + " bytes, expected " +
                                     std::to_string(size) +
                                     "; restore it or remove it to start over");
        return secret;
    }
    std::string secret(size, '\0');
    randombytes_buf(secret.data(), secret.size());
    // O_EXCL: two servers racing on a fresh folder cannot both write their own secret.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw std::runtime_error("cannot create secret file " + file.string() + ": " +
                                 std::strerror(errno));
    const auto written = ::write(fd, secret.data(), secret.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (written != static_cast<ssize_t>(secret.size()) || !synced)
        throw std::runtime_error("cannot write secret file " + file.string());
    return secret;
}

}  // namespace morvalen::account
