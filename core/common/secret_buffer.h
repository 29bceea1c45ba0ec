#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zv {

// Heap bytes locked in memory for private keys and shared secrets. Each buffer
// owns whole pages of its own, so releasing one never unlocks another secret
// that shared a page with it. A failed lock leaves the buffer usable unlocked.
// Allocated zeroed; wiped on destruction. A one-page buffer's page then goes
// back, wiped and still locked, to a small process-wide reserve that the next
// one-page buffer takes, so key operations pay no lock and unlock system calls;
// every other page is unlocked and freed.
class SecretBuffer {
  public:
    SecretBuffer() noexcept = default;
    explicit SecretBuffer(std::size_t n);
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer(SecretBuffer&& o) noexcept;
    SecretBuffer& operator=(SecretBuffer&& o) noexcept;
    ~SecretBuffer();

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    // Whether the pages were locked; a refused lock is not an error.
    bool locked() const noexcept { return locked_; }

  private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // whole pages actually held
    bool locked_ = false;
};

}  // namespace zv
