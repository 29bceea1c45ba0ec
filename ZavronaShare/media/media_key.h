#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media_env.h"
#include "platform/crypto/crypto.h"

// The share extension's random material: bytes from the core's fast source,
// short identifiers, album slots and the label-derived media key.
namespace zv::share {

inline constexpr std::string_view kBlobKeyLabel = "zv-blob-key";
inline constexpr std::size_t kFillRandomMax = 1024;
inline constexpr std::size_t kAlbumSize = 10;

// Writes n random bytes over the first n of the buffer. No when n is 0, above
// 1,024 or beyond the buffer, or when the source fails.
bool fillRandom(std::span<std::uint8_t> buffer, std::size_t n);
// 16 lowercase hexadecimal digits; a failing source is fatal.
std::string randomHexId();

struct AlbumSlot {
    std::string groupKey;
    int index = 0;
    int size = 1;
    bool operator==(const AlbumSlot&) const = default;
};
// One entry per item; a single item has no slot.
std::vector<std::optional<AlbumSlot>> albumGrouping(std::size_t count);

// SHA-256 of "zv-blob-key", the label and the device's `blobKeySeed`, which
// is made (once, under the environment's lock) when missing or not 32 bytes.
crypto::SecretKey32 mediaKey(MediaEnv& env, std::string_view label);

// A broken source of randomness ends the process: no key or identifier is
// ever made from fewer random bytes than it should have.
[[noreturn]] void randomSourceFailed();

}  // namespace zv::share
