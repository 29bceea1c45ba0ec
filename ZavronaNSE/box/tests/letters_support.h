#pragma once

#include <string>
#include <vector>

#include "platform/text/text.h"
#include "shared/letters/letter_keys.h"
#include "shared/letters/wake_payload.h"

namespace zv::nse::test {

inline letters::Bytes secretBytes(std::string_view s) {
    return letters::Bytes(s.begin(), s.end());
}

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// A sealed envelope as a sender makes it at the given minute.
inline letters::Bytes sealAtMinute(letters::ByteView secret, std::int64_t minute,
                                   letters::ByteView payload) {
    letters::RatchetMemo memo;
    const auto key = letters::pipeKey(memo.dayKey(secret, floorDiv(minute, 1440)), minute);
    return *letters::sealWithFreshNonce(key.span(), payload);
}

// A wake payload of the given fields, padded to 2048 bytes.
inline letters::Bytes payloadOf(std::initializer_list<std::string_view> fields) {
    return *letters::padTo2048(letters::wakeBody(fields));
}

inline std::string b64(letters::ByteView b) {
    return text::base64_encode(b);
}

}  // namespace zv::nse::test
