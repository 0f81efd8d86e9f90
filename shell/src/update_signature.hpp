// Detached signatures of update installers. The release process signs the installer file with
// the updater's Ed25519 secret key in the pre-hashed mode (Ed25519ph, libsodium's
// crypto_sign_init / crypto_sign_update / crypto_sign_final_create), so that files of any size
// are checked without being held in memory. The signature travels beside the installer as
// "<installer URL>.sig": either the 64 raw bytes or their Base64 text.
#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace morvalen {

// Empty when `file` carries a valid signature in `signature_file` for `public_key`; otherwise
// the reason it does not (missing, malformed or not matching), fit to show after a colon.
std::string check_update_signature(const std::filesystem::path& file,
                                   const std::filesystem::path& signature_file,
                                   const std::array<unsigned char, 32>& public_key);

// Signs `file` (used by the signing tool and the tests). Throws std::runtime_error.
std::array<unsigned char, 64> sign_update_file(const std::filesystem::path& file,
                                               const std::array<unsigned char, 64>& secret_key);

}  // namespace morvalen
