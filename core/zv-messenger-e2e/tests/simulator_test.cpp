// Two parties open a session and talk over a network that reorders, loses,
// duplicates and corrupts messages, in a schedule drawn from a seed.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "e2e_support.h"

namespace zv::e2e::test {
namespace {

struct Letter {
    Bytes message, plaintext, sender_key;
    int to = 0;
    bool delivered = false, lost = false;
};

struct Side {
    Bytes record;
    Bytes remote_key;           // the sender key of the receiving chain last opened
    std::set<Bytes> seen_keys;  // every sender key this side has opened a chain for
    bool turned = false;        // opened a chain since its last send: the next send must step
    bool stepped = false;       // has made a KEM step at all
    Bytes last_ciphertext;      // carried by its current sending chain
    std::uint32_t seed_counter = 0;
};

Bytes key_of(const Bytes& message) {
    return Bytes(message.begin(), message.begin() + kMlkemPublicLen);
}

class Simulation {
  public:
    explicit Simulation(std::uint32_t seed) : rng_(seed) {
        const Session s = open_session(seed % 2 == 1);
        side_[0].record = s.alice;
        side_[1].record = s.bob;
        side_[0].remote_key = Cast::get().bob.signed_prekey.pub;
        side_[1].remote_key =
            Bytes(s.handshake.begin() + 1953, s.handshake.begin() + 1953 + kMlkemPublicLen);
        for (Side& x : side_) x.seen_keys.insert(x.remote_key);
        side_[1].turned =
            true;  // the responder's first send steps to the initiator's ephemeral key
        side_[0].seed_counter = seed * 100000;
        side_[1].seed_counter = seed * 100000 + 50000;
    }

    void run(int steps) {
        for (int i = 0; i < steps; ++i) {
            const int roll = pick(100);
            if (roll < 35) {
                send(pick(2), 1 + pick(5));
            } else if (roll < 80) {
                deliver_some();
            } else if (roll < 88) {
                duplicate_some();
            } else if (roll < 94) {
                corrupt_some();
            } else {
                lose_some();
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Drain: every original still in flight must open, in any order.
        while (deliver_some()) {
            if (::testing::Test::HasFatalFailure()) return;
        }
        for (const Letter& l : letters_) ASSERT_TRUE(l.delivered || l.lost);
    }

    int delivered = 0, replays = 0, refusals = 0;

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void send(int from, int count) {
        Side& s = side_[from];
        for (int i = 0; i < count; ++i) {
            const std::size_t len = pick(10) == 0 ? 3000 + pick(5000) : pick(300);
            Bytes plain(len);
            for (auto& b : plain) b = static_cast<std::uint8_t>(pick(256));
            Result r = encrypt(s.record, plain, seed_bytes(s.seed_counter++));
            ASSERT_EQ(r.rc, ZV_OK);
            const Bytes& m = r.second;
            if (s.turned) {
                ASSERT_TRUE(kem_flag(m))
                    << "the first message after a turn carries a KEM ciphertext";
                const Bytes ct(m.begin() + 1185, m.begin() + 2273);
                ASSERT_NE(ct, s.last_ciphertext);
                s.last_ciphertext = ct;
                s.turned = false;
                s.stepped = true;
            } else if (!s.stepped) {
                ASSERT_FALSE(kem_flag(m));
            } else {
                ASSERT_TRUE(kem_flag(m));
                ASSERT_EQ(Bytes(m.begin() + 1185, m.begin() + 2273), s.last_ciphertext);
            }
            s.record = r.first;
            letters_.push_back({m, plain, key_of(m), 1 - from});
        }
    }

    static Bytes seed_bytes(std::uint32_t n) {
        Bytes b(64, 0);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
        return b;
    }

    std::vector<std::size_t> matching(bool want_delivered) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < letters_.size(); ++i)
            if (letters_[i].delivered == want_delivered && !letters_[i].lost) out.push_back(i);
        return out;
    }

    bool deliver_some() {
        const auto pending = matching(false);
        if (pending.empty()) return false;
        Letter& l = letters_[pending[pick(static_cast<int>(pending.size()))]];
        Side& to = side_[l.to];
        Result r = decrypt(to.record, l.message);
        EXPECT_EQ(r.rc, ZV_OK) << "an original must open";
        if (r.rc != ZV_OK) return false;
        EXPECT_EQ(r.second, l.plaintext);
        to.record = r.first;
        l.delivered = true;
        ++delivered;
        if (!to.seen_keys.count(l.sender_key)) {
            to.seen_keys.insert(l.sender_key);
            to.remote_key = l.sender_key;
            to.turned = true;
        }
        return true;
    }

    void duplicate_some() {
        const auto done = matching(true);
        if (done.empty()) return;
        const Letter& l = letters_[done[pick(static_cast<int>(done.size()))]];
        const Side& to = side_[l.to];
        const int expected = l.sender_key == to.remote_key ? ZV_ERR_REPLAY : ZV_ERR_OPEN;
        EXPECT_EQ(decrypt(to.record, l.message).rc, expected);
        ++replays;
    }

    void corrupt_some() {
        const auto pending = matching(false);
        if (pending.empty()) return;
        const Letter& l = letters_[pending[pick(static_cast<int>(pending.size()))]];
        Bytes spoiled = l.message;
        // The KEM ciphertext is left alone: a chain already open ignores it.
        std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(spoiled.size())));
        if (at >= 1185 && at < 2273 && kem_flag(spoiled)) at = spoiled.size() - 1;
        spoiled[at] ^= static_cast<std::uint8_t>(1 + pick(255));
        const int rc = decrypt(side_[l.to].record, spoiled).rc;
        EXPECT_TRUE(rc == ZV_ERR_OPEN || rc == ZV_ERR_REPLAY) << "byte " << at << " gave " << rc;
        ++refusals;
    }

    void lose_some() {
        const auto pending = matching(false);
        if (!pending.empty()) letters_[pending[pick(static_cast<int>(pending.size()))]].lost = true;
    }

    std::mt19937 rng_;
    Side side_[2];
    std::vector<Letter> letters_;
};

TEST(Simulator, RandomSchedulesKeepEveryInvariant) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        Simulation sim(seed);
        sim.run(300);
        ASSERT_FALSE(HasFailure()) << "seed " << seed;
        EXPECT_GT(sim.delivered, 100) << "seed " << seed;
        EXPECT_GT(sim.replays, 0) << "seed " << seed;
    }
}

}  // namespace
}  // namespace zv::e2e::test
