// The interface files compiled into the executable: an open-addressing hash table generated at
// build time (tools/embed_files.cpp), keyed by the file's path below the interface root
// ("/index.html"), with each value brotli-compressed. Nothing is unpacked at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvalen {

// FNV-1a, 64 bit. Shared by the generator and the lookup, so both place a key in the same slot.
constexpr std::uint64_t embedded_key_hash(std::string_view key) noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

struct EmbeddedFile {
    std::string_view key;  // empty for a free slot
    const char* data;      // brotli stream
    std::size_t size;      // compressed bytes
};

class EmbeddedFileTable {
  public:
    // `slots` has a power-of-two length and at least one free slot, so probing always ends.
    constexpr EmbeddedFileTable(const EmbeddedFile* slots, std::size_t slot_count,
                                std::size_t file_count) noexcept
        : slots_(slots), mask_(slot_count - 1), file_count_(file_count) {}

    // Exact-key lookup; nullptr when absent. Expected constant time (load factor at most 1/2).
    const EmbeddedFile* find(std::string_view key) const noexcept {
        for (std::size_t i = embedded_key_hash(key) & mask_;; i = (i + 1) & mask_) {
            const EmbeddedFile& slot = slots_[i];
            if (slot.key.empty())
                return nullptr;
            if (slot.key == key)
                return &slot;
        }
    }

    std::size_t size() const noexcept { return file_count_; }
    std::size_t slot_count() const noexcept { return mask_ + 1; }
    const EmbeddedFile& slot(std::size_t i) const noexcept { return slots_[i]; }

  private:
    const EmbeddedFile* slots_;
    std::size_t mask_;
    std::size_t file_count_;
};

}  // namespace morvalen
