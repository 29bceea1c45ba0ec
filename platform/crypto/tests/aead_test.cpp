#include "platform/crypto/aead.h"

#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "tests/support/wycheproof.h"

namespace {

using zv::test::unhex;

// Every 96-bit-nonce case of the Wycheproof ChaCha20-Poly1305 file: valid
// boxes open to their message and pass the tag check, invalid ones do
// neither, and sealing gives the listed box.
TEST(PlatformAead, WycheproofChaCha20Poly1305) {
    const auto doc = zv::test::load_vectors("chacha20_poly1305_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        if (group["ivSize"] != 96 || group["keySize"] != 256) continue;
        for (const auto& t : group["tests"]) {
            const auto key = unhex(t["key"].get<std::string>());
            const auto iv = unhex(t["iv"].get<std::string>());
            const auto aad = unhex(t["aad"].get<std::string>());
            const auto msg = unhex(t["msg"].get<std::string>());
            auto box = iv;
            const auto ct = unhex(t["ct"].get<std::string>());
            const auto tag = unhex(t["tag"].get<std::string>());
            box.insert(box.end(), ct.begin(), ct.end());
            box.insert(box.end(), tag.begin(), tag.end());
            const std::span<const std::uint8_t, 32> k(key.data(), 32);
            const bool valid = t["result"] == "valid";
            const auto opened = zv::crypto::chacha_open_combined(k, box, aad);
            EXPECT_EQ(opened.has_value(), valid) << t["tcId"];
            EXPECT_EQ(zv::crypto::chacha_tag_matches(k, box, aad), valid) << t["tcId"];
            if (valid) {
                EXPECT_TRUE(std::equal(opened->begin(), opened->end(), msg.begin(), msg.end()))
                    << t["tcId"];
                const auto sealed = zv::crypto::chacha_seal_combined(
                    k, std::span<const std::uint8_t, 12>(iv.data(), 12), msg, aad);
                EXPECT_EQ(sealed, box) << t["tcId"];
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(PlatformAead, ShortBoxesAreRefused) {
    const std::vector<std::uint8_t> key(32, 1), box(27, 0);
    const std::span<const std::uint8_t, 32> k(key.data(), 32);
    EXPECT_FALSE(zv::crypto::chacha_open_combined(k, box, {}));
    EXPECT_FALSE(zv::crypto::chacha_tag_matches(k, box, {}));
}

}  // namespace
