#include "coin.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "coin_constants.h"
#include "core/common/fatal.h"

namespace zv::coin {
namespace {

// The rules keep every reachable amount in range; leaving it is a broken invariant.
u128 add(u128 a, u128 b) noexcept {
    if (a > ~u128{0} - b) fatal("coin amount overflow");
    return a + b;
}
u128 sub(u128 a, u128 b) noexcept {
    if (b > a) fatal("coin amount underflow");
    return a - b;
}

u128 read_u128le(ByteReader& r) noexcept {
    const std::uint64_t lo = must(r.u64le());
    const std::uint64_t hi = must(r.u64le());
    return (u128{hi} << 64) | lo;
}
void write_u128le(ByteWriter& w, u128 v) noexcept {
    w.u64le(static_cast<std::uint64_t>(v));
    w.u64le(static_cast<std::uint64_t>(v >> 64));
}

Digest take_digest(ByteReader& r) noexcept {
    Digest d;
    const ByteView v = must(r.take(32));
    std::copy(v.begin(), v.end(), d.begin());
    return d;
}

bool is_zero(const Digest& d) noexcept {
    return std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == 0; });
}

enum class Op : std::uint8_t { send = 1, claim = 2, mint = 3, reclaim = 4, genesis = 5 };

struct Record {
    std::uint8_t version = 0;
    Op op = Op::send;
    std::uint64_t amount = 0;
    Digest prev{}, data_a{}, data_b{}, data_c{};
    std::uint64_t num_a = 0, num_b = 0;
    Digest owner{};
    Digest id{};
};

bool v3_shape_holds(const Record& r) noexcept {
    switch (r.op) {
        case Op::send:
            return !is_zero(r.data_b) && is_zero(r.data_c) && r.num_b == 0 && r.amount != 0 &&
                   r.amount >= r.num_a;
        case Op::claim:
            return is_zero(r.data_a) && !is_zero(r.data_c) && r.num_b == 0 && r.amount != 0 &&
                   r.amount >= r.num_a;
        case Op::mint:
            return is_zero(r.data_a) && is_zero(r.data_b) && is_zero(r.data_c) && r.amount != 0;
        case Op::reclaim:
            return is_zero(r.data_a) && is_zero(r.data_b) && !is_zero(r.data_c) && r.num_a == 0 &&
                   r.num_b == 0 && r.amount != 0;
        case Op::genesis:
            return is_zero(r.data_a) && is_zero(r.data_b) && is_zero(r.data_c) && r.num_a == 0 &&
                   r.num_b == 0;
    }
    return false;
}

std::optional<Record> parse_record(ByteView bytes) noexcept {
    if (bytes.size() < 5 || std::memcmp(bytes.data(), kCoinMagic.data(), 4) != 0)
        return std::nullopt;
    Record r;
    ByteReader in(bytes);
    must(in.skip(4));
    r.version = must(in.u8());
    ByteView owner_key;
    if (r.version == 3) {
        if (bytes.size() != kRecordV3Len) return std::nullopt;
        const std::uint8_t op = must(in.u8());
        if (op < 1 || op > 5) return std::nullopt;
        r.op = static_cast<Op>(op);
        r.amount = must(in.u64le());
        must(in.skip(24));
        r.prev = take_digest(in);
        r.data_a = take_digest(in);
        r.data_b = take_digest(in);
        r.data_c = take_digest(in);
        r.num_a = must(in.u64le());
        r.num_b = must(in.u64le());
        owner_key = must(in.take(kOwnerKeyLen));
        if (!v3_shape_holds(r)) return std::nullopt;
    } else if (r.version == 2) {
        if (bytes.size() != kRecordV2Len) return std::nullopt;
        r.amount = must(in.u64le());
        if (r.amount == 0) return std::nullopt;
        must(in.skip(24));
        r.data_a = take_digest(in);
        r.prev = take_digest(in);
        owner_key = must(in.take(kOwnerKeyLen));
    } else {
        return std::nullopt;
    }
    r.id = sha256(bytes);
    r.owner = sha256(owner_key);
    return r;
}

