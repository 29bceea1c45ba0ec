#pragma once

// Fixed parties and a valid session for the session fuzzers, and a mutator
// that lets short fuzz inputs reach deep into long valid messages.

#include <zavrona/e2e.h>
#include <zavrona/pq.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/zv-messenger-e2e/account_id.h"
#include "core/zv-messenger-e2e/handshake.h"

namespace zvfuzz {

using Bytes = std::vector<std::uint8_t>;

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline Bytes seed(std::size_t n, std::uint8_t tag) {
    Bytes s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint8_t>(tag * 29 + i);
    return s;
}

inline Bytes take(std::uint8_t* p, std::size_t n) {
    Bytes b(p, p + n);
    zv_e2e_free(p, n);
    return b;
}

struct Kem {
    Bytes pub = Bytes(ZV_E2E_KEM_PUBLIC_LEN), priv = Bytes(ZV_E2E_KEM_PRIVATE_LEN);
    explicit Kem(std::uint8_t tag) {
        const Bytes s = seed(64, tag);
        check(zv_mlkem_keypair_from_seed(s.data(), pub.data(), priv.data()) == 0);
    }
};

struct Identity {
    Bytes seed_bytes, pub = Bytes(ZV_E2E_IDENTITY_PUBLIC_LEN), account;
    explicit Identity(std::uint8_t tag) : seed_bytes(seed(32, tag)) {
        Bytes priv(4032);
        check(zv_mldsa_keypair_from_seed(seed_bytes.data(), pub.data(), priv.data()) == 0);
        const auto id = zv::e2e::account_id(zv::e2e::IdentityPublic(pub.data(), pub.size()));
        account.assign(id.begin(), id.end());
    }
};

// The responder's keys, both handshake messages, both opened records and
// one ratchet message each way.
struct World {
    Identity alice{1}, bob{2};
    Kem identity_kem{3}, signed_prekey{4}, one_time{5};
    Bytes handshake[2];  // without, with a one-time prekey
    Bytes alice_record, bob_record;
    Bytes to_bob;    // the initiator's first message: no KEM ciphertext
    Bytes to_alice;  // the responder's first message: a KEM step

    static const World& get() {
        static const World* w = new World();
        return *w;
    }

    int process(const Bytes& message, int has_one_time, std::uint64_t now, std::uint64_t skew,
                Bytes* record) const {
        std::uint8_t* s = nullptr;
        std::size_t sl = 0;
        static const std::uint8_t none = 0;  // an empty message still comes with a pointer
        const int rc = zv_e2e_process_handshake(
            message.empty() ? &none : message.data(), message.size(), bob_account().data(),
            identity_kem.pub.data(), identity_kem.priv.data(), signed_prekey.pub.data(),
            signed_prekey.priv.data(), has_one_time, one_time.pub.data(), one_time.priv.data(), now,
            skew, &s, &sl);
        if (rc == ZV_OK) {
            if (record)
                *record = take(s, sl);
            else
                zv_e2e_free(s, sl);
        } else {
            check(s == nullptr && sl == 0);
        }
        return rc;
    }

    const Bytes& bob_account() const { return bob.account; }

  private:
    World() {
        for (int ot = 0; ot < 2; ++ot) {
            const Bytes eph = seed(64, static_cast<std::uint8_t>(10 + ot));
            std::uint8_t *m = nullptr, *s = nullptr;
            std::size_t ml = 0, sl = 0;
            check(zv_e2e_build_handshake(alice.pub.data(), alice.seed_bytes.data(), bob.pub.data(),
                                         identity_kem.pub.data(), signed_prekey.pub.data(), 7, ot,
                                         8, one_time.pub.data(), eph.data(), 1000, &m, &ml, &s,
                                         &sl) == ZV_OK);
            handshake[ot] = take(m, ml);
            if (ot == 0)
                alice_record = take(s, sl);
            else
                zv_e2e_free(s, sl);
        }
        check(process(handshake[0], 0, 1000, 0, &bob_record) == ZV_OK);
        to_bob = encrypt(alice_record, 1);
        to_alice = encrypt(bob_record, 2);
    }

    static Bytes encrypt(const Bytes& record, std::uint8_t tag) {
        const Bytes plain = seed(40, tag), rs = seed(64, static_cast<std::uint8_t>(20 + tag));
        std::uint8_t *s = nullptr, *m = nullptr;
        std::size_t sl = 0, ml = 0;
        check(zv_e2e_encrypt(record.data(), record.size(), plain.data(), plain.size(), rs.data(),
                             &s, &sl, &m, &ml) == ZV_OK);
        zv_e2e_free(s, sl);
        return take(m, ml);
    }
};

// Applies a fuzz input to a reference, so that short inputs reach deep into
// long valid bytes. Mode 0 takes the input itself; the others XOR a byte at
// each chosen offset, then (mode 2) cut at the first offset or (mode 3)
// append the input.
inline Bytes mutate(const Bytes& reference, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return reference;
    const std::uint8_t mode = data[0] % 4;
    const std::uint8_t* in = data + 1;
    const std::size_t n = size - 1;
    if (mode == 0) return Bytes(in, in + n);
    Bytes out = reference;
    std::size_t first = out.size();
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const std::size_t at =
            (in[i] | in[i + 1] << 8 | std::size_t{in[i + 2]} << 16) % reference.size();
        if (i == 0) first = at;
        out[at] ^= in[i + 3];
    }
    if (mode == 2) out.resize(first);
    if (mode == 3) out.insert(out.end(), in, in + n);
    return out;
}

}  // namespace zvfuzz
