/*
 * The coin ledger's rule book: a pure function that applies one ledger record
 * to one account's state and either returns the next state or names the rule
 * that refuses the record. The core stores nothing; state goes in and comes
 * out through caller buffers on every call. All four functions keep no state,
 * take no locks and may be called from any thread.
 *
 * Account state (ZV_COIN_STATE_LEN bytes, little-endian, no padding):
 *   0 head (32: SHA-256 of the last record applied), 32 steps (u64), 40 born
 *   (u64), 48 mint_until (u64), 56 balance (u128), 72 genesis_pot (u128),
 *   88 last_seen (u64), 96 genesis_closed (1 byte: 0 or 1), 97 minted (u128).
 * A new account is made by the caller: steps 0, genesis_closed 0, a head of
 * its choosing that the first record names as prev.
 *
 * Records begin with "ZVTX" and a version byte: version 3 is exactly
 * ZV_COIN_RECORD_V3_LEN bytes (op 1 send, 2 claim, 3 mint, 4 reclaim,
 * 5 genesis), version 2 exactly ZV_COIN_RECORD_V2_LEN bytes (a spend).
 * A record's identifier is the SHA-256 of all its bytes; its owner is the
 * SHA-256 of its 1952-byte ML-DSA-65 public key.
 *
 * What the step does NOT do, on purpose, and the caller must:
 *  - Signatures are not checked: the trailing 3309 bytes are not looked at.
 *    Verify each record's signature (zv_verify_mldsa) before stepping it.
 *  - Finding the send a claim or reclaim refers to, and deciding whether it
 *    is settled, lie with the caller (the send summary and `settled`).
 *  - A version-2 spend on a state whose genesis is not closed yet is applied
 *    (head, steps, born, last_seen advance) but moves no amount, leaves the
 *    genesis open and reports no pot part.
 *
 * Amounts: every state this function makes keeps its 128-bit amounts far
 * from overflow; a caller-made state so close to 2^128 that a rule would
 * overflow is outside the domain and ends the process.
 *
 * Results: 0 applied; 1 to 15 refused (zv_coin_refusal gives the text);
 * ZV_ERR_ARG; ZV_ERR_MALFORMED for a malformed state or record. Refusals and
 * failures write nothing.
 */
#ifndef ZAVRONA_COIN_H
#define ZAVRONA_COIN_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_COIN_STATE_LEN 113
#define ZV_COIN_SEND_SUMMARY_LEN 88
#define ZV_COIN_RECORD_V3_LEN 5443
#define ZV_COIN_RECORD_V2_LEN 5362
#define ZV_COIN_FOLD_LEN 6

/* Refusal codes of zv_coin_step. */
enum {
    ZV_COIN_NOT_ON_HEAD = 1,
    ZV_COIN_OVERSPEND = 2,
    ZV_COIN_SPLIT = 3,
    ZV_COIN_GENESIS = 4,
    ZV_COIN_GENESIS_LATE = 5,
    ZV_COIN_GENESIS_AMOUNT = 6,
    ZV_COIN_GENESIS_PAST = 7,
    ZV_COIN_NO_BIRTH = 8,
    ZV_COIN_INTERVAL = 9,
    ZV_COIN_ALLOWANCE = 10,
    ZV_COIN_NO_SEND = 11,
    ZV_COIN_AMOUNT = 12,
    ZV_COIN_NOT_YOURS = 13,
    ZV_COIN_EARLY = 14,
    ZV_COIN_SETTLED = 15
};

ZV_BEGIN_DECLS

/*
 * Applies record (record_len bytes) to state_in at time now (Unix seconds).
 * send is the 88-byte summary of the send a claim or reclaim refers to
 * (sender 32, amount u64, sent_at u64, to 32, split u64), or NULL; settled
 * is 1 when that send has already been settled. On 0, state_out (113 bytes,
 * may be state_in itself), *pot_drawn and *pot_drawn_set are written:
 * *pot_drawn_set is 1 only after a version-2 spend that moved coins, with the
 * part taken from the genesis pot in *pot_drawn (0 otherwise).
 */
ZV_EXPORT int32_t zv_coin_step(const uint8_t state_in[ZV_COIN_STATE_LEN], const uint8_t* record,
                               size_t record_len, uint64_t now,
                               const uint8_t send[ZV_COIN_SEND_SUMMARY_LEN], int32_t settled,
                               uint8_t state_out[ZV_COIN_STATE_LEN], uint64_t* pot_drawn,
                               uint8_t* pot_drawn_set) ZV_NOEXCEPT;

/*
 * Writes state_in with the age accrual applied at max(now, last_seen) into
 * state_out (may be state_in); nothing else changes, last_seen included.
 * Returns 0, ZV_ERR_ARG or ZV_ERR_MALFORMED.
 */
ZV_EXPORT int32_t zv_coin_at_now(const uint8_t state_in[ZV_COIN_STATE_LEN], uint64_t now,
                                 uint8_t state_out[ZV_COIN_STATE_LEN]) ZV_NOEXCEPT;

/*
 * Writes the text of refusal code 1..15 into dst without a NUL and returns
 * its length. The code is judged first: 0 or above 15 answers
 * ZV_ERR_MALFORMED whatever dst is; then ZV_ERR_ARG for a NULL dst and
 * ZV_ERR_BUFFER when dst_len is below the text's length (at most 15).
 */
ZV_EXPORT int32_t zv_coin_refusal(uint32_t code, uint8_t* dst, size_t dst_len) ZV_NOEXCEPT;

/* Writes the rules' name "fold-6" (no NUL) and returns 6; ZV_ERR_ARG, ZV_ERR_BUFFER. */
ZV_EXPORT int32_t zv_coin_fold(uint8_t* dst, size_t dst_len) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
