#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/hex.h"

namespace {

using zv::test::bytes_of;
using zv::test::hex;
using zv::test::unhex;

TEST(PlatformCrypto, Sha256KnownAnswers) {
    // FIPS 180-4 examples, and a message split across parts.
    EXPECT_EQ(hex(zv::crypto::sha256(bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(zv::crypto::sha256(bytes_of(""))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto a = bytes_of("abcdbcdecdefdefgefghfghighij"),
               b = bytes_of("hijkijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(hex(zv::crypto::sha256({a, b})),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    zv::crypto::Sha256 h;
    h.update(a);
    h.finalize();  // starts over
    h.update(a).update(b);
    EXPECT_EQ(hex(h.finalize()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(PlatformCrypto, HmacSha256Rfc4231) {
    struct Case {
        std::string key_hex, data, mac;
    } cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4a656665", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than the block is hashed first.
        {std::string(262, 'a'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        const auto key = unhex(c.key_hex);
        const auto d = bytes_of(c.data);
        const auto half = std::span(d).first(d.size() / 2),
                   rest = std::span(d).subspan(d.size() / 2);
        EXPECT_EQ(hex(zv::crypto::hmac_sha256(key, {d})), c.mac);
        EXPECT_EQ(hex(zv::crypto::hmac_sha256(key, {half, rest})), c.mac);
    }
    // The empty key is a valid HMAC key.
    EXPECT_EQ(hex(zv::crypto::hmac_sha256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(PlatformCrypto, EqualConstantTime) {
    const auto a = bytes_of("abcd"), b = bytes_of("abce"), c = bytes_of("abc");
    EXPECT_TRUE(zv::crypto::equal_ct(a, a));
    EXPECT_FALSE(zv::crypto::equal_ct(a, b));
    EXPECT_FALSE(zv::crypto::equal_ct(a, c));
    EXPECT_TRUE(zv::crypto::equal_ct({}, {}));
}

}  // namespace
