#include "core/common/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/wycheproof.h"

namespace zv {
namespace {

using test::bytes_of;
using test::hex;
using test::unhex;

TEST(Aead, Rfc8439Section282) {
    const auto key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = unhex("070000004041424344454647");
    const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const auto pt = bytes_of(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    const std::string expect =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
        "92"
        "728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594558580"
        "8b"
        "4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";
    SecureBytes sealed = aead_seal(Key32(key.data(), 32), Nonce12(nonce.data(), 12), pt, aad);
    EXPECT_EQ(hex(sealed.span()), expect);
    auto opened = aead_open(Key32(key.data(), 32), Nonce12(nonce.data(), 12), sealed.span(), aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::vector<std::uint8_t>(opened->span().begin(), opened->span().end()), pt);
}

TEST(Aead, WycheproofVectors) {
    const auto doc = test::load_vectors("chacha20_poly1305_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        if (group["ivSize"] != 96 || group["tagSize"] != 128 || group["keySize"] != 256) continue;
        for (const auto& t : group["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
            const auto key = unhex(t["key"].get<std::string>());
            const auto iv = unhex(t["iv"].get<std::string>());
            const auto aad = unhex(t["aad"].get<std::string>());
            const auto msg = unhex(t["msg"].get<std::string>());
            auto sealed = unhex(t["ct"].get<std::string>());
            const auto tag = unhex(t["tag"].get<std::string>());
            sealed.insert(sealed.end(), tag.begin(), tag.end());
            const bool valid = t["result"] == "valid";
            auto opened = aead_open(Key32(key.data(), 32), Nonce12(iv.data(), 12), sealed, aad);
            ASSERT_EQ(opened.has_value(), valid);
            // The two-step open (tag alone, then decryption) agrees on every vector.
            ASSERT_EQ(aead_tag_matches(Key32(key.data(), 32), Nonce12(iv.data(), 12), sealed, aad),
                      valid);
            if (valid) {
                EXPECT_EQ(std::vector<std::uint8_t>(opened->span().begin(), opened->span().end()),
                          msg);
                std::vector<std::uint8_t> two_step(msg.size());
                aead_decrypt_checked(Key32(key.data(), 32), Nonce12(iv.data(), 12),
                                     ByteView(sealed.data(), msg.size()), two_step);
                EXPECT_EQ(two_step, msg);
                auto again = aead_seal(Key32(key.data(), 32), Nonce12(iv.data(), 12), msg, aad);
                EXPECT_EQ(hex(again.span()), hex(sealed));
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Aead, RefusesShortAndAlteredInputs) {
    std::vector<std::uint8_t> key(32, 7), nonce(12, 9);
    const auto pt = bytes_of("attack at dawn");
    const auto ad = bytes_of("ad");
    auto sealed = aead_seal(Key32(key.data(), 32), Nonce12(nonce.data(), 12), pt, ad);
    std::vector<std::uint8_t> s(sealed.span().begin(), sealed.span().end());
    const Key32 k(key.data(), 32);
    const Nonce12 n(nonce.data(), 12);
    EXPECT_TRUE(aead_tag_matches(k, n, s, ad));
    for (std::size_t cut = 0; cut < 16; ++cut) {
        EXPECT_FALSE(aead_open(k, n, ByteView(s.data(), cut), ad));
        EXPECT_FALSE(aead_tag_matches(k, n, ByteView(s.data(), cut), ad));
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        for (int bit = 0; bit < 8; bit += 7) {
            auto bad = s;
            bad[i] ^= static_cast<std::uint8_t>(1u << bit);
            EXPECT_FALSE(aead_open(k, n, bad, ad)) << i;
            EXPECT_FALSE(aead_tag_matches(k, n, bad, ad)) << i;
        }
    }
    EXPECT_FALSE(aead_open(k, n, s, bytes_of("AD")));
    EXPECT_FALSE(aead_tag_matches(k, n, s, bytes_of("AD")));
}

TEST(Aead, OpenFailureWipesTheOutput) {
    std::vector<std::uint8_t> key(32, 1), nonce(12, 2), pt(100, 0x5a);
    auto sealed = aead_seal(Key32(key.data(), 32), Nonce12(nonce.data(), 12), pt, {});
    std::vector<std::uint8_t> bad(sealed.span().begin(), sealed.span().end());
    bad.back() ^= 1;
    std::vector<std::uint8_t> out(100, 0xee);
    EXPECT_FALSE(aead_open_into(Key32(key.data(), 32), Nonce12(nonce.data(), 12), bad, {}, out));
    EXPECT_EQ(out, std::vector<std::uint8_t>(100, 0));
}

TEST(Hmac, WycheproofVectors) {
    const auto doc = test::load_vectors("hmac_sha256_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        const std::size_t tag_bytes = group["tagSize"].get<std::size_t>() / 8;
        for (const auto& t : group["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
            const auto key = unhex(t["key"].get<std::string>());
            const auto msg = unhex(t["msg"].get<std::string>());
            const auto tag = unhex(t["tag"].get<std::string>());
            const auto mac = hmac_sha256(ByteView(key), ByteView(msg));
            const bool match = equal_ct(ByteView(mac.data(), tag_bytes), tag);
            EXPECT_EQ(match, t["result"] == "valid");
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Hmac, ThirtyTwoByteKeyFormAndPartsAgree) {
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    const auto msg = bytes_of("hello, world");
    const auto a = hmac_sha256(Key32(key.data(), 32), msg);
    const auto b = hmac_sha256(ByteView(key), {ByteView(msg).first(5), ByteView(msg).subspan(5)});
    EXPECT_EQ(hex(a.span()), hex(b.span()));
}

TEST(Hkdf, Rfc5869Cases) {
    struct Case {
        const char *ikm, *salt, *info;
        std::size_t len;
        const char *prk, *okm;
    };
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
         "f0f1f2f3f4f5f6f7f8f9", 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2"
         "c2d2e2f"
         "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
         "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8"
         "c8d8e8f"
         "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbd"
         "cdddedf"
         "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65"
         "e590e09"
         "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        const auto ikm = unhex(c.ikm), salt = unhex(c.salt), info = unhex(c.info);
        auto okm = hkdf_sha256(ByteView(salt), ikm, info, c.len);
        ASSERT_TRUE(okm);
        EXPECT_EQ(hex(okm->span()), c.okm);
        const auto prk = hkdf_extract(salt, ikm);
        EXPECT_EQ(hex(prk.span()), c.prk);
        auto expanded = hkdf_expand(prk.span(), info, c.len);
        ASSERT_TRUE(expanded);
        EXPECT_EQ(hex(expanded->span()), c.okm);
    }
}

TEST(Hkdf, ZeroSaltIsThirtyTwoZeroBytes) {
    const auto ikm = bytes_of("input keying material");
    const std::vector<std::uint8_t> zeros(32, 0);
    const auto a = hkdf_sha256(Key32(zeros.data(), 32), ikm, bytes_of("info"), 96);
    const auto b = hkdf_sha256(ByteView(), ikm, bytes_of("info"), 96);
    ASSERT_TRUE(b);
    EXPECT_EQ(hex(a.span()), hex(b->span()));
}

TEST(Hkdf, WycheproofVectors) {
    const auto doc = test::load_vectors("hkdf_sha256_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
            const auto ikm = unhex(t["ikm"].get<std::string>());
            const auto salt = unhex(t["salt"].get<std::string>());
            const auto info = unhex(t["info"].get<std::string>());
            auto okm = hkdf_sha256(ByteView(salt), ikm, info, t["size"].get<std::size_t>());
            if (t["result"] == "valid") {
                ASSERT_TRUE(okm);
                EXPECT_EQ(hex(okm->span()), t["okm"].get<std::string>());
            } else {
                EXPECT_FALSE(okm);
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Sha256, StreamingMatchesOneShotAcrossBlockBoundaries) {
    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    const Digest whole = sha256(data);
    for (std::size_t split : {0, 1, 55, 56, 63, 64, 65, 128, 999}) {
        Sha256 h;
        h.update(ByteView(data).first(split)).update(ByteView(data).subspan(split));
        EXPECT_EQ(h.finalize(), whole) << split;
    }
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256(bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LabelledHash, LayoutAndLabels) {
    std::vector<std::uint8_t> id(32, 0xab);
    // "zv-overlay" with one part: 10 label bytes, a zero byte and the part, 43 bytes in all.
    const std::uint8_t zero[1] = {0};
    const auto manual = test::cat({bytes_of("zv-overlay"), zero, id});
    ASSERT_EQ(manual.size(), 43u);
    EXPECT_EQ(labelled_hash(Label("zv-overlay"), {id}), sha256(manual));

    // Two parts are their concatenation.
    const std::vector<std::uint8_t> p1 = {1, 0}, p2(1952, 0x42);
    const auto joined = test::cat({p1, p2});
    const Digest account = labelled_hash(Label("zv-account"), {p1, p2});
    EXPECT_EQ(account, labelled_hash(Label("zv-account"), {joined}));
    const auto acct_manual = test::cat({bytes_of("zv-account"), zero, joined});
    ASSERT_EQ(acct_manual.size(), 1965u);
    EXPECT_EQ(account, sha256(acct_manual));

    // The KEM key digest is the plain hash, unlike any labelled hash of the same bytes.
    std::vector<std::uint8_t> pk(kMlKem768PublicKeyLen, 0x11);
    const Digest d = kem_pubkey_digest(std::span<const std::uint8_t, kMlKem768PublicKeyLen>(pk));
    EXPECT_EQ(d, sha256(pk));
    EXPECT_NE(d, labelled_hash(Label("zv-queue-send"), {pk}));
}

TEST(LabelledHashDeath, LabelOver63BytesEndsTheProcess) {
    const std::string label(64, 'x');
    std::vector<std::uint8_t> part(1);
    EXPECT_DEATH(labelled_hash(Label(label), {part}), "label longer than 63");
}

TEST(Wipe, Zeroize96ClearsExactlyTheBlock) {
    std::vector<std::uint8_t> buf(98, 0xff);
    zeroize_96(buf.data() + 1);
    EXPECT_EQ(buf[0], 0xff);
    EXPECT_EQ(buf[97], 0xff);
    for (std::size_t i = 1; i <= 96; ++i) EXPECT_EQ(buf[i], 0) << i;
}

}  // namespace
}  // namespace zv
