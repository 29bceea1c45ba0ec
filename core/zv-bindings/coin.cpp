// Exports of the coin ledger.
#include "core/zv-coin/coin.h"

#include <zavrona/coin.h>

#include <cstring>

#include "core/zv-coin/coin_constants.h"

static_assert(ZV_COIN_STATE_LEN == zv::coin::kStateLen);
static_assert(ZV_COIN_SEND_SUMMARY_LEN == zv::coin::kSendSummaryLen);
static_assert(ZV_COIN_RECORD_V3_LEN == zv::coin::kRecordV3Len);
static_assert(ZV_COIN_RECORD_V2_LEN == zv::coin::kRecordV2Len);

namespace {

using StateIn = std::span<const uint8_t, zv::coin::kStateLen>;
using StateOut = std::span<uint8_t, zv::coin::kStateLen>;

int32_t write_text(std::string_view text, uint8_t* dst, size_t dst_len) noexcept {
    if (dst == nullptr) return ZV_ERR_ARG;
    if (dst_len < text.size()) return ZV_ERR_BUFFER;
    std::memcpy(dst, text.data(), text.size());
    return static_cast<int32_t>(text.size());
}

}  // namespace

extern "C" {

int32_t zv_coin_step(const uint8_t* state_in, const uint8_t* record, size_t record_len,
                     uint64_t now, const uint8_t* send, int32_t settled, uint8_t* state_out,
                     uint64_t* pot_drawn, uint8_t* pot_drawn_set) noexcept {
    if (state_in == nullptr || record == nullptr || state_out == nullptr || pot_drawn == nullptr ||
        pot_drawn_set == nullptr)
        return ZV_ERR_ARG;
    const std::optional<zv::coin::State> in =
        zv::coin::parse_state(StateIn(state_in, zv::coin::kStateLen));
    if (!in) return ZV_ERR_MALFORMED;
    std::optional<zv::coin::SendSummary> summary;
    if (send != nullptr)
        summary = zv::coin::parse_send_summary(
            std::span<const uint8_t, zv::coin::kSendSummaryLen>(send, ZV_COIN_SEND_SUMMARY_LEN));
    const zv::coin::StepOutcome out = zv::coin::step(*in, zv::ByteView(record, record_len), now,
                                                     summary ? &*summary : nullptr, settled == 1);
    if (out.code != zv::coin::kApplied) return out.code;
    zv::coin::write_state(out.state, StateOut(state_out, zv::coin::kStateLen));
    *pot_drawn = out.pot_drawn;
    *pot_drawn_set = out.pot_drawn_set ? 1 : 0;
    return ZV_OK;
}

int32_t zv_coin_at_now(const uint8_t* state_in, uint64_t now, uint8_t* state_out) noexcept {
    if (state_in == nullptr || state_out == nullptr) return ZV_ERR_ARG;
    const std::optional<zv::coin::State> in =
        zv::coin::parse_state(StateIn(state_in, zv::coin::kStateLen));
    if (!in) return ZV_ERR_MALFORMED;
    zv::coin::write_state(zv::coin::at_now(*in, now), StateOut(state_out, zv::coin::kStateLen));
    return ZV_OK;
}

int32_t zv_coin_refusal(uint32_t code, uint8_t* dst, size_t dst_len) noexcept {
    const std::string_view text = zv::coin::refusal_text(code);
    if (text.empty()) return ZV_ERR_MALFORMED;  // the code is judged before the buffer
    return write_text(text, dst, dst_len);
}

int32_t zv_coin_fold(uint8_t* dst, size_t dst_len) noexcept {
    return write_text(zv::coin::kCoinFold, dst, dst_len);
}

}  // extern "C"
