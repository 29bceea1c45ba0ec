#include "pbkdf2.h"

#include <openssl/evp.h>

#include <climits>

#include "fatal.h"

namespace zv {

void pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations,
                   std::span<std::uint8_t> out) noexcept {
    if (iterations == 0 || iterations > INT_MAX || password.size() > INT_MAX ||
        salt.size() > INT_MAX || out.size() > INT_MAX)
        fatal("PBKDF2 arguments outside their domain");
    static const std::uint8_t none = 0;
    // The library's own loop: it keeps the keyed HMAC state across iterations
    // and cleanses its blocks.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &none : password.data()),
                          static_cast<int>(password.size()), salt.empty() ? &none : salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        fatal("PBKDF2 failed");
}

}  // namespace zv
