#include "common/secret_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/fatal.h"
#include "common/wipe.h"

namespace zv {
namespace {

std::size_t page_size() noexcept {
    static const std::size_t size = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return size;
}

}  // namespace

SecretBuffer::SecretBuffer(std::size_t n) : size_(n) {
    if (n == 0) return;
    const std::size_t page = page_size();
    if (n > SIZE_MAX - (page - 1)) fatal("secret buffer size out of range");
    mapped_ = (n + page - 1) / page * page;
    void* p = nullptr;
    if (posix_memalign(&p, page, mapped_) != 0 || p == nullptr) fatal("out of memory for a locked buffer");
    data_ = static_cast<std::uint8_t*>(p);
    std::memset(data_, 0, mapped_);
    locked_ = mlock(data_, mapped_) == 0;
}

SecretBuffer::SecretBuffer(SecretBuffer&& o) noexcept
    : data_(o.data_), size_(o.size_), mapped_(o.mapped_), locked_(o.locked_) {
    o.data_ = nullptr;
    o.size_ = o.mapped_ = 0;
    o.locked_ = false;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
        release();
        data_ = o.data_;
        size_ = o.size_;
        mapped_ = o.mapped_;
        locked_ = o.locked_;
        o.data_ = nullptr;
        o.size_ = o.mapped_ = 0;
        o.locked_ = false;
    }
    return *this;
}

SecretBuffer::~SecretBuffer() { release(); }

void SecretBuffer::release() noexcept {
    if (data_ == nullptr) return;
    secure_wipe(data_, mapped_);
    if (locked_) munlock(data_, mapped_);
    std::free(data_);
    data_ = nullptr;
    size_ = mapped_ = 0;
    locked_ = false;
}

}  // namespace zv
