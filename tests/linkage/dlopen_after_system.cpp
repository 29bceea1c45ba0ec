// A process that already holds the system's libcrypto loads our shared core.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

using seal_fn = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, size_t, uint8_t**, size_t*);
using open_fn = int32_t (*)(const uint8_t*, const uint8_t*, size_t, uint8_t**, size_t*);
using free_fn = void (*)(uint8_t*, size_t);

int main() {
    void* sys = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_GLOBAL);
    if (sys == nullptr) {
        std::fprintf(stderr, "no system libcrypto: %s\n", dlerror());
        return 1;
    }
    auto version = reinterpret_cast<const char* (*)(int)>(dlsym(sys, "OpenSSL_version"));
    if (version != nullptr) std::printf("system OpenSSL: %s\n", version(0));
    void* core = dlopen(ZV_CORE_SO, RTLD_NOW | RTLD_LOCAL);
    if (core == nullptr) {
        std::fprintf(stderr, "cannot load the core: %s\n", dlerror());
        return 1;
    }
    auto seal = reinterpret_cast<seal_fn>(dlsym(core, "zv_e2e_seal_blob"));
    auto open = reinterpret_cast<open_fn>(dlsym(core, "zv_e2e_open_blob"));
    auto release = reinterpret_cast<free_fn>(dlsym(core, "zv_e2e_free"));
    if (!seal || !open || !release) return 1;
    std::vector<uint8_t> key(32, 1), nonce(12, 2), data(1000, 3);
    uint8_t *blob = nullptr, *plain = nullptr;
    size_t blob_len = 0, plain_len = 0;
    const bool ok = seal(key.data(), nonce.data(), data.data(), data.size(), &blob, &blob_len) == 0 &&
                    open(key.data(), blob, blob_len, &plain, &plain_len) == 0 && plain_len == data.size() &&
                    std::memcmp(plain, data.data(), plain_len) == 0;
    release(plain, plain_len);
    release(blob, blob_len);
    std::printf("%s\n", ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
