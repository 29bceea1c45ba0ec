// libcurl (on the system's OpenSSL) and the core (on its own) in one process.
#include <curl/curl.h>
#include <dlfcn.h>
#include <zavrona/e2e.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool seal_and_open_once() {
    std::vector<uint8_t> key(32, 3), nonce(12, 4), data(5000, 5);
    uint8_t* blob = nullptr;
    size_t blob_len = 0;
    if (zv_e2e_seal_blob(key.data(), nonce.data(), data.data(), data.size(), &blob, &blob_len) !=
        ZV_OK)
        return false;
    uint8_t* plain = nullptr;
    size_t plain_len = 0;
    const bool ok = zv_e2e_open_blob(key.data(), blob, blob_len, &plain, &plain_len) == ZV_OK &&
                    plain_len == data.size() && std::memcmp(plain, data.data(), plain_len) == 0;
    zv_e2e_free(plain, plain_len);
    zv_e2e_free(blob, blob_len);
    return ok;
}

size_t collect(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::atomic<bool> stop{false}, seal_failed{false};
    std::thread sealer([&] {
        while (!stop)
            if (!seal_and_open_once()) seal_failed = true;
    });

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, argv[1]);
    curl_easy_setopt(c, CURLOPT_CAINFO, argv[2]);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    stop = true;
    sealer.join();

    int failures = 0;
    if (rc != CURLE_OK || status != 200 || body != "hello from loopback") {
        std::fprintf(stderr, "https request failed: %s, status %ld\n", curl_easy_strerror(rc),
                     status);
        ++failures;
    }
    if (seal_failed || !seal_and_open_once()) {
        std::fprintf(stderr, "sealing failed beside libcurl\n");
        ++failures;
    }
    // The OpenSSL that libcurl reached must be the system's shared one, not ours.
    Dl_info info{};
    void* sym = dlsym(RTLD_DEFAULT, "EVP_CIPHER_fetch");
    if (sym == nullptr || dladdr(sym, &info) == 0 || info.dli_fname == nullptr ||
        std::strstr(info.dli_fname, "libcrypto.so") == nullptr) {
        std::fprintf(stderr, "OpenSSL symbols resolve into %s\n",
                     sym && info.dli_fname ? info.dli_fname : "(none)");
        ++failures;
    }
    std::printf("%s\n", failures == 0 ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return failures == 0 ? 0 : 1;
}
