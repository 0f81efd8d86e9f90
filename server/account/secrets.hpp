#pragma once
// Secrets kept in the data folder: created on first start with random bytes, mode 0600, and read
// back on later starts so that issued signatures stay valid across restarts.

#include <filesystem>
#include <string>

namespace morvalen::account {

// Reads the secret in `file`, or creates it with `size` random bytes. Throws std::runtime_error
// naming the file when it cannot be read or written, or when its size is wrong.
std::string load_or_create_secret(const std::filesystem::path& file, std::size_t size);

}  // namespace morvalen::account
