#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

// SHA-256 and HMAC-SHA256 for the extensions (the host platform's crypto
// framework), over OpenSSL's EVP interface, plus a wiping home for secrets.
struct evp_md_ctx_st;

namespace zv::crypto {

using ByteView = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

// Overwrites memory in a way the optimiser keeps.
void wipe(void* p, std::size_t n) noexcept;

// Wipes on every release, so a vector that grows leaves no copy behind.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// 32 secret bytes, wiped when they go.
struct SecretKey32 {
    std::array<std::uint8_t, 32> bytes{};
    SecretKey32() = default;
    explicit SecretKey32(const Digest& d) : bytes(d) {}
    SecretKey32(const SecretKey32&) = default;
    SecretKey32& operator=(const SecretKey32&) = default;
    ~SecretKey32() { wipe(bytes.data(), bytes.size()); }
    std::span<const std::uint8_t, 32> span() const noexcept { return bytes; }
};

// Streaming SHA-256 (FIPS 180-4).
class Sha256 {
  public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();
    Sha256& update(ByteView data) noexcept;
    // Finishes and starts over, so one object can hash many messages.
    Digest finalize() noexcept;

  private:
    ::evp_md_ctx_st* ctx_;
};

Digest sha256(ByteView data) noexcept;
Digest sha256(std::initializer_list<ByteView> parts) noexcept;

// HMAC-SHA256 (RFC 2104) with a key of any length over the joined parts.
Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) noexcept;

// Equal length and equal bytes; the time does not depend on where they differ.
bool equal_ct(ByteView a, ByteView b) noexcept;

}  // namespace zv::crypto
