// Any state, send summary and record: the step never crashes, answers only
// its documented codes, writes nothing unless it applies the record, and is
// a pure function. Records are grown to their exact lengths on request so
// the rules behind the length checks get exercised.
#include <zavrona/coin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHead = ZV_COIN_STATE_LEN + ZV_COIN_SEND_SUMMARY_LEN + 1 + 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHead) return 0;
    uint8_t state[ZV_COIN_STATE_LEN];
    std::memcpy(state, data, sizeof state);
    // Amounts stay far below 2^128, as every reachable state does: an overflow
    // there is a broken invariant that ends the process by design.
    state[56 + 15] = state[72 + 15] = state[97 + 15] = 0;
    const uint8_t* send = data + ZV_COIN_STATE_LEN;
    const uint8_t ctrl = data[ZV_COIN_STATE_LEN + ZV_COIN_SEND_SUMMARY_LEN];
    uint64_t now = 0;
    std::memcpy(&now, data + ZV_COIN_STATE_LEN + ZV_COIN_SEND_SUMMARY_LEN + 1, 8);

    std::vector<uint8_t> record(data + kHead, data + size);
    const unsigned mode = (ctrl >> 2) & 3;
    if (mode == 1 || mode == 2) {
        const size_t len = mode == 1 ? ZV_COIN_RECORD_V3_LEN : ZV_COIN_RECORD_V2_LEN;
        record.resize(std::min(record.size(), len));
        record.resize(len, ctrl);
        if (len > 5) {
            std::memcpy(record.data(), "ZVTX", 4);
            record[4] = mode == 1 ? 3 : 2;
        }
        // Mostly build on the state's head, so the amount rules are reached.
        if (ctrl & 16) std::memcpy(record.data() + (mode == 1 ? 38 : 69), state, 32);
    }
    const uint8_t* summary = (ctrl & 1) ? send : nullptr;
    const int32_t settled = (ctrl >> 1) & 1;

    uint8_t out[ZV_COIN_STATE_LEN], again[ZV_COIN_STATE_LEN];
    std::memset(out, 0xEE, sizeof out);
    uint64_t drawn = 0xEEEE, drawn2 = 0;
    uint8_t set = 0xEE, set2 = 0;
    const uint8_t* rec = record.empty() ? state : record.data();
    const int32_t rc =
        zv_coin_step(state, rec, record.size(), now, summary, settled, out, &drawn, &set);
    if (rc != 0 && rc != ZV_ERR_MALFORMED && (rc < 1 || rc > 15)) std::abort();
    if (rc != 0) {
        if (drawn != 0xEEEE || set != 0xEE) std::abort();
        for (uint8_t b : out)
            if (b != 0xEE) std::abort();
        return 0;
    }
    if (out[96] > 1 || set > 1 || (set == 0 && drawn != 0)) std::abort();
    if (zv_coin_step(state, rec, record.size(), now, summary, settled, again, &drawn2, &set2) !=
            0 ||
        std::memcmp(out, again, sizeof out) != 0 || drawn != drawn2 || set != set2)
        std::abort();
    if (zv_coin_at_now(out, now, again) != 0) std::abort();
    return 0;
}
