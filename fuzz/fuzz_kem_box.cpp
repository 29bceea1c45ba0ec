// KEM boxes from outside: never crash, never leak; only the box that was
// sealed opens, and sealing the input opens back to it.
#include <cstdint>

#include "core/zv-messenger-e2e/kem_box.h"
#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zvfuzz;
    static const Kem key(6);
    static const Bytes plain = seed(100, 7);
    static const Bytes reference = [] {
        auto sealed =
            zv::kem_box_seal(std::span<const std::uint8_t, 1184>(key.pub.data(), 1184), plain);
        check(static_cast<bool>(sealed));
        return *sealed.box;
    }();
    const std::span<const std::uint8_t, 2400> priv(key.priv.data(), 2400);

    const Bytes box = mutate(reference, data, size);
    const auto opened = zv::kem_box_open(priv, box);
    if (opened) {
        check(box == reference && opened.plaintext->size() == plain.size() &&
              std::memcmp(opened.plaintext->data(), plain.data(), plain.size()) == 0);
    } else {
        check(!opened.failure.from_kem());  // a well-formed key never fails to decapsulate
    }

    const auto sealed = zv::kem_box_seal(std::span<const std::uint8_t, 1184>(key.pub.data(), 1184),
                                         zv::ByteView(data, size));
    check(sealed && sealed.box->size() == size + 1104);
    const auto back = zv::kem_box_open(priv, *sealed.box);
    check(back && back.plaintext->size() == size &&
          (size == 0 || std::memcmp(back.plaintext->data(), data, size) == 0));
    return 0;
}
