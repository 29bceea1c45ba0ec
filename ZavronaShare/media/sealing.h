#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_env.h"
#include "platform/crypto/crypto.h"

// Every attachment leaves the device as 512 KiB chunks, each padded and
// sealed on its own under the attachment's media key with a nonce derived
// from the key, the chunk index and the content, stored as a file named by
// its blob id.
namespace zv::share {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kChunkLength = 524'288;
inline constexpr std::size_t kChunkWindow = 3;
inline constexpr std::size_t kMediaKeyLength = 32;
inline constexpr std::size_t kNonceLength = 12;

// The attachment's bytes: held in memory (by the caller, for the whole
// call) or in a local file.
struct MediaSource {
    enum class Kind { memory, file };
    Kind kind = Kind::memory;
    std::span<const std::uint8_t> bytes;
    std::filesystem::path path;

    static MediaSource memory(std::span<const std::uint8_t> b) { return {Kind::memory, b, {}}; }
    static MediaSource file(std::filesystem::path p) { return {Kind::file, {}, std::move(p)}; }
};

// A buffer the core handed out; given back to the core when it goes.
class CoreBytes {
  public:
    CoreBytes() = default;
    CoreBytes(std::uint8_t* ptr, std::size_t len) : ptr_(ptr), len_(len) {}
    CoreBytes(CoreBytes&& o) noexcept
        : ptr_(std::exchange(o.ptr_, nullptr)), len_(std::exchange(o.len_, 0)) {}
    CoreBytes& operator=(CoreBytes&& o) noexcept;
    CoreBytes(const CoreBytes&) = delete;
    CoreBytes& operator=(const CoreBytes&) = delete;
    ~CoreBytes();

    const std::uint8_t* data() const noexcept { return ptr_; }
    std::size_t size() const noexcept { return len_; }
    const std::uint8_t* begin() const noexcept { return ptr_; }
    const std::uint8_t* end() const noexcept { return ptr_ + len_; }
    std::span<const std::uint8_t> span() const noexcept { return {ptr_, len_}; }
    operator std::span<const std::uint8_t>() const noexcept { return span(); }
    bool operator==(const CoreBytes& o) const noexcept;

  private:
    std::uint8_t* ptr_ = nullptr;
    std::size_t len_ = 0;
};

struct SealedChunk {
    CoreBytes sealed;
    std::string blobId;
    std::uint64_t size = 0;
};

// {"bid": blob id, "cs": plaintext length before padding}, and the length
// of the sealed chunk file, which the upload totals (not in the manifest).
struct ChunkRecord {
    std::string bid;
    std::uint64_t cs = 0;
    std::uint64_t sealedSize = 0;
    bool operator==(const ChunkRecord&) const = default;
};

struct SealedMedia {
    crypto::SecretKey32 key;
    std::vector<ChunkRecord> chunks;
};

// Counts the chunks of one call that are sealed and stored.
class MediaCounter {
  public:
    std::uint64_t increment() {
        std::lock_guard lock(mu_);
        return ++value_;
    }

  private:
    std::mutex mu_;
    std::uint64_t value_ = 0;
};

std::uint64_t byteCount(const MediaSource& source);
// Up to `length` bytes at the offset, through a handle of its own; nothing
// when nothing could be read there.
std::optional<Bytes> readChunk(const MediaSource& source, std::uint64_t offset, std::size_t length);
std::array<std::uint8_t, 32> computeBlobId(std::span<const std::uint8_t> bytes);
std::string blobIdHex(std::span<const std::uint8_t> bytes);

struct SealResult {
    std::int32_t status = -1;
    std::uint8_t* ptr = nullptr;
    std::size_t len = 0;
};
SealResult sealBlob(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                    std::span<const std::uint8_t> plaintext);
std::optional<SealedChunk> sealChunk(std::span<const std::uint8_t> plaintext,
                                     std::span<const std::uint8_t, 32> key, std::uint64_t index);

using Progress = std::function<void(double)>;

// Seals the whole source, at most three chunks at a time. The key is the
// given one (which must be 32 bytes), else the label's media key, else 32
// fresh random bytes. Nothing when the source is empty, a chunk cannot be
// read, sealed or stored, the key is not 32 bytes, or the call is cancelled.
std::optional<SealedMedia> sealMedia(MediaEnv& env, const MediaSource& source,
                                     std::optional<std::string_view> keyLabel,
                                     std::optional<std::span<const std::uint8_t>> key,
                                     const Progress& progress,
                                     const dispatch::Cancellation* cancel = nullptr);

}  // namespace zv::share
