#include "blob.h"

#include <bit>
#include <cstring>

#include "core/common/fatal.h"
#include "core/common/wipe.h"

namespace zv::e2e {
namespace {

constexpr Label kBlobAdLabel{"zv-media"};

std::array<std::uint8_t, 9> blob_ad() noexcept {
    return labelled_bytes<9>(kBlobAdLabel, {});
}

}  // namespace

void seal_blob(Key32 key, Nonce12 nonce, ByteView data, std::span<std::uint8_t> out) noexcept {
    if (data.size() > kAeadMaxPlaintext) fatal("blob plaintext beyond the cipher's limit");
    if (out.size() != data.size() + kBlobOverhead) fatal("blob buffer of the wrong length");
    std::memcpy(out.data(), nonce.data(), kAeadNonceLen);
    aead_seal_into(key, Nonce12(out.data(), kAeadNonceLen), data, blob_ad(),
                   out.subspan(kAeadNonceLen));
}

bool open_blob(Key32 key, ByteView blob, std::span<std::uint8_t> out) noexcept {
    if (blob.size() < kBlobOverhead) return false;
    if (out.size() != blob.size() - kBlobOverhead) fatal("blob buffer of the wrong length");
    if (!blob_tag_matches(key, blob)) {
        secure_wipe(out.data(), out.size());
        return false;
    }
    open_matched_blob(key, blob, out);
    return true;
}

bool blob_tag_matches(Key32 key, ByteView blob) noexcept {
    if (blob.size() < kBlobOverhead) return false;
    const ByteView sealed = blob.subspan(kAeadNonceLen);
    if (sealed.size() - kAeadTagLen > kAeadMaxPlaintext) return false;
    return aead_tag_matches(key, Nonce12(blob.data(), kAeadNonceLen), sealed, blob_ad());
}

void open_matched_blob(Key32 key, ByteView blob, std::span<std::uint8_t> out) noexcept {
    if (blob.size() < kBlobOverhead || out.size() != blob.size() - kBlobOverhead)
        fatal("blob buffer of the wrong length");
    aead_decrypt_checked(key, Nonce12(blob.data(), kAeadNonceLen),
                         blob.subspan(kAeadNonceLen, out.size()), out);
}

std::uint64_t pad_len(std::uint64_t n) noexcept {
    if (n < 256) return 256;
    const unsigned k = 59u - static_cast<unsigned>(std::countl_zero(n));
    const std::uint64_t s = std::uint64_t{1} << k;
    // Only lengths within one step of 2^64 overflow; no buffer can be that long.
    if (n > UINT64_MAX - (s - 1)) fatal("padded length does not fit in 64 bits");
    return ((n + s - 1) >> k) << k;
}

}  // namespace zv::e2e
