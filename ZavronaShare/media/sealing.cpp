#include "sealing.h"

#include <fcntl.h>
#include <unistd.h>
#include <zavrona/e2e.h>

#include <algorithm>
#include <cstring>

#include "media_key.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace zv::share {

CoreBytes& CoreBytes::operator=(CoreBytes&& o) noexcept {
    if (this != &o) {
        zv_e2e_free(ptr_, len_);
        ptr_ = std::exchange(o.ptr_, nullptr);
        len_ = std::exchange(o.len_, 0);
    }
    return *this;
}

CoreBytes::~CoreBytes() {
    zv_e2e_free(ptr_, len_);
}

bool CoreBytes::operator==(const CoreBytes& o) const noexcept {
    return len_ == o.len_ && (len_ == 0 || std::memcmp(ptr_, o.ptr_, len_) == 0);
}

std::uint64_t byteCount(const MediaSource& source) {
    if (source.kind == MediaSource::Kind::memory) return source.bytes.size();
    std::error_code ec;
    const auto size = std::filesystem::file_size(source.path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

namespace {

// The bytes of a source held in memory, where they lie.
std::optional<std::span<const std::uint8_t>> memoryChunk(const MediaSource& source,
                                                         std::uint64_t offset, std::size_t length) {
    if (offset >= source.bytes.size()) return std::nullopt;
    const auto n = std::min<std::uint64_t>(length, source.bytes.size() - offset);
    return source.bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
}

}  // namespace

std::optional<Bytes> readChunk(const MediaSource& source, std::uint64_t offset,
                               std::size_t length) {
    if (source.kind == MediaSource::Kind::memory) {
        const auto part = memoryChunk(source, offset, length);
        if (!part) return std::nullopt;
        return Bytes(part->begin(), part->end());
    }
    files::Fd fd(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    Bytes out(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t r =
            ::pread(fd.get(), out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got == 0) return std::nullopt;
    out.resize(got);
    return out;
}

std::array<std::uint8_t, 32> computeBlobId(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> id{};
    static const std::uint8_t kEmpty = 0;
    zv_e2e_blob_id(bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), id.data());
    return id;
}

std::string blobIdHex(std::span<const std::uint8_t> bytes) {
    return text::hex_lower(computeBlobId(bytes));
}

SealResult sealBlob(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                    std::span<const std::uint8_t> plaintext) {
    SealResult r;
    r.status = zv_e2e_seal_blob(key.data(), nonce.data(), plaintext.data(), plaintext.size(),
                                &r.ptr, &r.len);
    return r;
}

std::optional<SealedChunk> sealChunk(std::span<const std::uint8_t> plaintext,
                                     std::span<const std::uint8_t, 32> key, std::uint64_t index) {
    const std::size_t n = plaintext.size();
    const auto padded = static_cast<std::size_t>(zv_e2e_pad_len(n));
    // Whole chunks need no padding and so no copy.
    Bytes padding;
    std::span<const std::uint8_t> q = plaintext;
    if (padded != n) {
        padding.assign(padded, 0);
        if (n > 0) std::memcpy(padding.data(), plaintext.data(), n);
        q = padding;
    }
    std::uint8_t le_index[8];
    for (int b = 0; b < 8; ++b) le_index[b] = static_cast<std::uint8_t>(index >> (8 * b));
    // SHA-256(K || LE64(i) || Q), streamed so neither the key nor the chunk
    // is copied once more.
    crypto::Sha256 h;
    h.update(key).update(le_index).update(q);
    const crypto::Digest digest = h.finalize();
    const auto sealed = sealBlob(key, std::span<const std::uint8_t, 12>(digest.data(), 12), q);
    if (sealed.status != 0 || sealed.ptr == nullptr) {
        zv_e2e_free(sealed.ptr, sealed.len);
        return std::nullopt;
    }
    SealedChunk chunk;
    chunk.sealed = CoreBytes(sealed.ptr, sealed.len);
    chunk.blobId = blobIdHex(chunk.sealed);
    chunk.size = n;
    return chunk;
}

namespace {

using ChildResult = std::pair<std::size_t, std::optional<ChunkRecord>>;

ChildResult sealNextChunk(MediaEnv& env, std::size_t i, std::uint64_t T, const MediaSource& source,
                          std::span<const std::uint8_t, 32> key, MediaCounter& counter,
                          const Progress& progress, std::size_t N,
                          const dispatch::Cancellation& cancel) {
    const std::uint64_t offset = static_cast<std::uint64_t>(i) * kChunkLength;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(T - offset, kChunkLength));
    // A source in memory is sealed where it lies.
    std::optional<Bytes> read;
    std::span<const std::uint8_t> bytes;
    if (source.kind == MediaSource::Kind::memory) {
        const auto part = memoryChunk(source, offset, length);
        if (!part) return {i, std::nullopt};
        bytes = *part;
    } else {
        read = readChunk(source, offset, length);
        if (!read) return {i, std::nullopt};
        bytes = *read;
    }
    auto chunk = sealChunk(bytes, key, i);
    if (!chunk || cancel.cancelled()) return {i, std::nullopt};
    // A chunk whose file is not on the shelf would be missed only at the
    // upload, after the user was told it is on its way.
    if (!env.store(chunk->blobId, chunk->sealed)) return {i, std::nullopt};
    const std::uint64_t c = counter.increment();
    if (progress) progress(static_cast<double>(c) / static_cast<double>(N));
    const std::uint64_t sealed = chunk->sealed.size();
    return {i, ChunkRecord{std::move(chunk->blobId), chunk->size, sealed}};
}

}  // namespace

std::optional<SealedMedia> sealMedia(MediaEnv& env, const MediaSource& source,
                                     std::optional<std::string_view> keyLabel,
                                     std::optional<std::span<const std::uint8_t>> key,
                                     const Progress& progress,
                                     const dispatch::Cancellation* cancel) {
    SealedMedia result;
    if (key) {
        if (key->size() != kMediaKeyLength) return std::nullopt;
        std::copy(key->begin(), key->end(), result.key.bytes.begin());
    } else if (keyLabel) {
        result.key = mediaKey(env, *keyLabel);
    } else if (!fillRandom(result.key.bytes, result.key.bytes.size())) {
        randomSourceFailed();
    }
    const std::uint64_t T = byteCount(source);
    if (T < 1) return std::nullopt;
    const auto N = static_cast<std::size_t>((T + kChunkLength - 1) >> 19);
    std::vector<std::optional<ChunkRecord>> slots(N);
    MediaCounter counter;
    const std::span<const std::uint8_t, 32> k(result.key.bytes);
    const bool ok = dispatch::runWindow(
        N, kChunkWindow,
        [&](std::size_t i, const dispatch::Cancellation& c) {
            auto [index, record] = sealNextChunk(env, i, T, source, k, counter, progress, N, c);
            if (!record) return false;
            slots[index] = std::move(record);
            return true;
        },
        {}, cancel);
    if (!ok) return std::nullopt;
    result.chunks.reserve(N);
    for (auto& slot : slots) {
        if (!slot) return std::nullopt;
        result.chunks.push_back(std::move(*slot));
    }
    return result;
}

}  // namespace zv::share
