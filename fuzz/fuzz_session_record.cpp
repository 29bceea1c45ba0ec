// Session records from outside: never crash, never leak; a record reads only
// when writing it back gives the same bytes, and one that does not read is
// refused by both ratchet calls.
#include <cstdint>

#include "core/zv-messenger-e2e/session_record.h"
#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zvfuzz;
    const World& w = World::get();
    const bool responder = size > 0 && (data[0] & 4) != 0;
    const Bytes record = mutate(responder ? w.bob_record : w.alice_record, data, size);

    const auto read = zv::e2e::session_read(record);
    if (read) {
        const zv::SecureBytes back = zv::e2e::session_write(*read.state);
        check(back.size() == record.size() &&
              std::memcmp(back.data(), record.data(), record.size()) == 0);
    }

    const std::uint8_t* state = record.empty() ? data : record.data();
    const Bytes plain = {1, 2, 3}, ratchet_seed = seed(64, 9);
    std::uint8_t *s = nullptr, *m = nullptr;
    std::size_t sl = 0, ml = 0;
    int rc = zv_e2e_encrypt(state, record.size(), plain.data(), plain.size(), ratchet_seed.data(),
                            &s, &sl, &m, &ml);
    if (rc == ZV_OK) {
        check(static_cast<bool>(read));
        zv_e2e_free(s, sl);
        zv_e2e_free(m, ml);
    } else {
        check(rc == ZV_ERR_OPEN && s == nullptr && m == nullptr);
    }
    const Bytes& message = responder ? w.to_bob : w.to_alice;
    s = m = nullptr;
    sl = ml = 0;
    rc = zv_e2e_decrypt(state, record.size(), message.data(), message.size(), &s, &sl, &m, &ml);
    if (rc == ZV_OK) {
        check(static_cast<bool>(read));
        zv_e2e_free(s, sl);
        zv_e2e_free(m, ml);
    } else {
        check((rc == ZV_ERR_OPEN || rc == ZV_ERR_REPLAY) && s == nullptr && m == nullptr);
    }
    return 0;
}