void accrue(State& s, std::uint64_t t) noexcept {
    const std::uint64_t age = t > s.born ? t - s.born : 0;
    if (t >= kAgeAccrualFrom && s.steps != 0 && s.minted < age) {
        s.balance = add(s.balance, sub(age, s.minted));
        s.minted = age;
    }
}

// Claims and reclaims: the pot part of the transfer stays in the pot.
int receive(State& s, std::uint64_t amount, std::uint64_t split) noexcept {
    const u128 gross = add(s.balance, amount);
    if (gross < split) return kSplit;
    s.balance = gross - split;
    s.genesis_pot = add(s.genesis_pot, split);
    return kApplied;
}

int apply_v3(const State& before, State& s, const Record& r, std::uint64_t now,
             const SendSummary* send, bool settled) noexcept {
    switch (r.op) {
        case Op::send: {
            if (add(s.balance, s.genesis_pot) < r.amount) return kOverspend;
            const u128 from_pot = r.amount > s.balance ? r.amount - s.balance : 0;
            if (from_pot != r.num_a) return kSplit;
            s.balance = sub(s.balance, r.amount - r.num_a);
            s.genesis_pot = sub(s.genesis_pot, r.num_a);
            return kApplied;
        }
        case Op::claim: {
            if (send == nullptr) return kNoSend;
            if (send->amount != r.amount) return kAmount;
            if (send->split != r.num_a) return kSplit;
            const Digest payee = payee_digest(r.owner, r.data_b);
            const bool mine = equal_ct(payee, send->to);
            if (settled) return mine ? kSettled : kNotYours;
            if (!mine) return kNotYours;
            return receive(s, send->amount, send->split);
        }
        case Op::reclaim: {
            if (send == nullptr) return kNoSend;
            if (send->amount != r.amount) return kAmount;
            if (send->sender != r.owner) return kNotYours;
            const bool early = u128{now} < u128{send->sent_at} + kReclaimAfterSeconds;
            if (settled) return early ? kEarly : kSettled;
            if (early) return kEarly;
            return receive(s, send->amount, send->split);
        }
        case Op::mint: {
            const std::uint64_t start = r.num_a, end = r.num_b;
            if (before.steps == 0) return kNoBirth;
            if (start < s.mint_until || now < end ||
                u128{end} < u128{start} + kMintMinIntervalSeconds)
                return kInterval;
            s.mint_until = end;
            const std::uint64_t age = end > s.born ? end - s.born : 0;
            const u128 cap = now <= kGenesisLastSecond ? allowance(age) : u128{age};
            s.minted = add(s.minted, r.amount);
            if (cap < s.minted) return kAllowance;
            s.balance = add(s.balance, r.amount);
            return kApplied;
        }
        case Op::genesis: {
            if (before.genesis_closed == 1) return kGenesisClosed;
            if (r.amount != 0) {
                if (now > kGenesisLastSecond) return kGenesisLate;
                if (r.amount > kGenesisMaxAmount) return kGenesisAmount;
                if (now >= kGenesisNeedsAgeFrom) {
                    if (before.steps == 0) return kGenesisPast;
                    if (allowance(now > before.born ? now - before.born : 0) < r.amount)
                        return kGenesisPast;
                }
            }
            s.genesis_pot = r.amount;
            return kApplied;
        }
    }
    return kMalformed;
}

}  // namespace

std::optional<State> parse_state(std::span<const std::uint8_t, kStateLen> in) noexcept {
    ByteReader r(in);
    State s;
    s.head = take_digest(r);
    s.steps = must(r.u64le());
    s.born = must(r.u64le());
    s.mint_until = must(r.u64le());
    s.balance = read_u128le(r);
    s.genesis_pot = read_u128le(r);
    s.last_seen = must(r.u64le());
    s.genesis_closed = must(r.u8());
    s.minted = read_u128le(r);
    if (s.genesis_closed > 1) return std::nullopt;
    return s;
}

