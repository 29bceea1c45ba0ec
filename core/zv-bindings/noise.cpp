// Exports of the post-quantum handshake.
#include "core/zv-overlay/noise.h"

#include <zavrona/noise.h>

#include <cstring>

#include "guard.h"
#include "views.h"

namespace noise = zv::overlay::noise;

static_assert(ZV_NOISE_MSG1_LEN == noise::kMsg1Len);
static_assert(ZV_NOISE_MSG2_LEN == noise::kMsg2Len);
static_assert(ZV_NOISE_MSG3_LEN == noise::kMsg3Len);
static_assert(ZV_NOISE_KEM_PUBLIC_LEN == zv::kMlkemPublicKeyLen);
static_assert(ZV_NOISE_KEM_SECRET_LEN == zv::kMlkemSecretKeyLen);
static_assert(ZV_NOISE_SIGNING_KEY_LEN == zv::kMldsaPublicKeyLen);

struct NoiseInitiatorState1 {
    std::unique_ptr<noise::InitiatorState1> s;
};
struct NoiseInitiatorState2 {
    std::unique_ptr<noise::InitiatorState2> s;
};
struct NoiseResponderState {
    std::unique_ptr<noise::ResponderState> s;
};

namespace {

int32_t code(noise::Status s) noexcept {
    switch (s) {
        case noise::Status::Ok:
            return ZV_OK;
        case noise::Status::LocalCrypto:
            return ZV_ERR_KEYGEN;
        case noise::Status::PeerData:
            return ZV_ERR_VERIFY;
    }
    return ZV_ERR_KEYGEN;
}

using zv::bindings::in;

// Takes the caller's state: from here on it belongs to the call.
template <typename Handle>
auto take(Handle** state) noexcept {
    Handle* h = *state;
    *state = nullptr;
    auto inner = std::move(h->s);
    delete h;
    return inner;
}

void write_keys(noise::Keys& k, uint8_t* i2r, uint8_t* r2i, uint8_t* h) noexcept {
    std::memcpy(i2r, k.i2r.data(), ZV_NOISE_KEY_LEN);
    std::memcpy(r2i, k.r2i.data(), ZV_NOISE_KEY_LEN);
    std::memcpy(h, k.h.data(), ZV_NOISE_KEY_LEN);
}

}  // namespace

extern "C" {

int32_t zv_noise_initiator_msg1(const uint8_t* responder_static_public, const uint8_t* signing_seed,
                                uint8_t* msg1_out, NoiseInitiatorState1** state_out) noexcept {
    if (!responder_static_public || !signing_seed || !msg1_out || !state_out) return ZV_ERR_ARG;
    // A failed allocation is a local step that failed.
    return zv::bindings::guarded<int32_t>(ZV_ERR_KEYGEN, [&]() -> int32_t {
        std::unique_ptr<noise::InitiatorState1> s;
        std::array<std::uint8_t, noise::kMsg1Len> msg;
        const auto st = noise::initiator_msg1(in<zv::kMlkemPublicKeyLen>(responder_static_public),
                                              in<zv::kMldsaSeedLen>(signing_seed), msg, s);
        if (st != noise::Status::Ok) return code(st);
        std::memcpy(msg1_out, msg.data(), msg.size());
        *state_out = new NoiseInitiatorState1{std::move(s)};
        return ZV_OK;
    });
}

int32_t zv_noise_responder_msg1(const uint8_t* static_secret, const uint8_t* signing_seed,
                                const uint8_t* msg1, uint8_t* msg2_out,
                                NoiseResponderState** state_out) noexcept {
    if (!static_secret || !signing_seed || !msg1 || !msg2_out || !state_out) return ZV_ERR_ARG;
    return zv::bindings::guarded<int32_t>(ZV_ERR_KEYGEN, [&]() -> int32_t {
        std::unique_ptr<noise::ResponderState> s;
        std::array<std::uint8_t, noise::kMsg2Len> msg;
        const auto st = noise::responder_msg1(in<zv::kMlkemSecretKeyLen>(static_secret),
                                              in<zv::kMldsaSeedLen>(signing_seed),
                                              in<noise::kMsg1Len>(msg1), msg, s);
        if (st != noise::Status::Ok) return code(st);
        std::memcpy(msg2_out, msg.data(), msg.size());
        *state_out = new NoiseResponderState{std::move(s)};
        return ZV_OK;
    });
}

int32_t zv_noise_initiator_msg2(NoiseInitiatorState1** state, const uint8_t* msg2,
                                NoiseInitiatorState2** state_out) noexcept {
    if (!state || !*state || !msg2 || !state_out) return ZV_ERR_ARG;
    return zv::bindings::guarded<int32_t>(ZV_ERR_KEYGEN, [&]() -> int32_t {
        std::unique_ptr<noise::InitiatorState2> s2;
        const auto st = noise::initiator_msg2(take(state), in<noise::kMsg2Len>(msg2), s2);
        if (st != noise::Status::Ok) return code(st);
        *state_out = new NoiseInitiatorState2{std::move(s2)};
        return ZV_OK;
    });
}

int32_t zv_noise_initiator_msg3(NoiseInitiatorState2** state, uint8_t* msg3_out, uint8_t* k_i2r,
                                uint8_t* k_r2i, uint8_t* h) noexcept {
    if (!state || !*state || !msg3_out || !k_i2r || !k_r2i || !h) return ZV_ERR_ARG;
    return zv::bindings::guarded<int32_t>(ZV_ERR_KEYGEN, [&]() -> int32_t {
        noise::Keys keys;
        std::array<std::uint8_t, noise::kMsg3Len> msg;
        const auto st = noise::initiator_msg3(take(state), msg, keys);
        if (st != noise::Status::Ok) return code(st);
        std::memcpy(msg3_out, msg.data(), msg.size());
        write_keys(keys, k_i2r, k_r2i, h);
        return ZV_OK;
    });
}

int32_t zv_noise_responder_msg3(NoiseResponderState** state, const uint8_t* msg3, uint8_t* k_i2r,
                                uint8_t* k_r2i, uint8_t* h) noexcept {
    if (!state || !*state || !msg3 || !k_i2r || !k_r2i || !h) return ZV_ERR_ARG;
    return zv::bindings::guarded<int32_t>(ZV_ERR_KEYGEN, [&]() -> int32_t {
        noise::Keys keys;
        const auto st = noise::responder_msg3(take(state), in<noise::kMsg3Len>(msg3), keys);
        if (st != noise::Status::Ok) return code(st);
        write_keys(keys, k_i2r, k_r2i, h);
        return ZV_OK;
    });
}

void zv_noise_state_free_initiator1(NoiseInitiatorState1* state) noexcept {
    delete state;
}
void zv_noise_state_free_initiator2(NoiseInitiatorState2* state) noexcept {
    delete state;
}
void zv_noise_state_free_responder(NoiseResponderState* state) noexcept {
    delete state;
}

}  // extern "C"
