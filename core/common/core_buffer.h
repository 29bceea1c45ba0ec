#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zv {

// A buffer that will be handed to a C caller as a core buffer. It is allocated
// once at its exact final size (never resized, so no stale copy is left by a
// reallocation) and wiped and freed unless released to the caller.
class CoreBuffer {
  public:
    explicit CoreBuffer(std::size_t n);
    CoreBuffer(const CoreBuffer&) = delete;
    CoreBuffer& operator=(const CoreBuffer&) = delete;
    ~CoreBuffer();

    std::uint8_t* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::span<std::uint8_t> span() noexcept { return {data_, size_}; }

    // Hands ownership to the caller's out-parameters.
    void release_to(std::uint8_t** out, std::size_t* out_len) noexcept;
    // Hands out only the first n bytes (n at most the size). What lies beyond
    // is never handed out, so it must hold nothing secret: the allocation is
    // still released whole, but wiped only as far as the length given back.
    void shrink(std::size_t n) noexcept;

  private:
    std::uint8_t* data_;
    std::size_t size_;
};

// Copies bytes into a fresh core buffer and hands it out.
void hand_out_copy(std::span<const std::uint8_t> bytes, std::uint8_t** out, std::size_t* out_len);

// Wipes and frees a core buffer; ignores a null pointer and length 0.
void core_buffer_free(std::uint8_t* ptr, std::size_t len) noexcept;
// Frees a core buffer that holds nothing secret, without wiping it.
void core_buffer_free_public(std::uint8_t* ptr, std::size_t len) noexcept;

}  // namespace zv