void write_state(const State& s, std::span<std::uint8_t, kStateLen> out) noexcept {
    ByteWriter w(out);
    w.bytes(s.head);
    w.u64le(s.steps);
    w.u64le(s.born);
    w.u64le(s.mint_until);
    write_u128le(w, s.balance);
    write_u128le(w, s.genesis_pot);
    w.u64le(s.last_seen);
    w.u8(s.genesis_closed);
    write_u128le(w, s.minted);
}

SendSummary parse_send_summary(std::span<const std::uint8_t, kSendSummaryLen> in) noexcept {
    ByteReader r(in);
    SendSummary s;
    s.sender = take_digest(r);
    s.amount = must(r.u64le());
    s.sent_at = must(r.u64le());
    s.to = take_digest(r);
    s.split = must(r.u64le());
    return s;
}

u128 allowance(std::uint64_t age) noexcept {
    u128 sum = 0;
    for (unsigned k = 0; k < 64; ++k) {
        const std::uint64_t lo = std::uint64_t{1} << k;
        if (lo > age) break;
        const std::uint64_t hi = k == 63 ? UINT64_MAX : (lo << 1) - 1;
        const std::uint64_t count = std::min(hi, age) - lo + 1;
        const unsigned weight = std::max(1u, std::min(k, 13u));
        sum += u128{count} * weight;
    }
    return 2 * sum;
}

Digest payee_digest(std::span<const std::uint8_t, 32> owner,
                    std::span<const std::uint8_t, 32> data_b) noexcept {
    Sha256 h;
    h.update(kCoinPayeeLabel.bytes()).update(owner).update(data_b);
    return h.finalize();
}

StepOutcome step(const State& in, ByteView record, std::uint64_t now, const SendSummary* send,
                 bool settled) noexcept {
    StepOutcome out;
    const std::optional<Record> r = parse_record(record);
    if (!r) return out;
    if (r->prev != in.head) {
        out.code = kNotOnHead;
        return out;
    }
    State s = in;
    if (r->version == 3) accrue(s, now);
    const State before = s;
    if (s.steps == 0) s.born = s.mint_until = now;
    if (s.steps != UINT64_MAX) ++s.steps;
    s.last_seen = std::max(s.last_seen, now);
    s.head = r->id;
    if (r->version == 2) {
        if (before.genesis_closed == 1) {
            if (add(s.balance, s.genesis_pot) < r->amount) {
                out.code = kOverspend;
                return out;
            }
            const std::uint64_t from_pot =
                r->amount > s.balance ? static_cast<std::uint64_t>(r->amount - s.balance) : 0;
            s.balance = sub(s.balance, r->amount - from_pot);
            s.genesis_pot = sub(s.genesis_pot, from_pot);
            out.pot_drawn = from_pot;
            out.pot_drawn_set = true;
        }
        // A spend on an account whose genesis is still open moves nothing and keeps it open.
        out.code = kApplied;
        out.state = s;
        return out;
    }
    s.genesis_closed = 1;
    out.code = apply_v3(before, s, *r, now, send, settled);
    if (out.code == kApplied) out.state = s;
    return out;
}

State at_now(const State& in, std::uint64_t now) noexcept {
    State s = in;
    accrue(s, std::max(now, in.last_seen));
    return s;
}

std::string_view refusal_text(std::uint32_t code) noexcept {
    static constexpr std::array<std::string_view, 16> texts = {
        "",         "not on the head", "overspend",      "split",
        "genesis",  "genesis late",    "genesis amount", "genesis past",
        "no birth", "interval",        "allowance",      "no send",
        "amount",   "not yours",       "early",          "settled"};
    return code < texts.size() ? texts[code] : std::string_view();
}

}  // namespace zv::coin
