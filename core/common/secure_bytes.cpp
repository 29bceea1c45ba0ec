#include "secure_bytes.h"

#include <cstdlib>
#include <cstring>

#include "fatal.h"

namespace zv {

SecureBytes::SecureBytes(std::size_t n) : size_(n) {
    if (n == 0) return;
    data_ = static_cast<std::uint8_t*>(std::calloc(n, 1));
    if (data_ == nullptr) fatal("out of memory for a secret buffer");
}

SecureBytes::SecureBytes(std::span<const std::uint8_t> from) : SecureBytes(from.size()) {
    if (!from.empty()) std::memcpy(data_, from.data(), from.size());
}

SecureBytes& SecureBytes::operator=(SecureBytes&& o) noexcept {
    if (this != &o) {
        secure_wipe(data_, size_);
        std::free(data_);
        data_ = o.data_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

SecureBytes::~SecureBytes() {
    secure_wipe(data_, size_);
    std::free(data_);
}

}  // namespace zv
