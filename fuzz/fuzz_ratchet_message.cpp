// Ratchet messages from outside: never crash, never leak, and never answer 0
// for bytes other than the message that was sent.
#include <cstdint>

#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zvfuzz;
    const World& w = World::get();
    // Either the current chain's message to the responder, or a KEM step to the initiator.
    const bool kem = size > 0 && (data[0] & 4) != 0;
    const Bytes& reference = kem ? w.to_alice : w.to_bob;
    const Bytes& record = kem ? w.alice_record : w.bob_record;
    const Bytes message = mutate(reference, data, size);
    std::uint8_t *s = nullptr, *p = nullptr;
    std::size_t sl = 0, pl = 0;
    const int rc = zv_e2e_decrypt(record.data(), record.size(),
                                  message.empty() ? record.data() : message.data(), message.size(),
                                  &s, &sl, &p, &pl);
    if (rc == ZV_OK) {
        check(message == reference);
        zv_e2e_free(s, sl);
        zv_e2e_free(p, pl);
    } else {
        check(rc == ZV_ERR_OPEN || rc == ZV_ERR_REPLAY);
        check(s == nullptr && sl == 0 && p == nullptr && pl == 0);
    }
    return 0;
}
