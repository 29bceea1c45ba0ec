// An opened letter from a peer: the field split and the author check must
// take any bytes.
#include <cstddef>
#include <cstdint>

#include "shared/letters/letter_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zv::letters::ByteView payload(data, size);
    const auto fields = zv::letters::splitAtNul(payload);
    static const uint8_t kKey[32] = {7};
    (void)zv::letters::checkLetterAuthor(fields[7], zv::letters::ByteView(kKey),
                                         payload.first(size / 2), fields[0], fields[1]);
    (void)zv::letters::openBlob(std::span<const uint8_t, 32>(kKey, 32), payload);
    return 0;
}
