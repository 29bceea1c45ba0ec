#include "core/zv-messenger-e2e/kem_box.h"

#include <gtest/gtest.h>
#include <zavrona/pq.h>

#include <algorithm>

#include "e2e_support.h"

namespace zv::e2e::test {
namespace {

using Pub = std::span<const std::uint8_t, kMlkemPublicLen>;
using Priv = std::span<const std::uint8_t, kMlkemPrivateLen>;

Bytes seal(const KemKeys& k, const Bytes& plain) {
    auto sealed = kem_box_seal(Pub(k.pub.data(), kMlkemPublicLen), plain);
    EXPECT_TRUE(sealed);
    return sealed ? *sealed.box : Bytes();
}

KemBoxOpened open(const KemKeys& k, const Bytes& box) {
    return kem_box_open(Priv(k.priv.data(), kMlkemPrivateLen), box);
}

TEST(KemBox, SealsAndOpens) {
    const KemKeys k = make_kem(40);
    for (std::size_t n : {0u, 1u, 100u, 70000u}) {
        const Bytes plain = seed_of(n, 7);
        const Bytes box = seal(k, plain);
        ASSERT_EQ(box.size(), n + 1104);
        auto opened = open(k, box);
        ASSERT_TRUE(opened) << n;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.plaintext->data(),
                               opened.plaintext->data() + opened.plaintext->size()));
        EXPECT_EQ(opened.plaintext->size(), n);
    }
}

TEST(KemBox, TheBoxIsTheCiphertextThenTheAeadUnderTheSharedSecret) {
    const KemKeys k = make_kem(41);
    const Bytes plain = {'h', 'i'};
    const Bytes box = seal(k, plain);
    std::uint8_t secret[32];
    ASSERT_EQ(zv_mlkem_decaps(k.priv.data(), box.data(), secret), 0);
    const std::uint8_t zero_nonce[12] = {};
    auto opened =
        aead_open(Key32(secret, 32), Nonce12(zero_nonce), ByteView(box).subspan(1088), {});
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), plain);
}

TEST(KemBox, EverySealIsFresh) {
    const KemKeys k = make_kem(42);
    const Bytes plain(32, 1);
    const Bytes a = seal(k, plain), b = seal(k, plain);
    EXPECT_FALSE(std::equal(a.begin(), a.begin() + 1088, b.begin()));
    EXPECT_FALSE(std::equal(a.begin() + 1088, a.end(), b.begin() + 1088));
}

TEST(KemBox, RefusesWhatDoesNotOpen) {
    const KemKeys k = make_kem(43), other = make_kem(44);
    const Bytes box = seal(k, Bytes(50, 9));
    EXPECT_FALSE(open(k, Bytes(1103, 0)));
    EXPECT_FALSE(open(k, Bytes(box.begin(), box.end() - 1)));
    EXPECT_FALSE(open(other, box));  // a wrong key fails at the tag, not at decapsulation
    EXPECT_FALSE(open(other, box).failure.from_kem());
    for (std::size_t at :
         {std::size_t{0}, std::size_t{1087}, std::size_t{1088}, box.size() - 17, box.size() - 1}) {
        Bytes spoiled = box;
        spoiled[at] ^= 0x01;
        auto r = open(k, spoiled);
        EXPECT_FALSE(r) << at;
        EXPECT_FALSE(r.failure.from_kem()) << at;
    }
}

TEST(KemBox, AKeyTheKemLayerRejectsIsAKemFailure) {
    Bytes bad_pub(kMlkemPublicLen, 0xff);  // coefficients beyond the modulus
    auto sealed = kem_box_seal(Pub(bad_pub.data(), kMlkemPublicLen), Bytes(3, 1));
    EXPECT_FALSE(sealed);
    EXPECT_TRUE(sealed.failure.from_kem());
}

TEST(SecretBufferMove, CopiesTheKeyAndWipesTheSource) {
    Bytes key = seed_of(4032, 3);
    const Bytes copy = key;
    SecretBuffer locked = secret_buffer(key.data());
    ASSERT_EQ(locked.size(), 4032u);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), locked.data()));
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace zv::e2e::test
