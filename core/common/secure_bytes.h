#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wipe.h"

namespace zv {

// A heap byte string of a size fixed at construction, wiped before release.
// It never grows, so no unwiped copy of a secret is ever left behind.
class SecureBytes {
  public:
    SecureBytes() noexcept = default;
    explicit SecureBytes(std::size_t n);
    explicit SecureBytes(std::span<const std::uint8_t> from);
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& o) noexcept : data_(o.data_), size_(o.size_) {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    SecureBytes& operator=(SecureBytes&& o) noexcept;
    ~SecureBytes();

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A fixed-size secret on the stack or inside another object, wiped on destruction.
template <std::size_t N>
class Secret {
  public:
    Secret() noexcept { bytes_.fill(0); }
    explicit Secret(std::span<const std::uint8_t, N> from) noexcept {
        for (std::size_t i = 0; i < N; ++i) bytes_[i] = from[i];
    }
    Secret(const Secret& o) noexcept = default;
    Secret& operator=(const Secret& o) noexcept = default;
    ~Secret() { secure_wipe(bytes_.data(), N); }

    static constexpr std::size_t size() noexcept { return N; }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
    std::span<const std::uint8_t, N> span() const noexcept {
        return std::span<const std::uint8_t, N>(bytes_);
    }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }

  private:
    std::array<std::uint8_t, N> bytes_;
};

}  // namespace zv
