// Release tool: signs an installer for the desktop program's update path.
//
//   morvalen-sign-update keygen                  prints a new key pair (Base64): public, secret
//   morvalen-sign-update sign <secret> <file>    writes <file>.sig next to the installer
//   morvalen-sign-update sign - <file>           the same, reading the secret from standard input
//                                                (keeps it off the command line, which other users
//                                                of the machine can read)
//
// Publish <file>.sig beside the installer; build the program with the public key as
// MORVALEN_UPDATER_PUBLIC_KEY. Keep the secret key off the build machines.
#include <sodium.h>

#include <array>
#include <fstream>
#include <iostream>
#include <string>

#include "update_signature.hpp"

namespace {

std::string to_base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::cerr << "libsodium could not be initialised\n";
        return 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "keygen" && argc == 2) {
        std::array<unsigned char, 32> pk{};
        std::array<unsigned char, 64> sk{};
        crypto_sign_keypair(pk.data(), sk.data());
        std::cout << "public " << to_base64(pk.data(), pk.size()) << "\nsecret "
                  << to_base64(sk.data(), sk.size()) << "\n";
        return 0;
    }
    if (mode == "sign" && argc == 4) {
        std::array<unsigned char, 64> sk{};
        std::size_t len = 0;
        std::string b64 = argv[2];
        if (b64 == "-") {
            std::getline(std::cin, b64);
            while (!b64.empty() && (b64.back() == '\r' || b64.back() == ' '))
                b64.pop_back();
        }
        if (sodium_base642bin(sk.data(), sk.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0 ||
            len != sk.size()) {
            std::cerr << "the secret key must be the Base64 text of 64 bytes (see keygen)\n";
            return 2;
        }
        try {
            const auto signature = morvalen::sign_update_file(argv[3], sk);
            const std::string out_path = std::string(argv[3]) + ".sig";
            std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
            out << to_base64(signature.data(), signature.size()) << "\n";
            if (!out)
                throw std::runtime_error("cannot write " + out_path);
            std::cout << "wrote " << out_path << "\n";
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
        return 0;
    }
    std::cerr << "usage: morvalen-sign-update keygen | sign <secret key | -> <installer>\n";
    return 2;
}
