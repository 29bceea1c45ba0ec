// A process that already holds the system's libcrypto loads our shared core.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

using seal_fn = int32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, size_t, uint8_t**,
                            size_t*);
using open_fn = int32_t (*)(const uint8_t*, const uint8_t*, size_t, uint8_t**, size_t*);
using free_fn = void (*)(uint8_t*, size_t);
using self_test_fn = int32_t (*)();
using kem_keys_fn = int32_t (*)(const uint8_t*, uint8_t*, uint8_t*);
using encaps_fn = int32_t (*)(const uint8_t*, uint8_t*, uint8_t*);
using decaps_fn = int32_t (*)(const uint8_t*, const uint8_t*, uint8_t*);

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
    auto self_test = reinterpret_cast<self_test_fn>(dlsym(core, "zv_self_test"));
    auto kem_keys = reinterpret_cast<kem_keys_fn>(dlsym(core, "zv_mlkem_keypair_from_seed"));
    auto encaps = reinterpret_cast<encaps_fn>(dlsym(core, "zv_mlkem_encaps"));
    auto decaps = reinterpret_cast<decaps_fn>(dlsym(core, "zv_mlkem_decaps"));
    if (!seal || !open || !release || !self_test || !kem_keys || !encaps || !decaps) return 1;
    // The system's 3.0 has no ML-KEM: this works only if the core keeps its own OpenSSL.
    const int32_t self = self_test();
    std::vector<uint8_t> seed(64, 4), pk(1184), sk(2400), ct(1088), ss(32), back(32, 1);
    const bool kem_ok = kem_keys(seed.data(), pk.data(), sk.data()) == 0 &&
                        encaps(pk.data(), ct.data(), ss.data()) == 0 &&
                        decaps(sk.data(), ct.data(), back.data()) == 0 && ss == back;
    std::printf("self-test: %d, ML-KEM round trip: %s\n", self, kem_ok ? "ok" : "failed");
    std::vector<uint8_t> key(32, 1), nonce(12, 2), data(1000, 3);
    uint8_t *blob = nullptr, *plain = nullptr;
    size_t blob_len = 0, plain_len = 0;
    const bool ok =
        seal(key.data(), nonce.data(), data.data(), data.size(), &blob, &blob_len) == 0 &&
        open(key.data(), blob, blob_len, &plain, &plain_len) == 0 && plain_len == data.size() &&
        std::memcmp(plain, data.data(), plain_len) == 0;
    release(plain, plain_len);
    release(blob, blob_len);
    const int passed = ok + (self == 0) + kem_ok;
    std::printf("%d passed, %d failed\n", passed, 3 - passed);
    return passed == 3 ? 0 : 1;
}
