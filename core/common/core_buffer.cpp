#include "core_buffer.h"

#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "wipe.h"

namespace zv {
namespace {
// Stands in for the pointer of every empty buffer; never read, written or freed.
std::uint8_t empty_placeholder;
}  // namespace

CoreBuffer::CoreBuffer(std::size_t n) : data_(&empty_placeholder), size_(n) {
    if (n == 0) return;
    data_ = static_cast<std::uint8_t*>(std::malloc(n));
    if (data_ == nullptr) fatal("out of memory for a core buffer");
}

CoreBuffer::~CoreBuffer() {
    core_buffer_free(data_, size_);
}

void CoreBuffer::release_to(std::uint8_t** out, std::size_t* out_len) noexcept {
    *out = data_;
    *out_len = size_;
    data_ = nullptr;
    size_ = 0;
}

void CoreBuffer::shrink(std::size_t n) noexcept {
    if (n > size_) fatal("a core buffer cannot grow");
    if (n == 0) {
        std::free(data_ == &empty_placeholder ? nullptr : data_);
        data_ = &empty_placeholder;
    }
    size_ = n;
}

void hand_out_copy(std::span<const std::uint8_t> bytes, std::uint8_t** out, std::size_t* out_len) {
    CoreBuffer buf(bytes.size());
    if (!bytes.empty()) std::memcpy(buf.data(), bytes.data(), bytes.size());
    buf.release_to(out, out_len);
}

void core_buffer_free_public(std::uint8_t* ptr, std::size_t len) noexcept {
    if (ptr == nullptr || len == 0 || ptr == &empty_placeholder) return;
    std::free(ptr);
}

void core_buffer_free(std::uint8_t* ptr, std::size_t len) noexcept {
    if (ptr == nullptr || len == 0 || ptr == &empty_placeholder) return;
    // Buffers carry plaintexts and session records: never leave them in freed memory.
    secure_wipe(ptr, len);
    std::free(ptr);
}

}  // namespace zv
