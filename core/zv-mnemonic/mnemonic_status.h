#pragma once

#include <zavrona/status.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/common/utf8.h"
#include "mnemonic.h"

namespace zv::mnemonic {

inline std::int32_t status_of(const ParseFailure& f) noexcept {
    switch (f.kind) {
        case ParseError::WordCount:
            return ZV_ERR_MNEMONIC_WORDS;
        case ParseError::UnknownWord:
            return ZV_ERR_MNEMONIC_WORD;
        case ParseError::Checksum:
            return ZV_ERR_MNEMONIC_CHECKSUM;
    }
    return ZV_ERR_MNEMONIC_WORD;
}

// The master seed of a caller's NUL-terminated text, as a core status.
inline std::int32_t master_seed_status(const char* text,
                                       std::span<std::uint8_t, kMasterSeedLen> seed) noexcept {
    const std::string_view t(text, std::strlen(text));
    if (!valid_utf8(t)) return ZV_ERR_UTF8;
    if (auto failure = master_seed(t, seed)) return status_of(*failure);
    return ZV_OK;
}

}  // namespace zv::mnemonic
