// Any bytes as a typed mnemonic: never crashes, answers only the parse codes,
// and writes entropy only on success.
#include <zavrona/mnemonic.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/common/utf8.h"
#include "core/zv-mnemonic/mnemonic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data),
                           size);  // the export stops at the first NUL
    uint8_t out[ZV_MNEMONIC_ENTROPY_LEN];
    std::memset(out, 0xA5, sizeof out);
    const int32_t rc = zv_mnemonic_to_entropy(text.c_str(), out);
    if (rc != ZV_OK && rc != ZV_ERR_UTF8 && rc != ZV_ERR_MNEMONIC_WORDS &&
        rc != ZV_ERR_MNEMONIC_WORD && rc != ZV_ERR_MNEMONIC_CHECKSUM)
        std::abort();
    if (rc != ZV_OK)
        for (uint8_t b : out)
            if (b != 0xA5) std::abort();
    // The parser itself over every byte, NULs included.
    const std::string_view all(text);
    if (zv::valid_utf8(all)) {
        uint8_t entropy[zv::mnemonic::kEntropyLen];
        const auto failure = zv::mnemonic::parse(all, entropy);
        if (failure && failure->kind == zv::mnemonic::ParseError::WordCount &&
            failure->detail == 24)
            std::abort();
        if (failure && failure->kind == zv::mnemonic::ParseError::UnknownWord &&
            failure->detail >= 24)
            std::abort();
    }
    return 0;
}
