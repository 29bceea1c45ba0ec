// Handshake messages from outside: a message 2 or 3 that was not made by the
// honest peer never checks, never crashes, and always consumes the state; a
// message 1 of any content gets a state or a failure code, never a crash.
#include <zavrona/noise.h>

#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zvfuzz;
    static const Kem responder_kem(9);
    static const Bytes initiator_seed = seed(32, 1), responder_seed = seed(32, 2);
    // One honest exchange, made once: the messages the fuzzer mutates.
    static Bytes m1(ZV_NOISE_MSG1_LEN), m2(ZV_NOISE_MSG2_LEN), m3(ZV_NOISE_MSG3_LEN);
    static const bool ready = [] {
        NoiseInitiatorState1* i1 = nullptr;
        NoiseInitiatorState2* i2 = nullptr;
        NoiseResponderState* rs = nullptr;
        uint8_t k[3][32];
        check(zv_noise_initiator_msg1(responder_kem.pub.data(), initiator_seed.data(), m1.data(),
                                      &i1) == 0);
        check(zv_noise_responder_msg1(responder_kem.priv.data(), responder_seed.data(), m1.data(),
                                      m2.data(), &rs) == 0);
        check(zv_noise_initiator_msg2(&i1, m2.data(), &i2) == 0);
        check(zv_noise_initiator_msg3(&i2, m3.data(), k[0], k[1], k[2]) == 0);
        zv_noise_state_free_responder(rs);
        return true;
    }();
    check(ready);
    if (size == 0) return 0;
    uint8_t k[3][32];
    if (data[0] % 3 == 2) {
        // A message 1 from anyone: a key that does not load fails encapsulation
        // (a local step), a foreign ciphertext decapsulates to some secret.
        const Bytes forged = mutate(m1, data + 1, size - 1);
        if (forged.size() != ZV_NOISE_MSG1_LEN) return 0;
        Bytes msg2(ZV_NOISE_MSG2_LEN);
        NoiseResponderState* rs = nullptr;
        const int32_t r = zv_noise_responder_msg1(responder_kem.priv.data(), responder_seed.data(),
                                                  forged.data(), msg2.data(), &rs);
        check((r == 0) == (rs != nullptr) && (r == 0 || r == ZV_ERR_KEYGEN || r == ZV_ERR_VERIFY));
        zv_noise_state_free_responder(rs);
    } else if (data[0] % 3 == 1) {
        // A forged message 2 against a fresh initiator.
        const Bytes forged = mutate(m2, data + 1, size - 1);
        if (forged.size() != ZV_NOISE_MSG2_LEN || forged == m2) return 0;
        Bytes msg1(ZV_NOISE_MSG1_LEN);
        NoiseInitiatorState1* i1 = nullptr;
        NoiseInitiatorState2* i2 = nullptr;
        check(zv_noise_initiator_msg1(responder_kem.pub.data(), initiator_seed.data(), msg1.data(),
                                      &i1) == 0);
        check(zv_noise_initiator_msg2(&i1, forged.data(), &i2) == ZV_ERR_VERIFY && i1 == nullptr &&
              i2 == nullptr);
    } else {
        // A forged message 3 against the responder of the honest message 1.
        const Bytes forged = mutate(m3, data + 1, size - 1);
        if (forged.size() != ZV_NOISE_MSG3_LEN || forged == m3) return 0;
        Bytes msg2(ZV_NOISE_MSG2_LEN);
        NoiseResponderState* rs = nullptr;
        check(zv_noise_responder_msg1(responder_kem.priv.data(), responder_seed.data(), m1.data(),
                                      msg2.data(), &rs) == 0);
        check(zv_noise_responder_msg3(&rs, forged.data(), k[0], k[1], k[2]) == ZV_ERR_VERIFY &&
              rs == nullptr);
    }
    return 0;
}
