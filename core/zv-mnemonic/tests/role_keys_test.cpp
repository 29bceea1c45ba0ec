#include <gtest/gtest.h>
#include <zavrona/keys.h>
#include <zavrona/mnemonic.h>

#include <string>
#include <vector>

#include "core/common/crypto.h"
#include "tests/support/hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zv::test::bytes_of;
using zv::test::hex;

std::string repeat(const std::string& word, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + word;
    return s;
}

const std::string kMnemonic =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
    "useful "
    "legal winner thank year wave sausage worth title";
const std::string kBadChecksum = repeat("abandon", 24);

Bytes master_of(const std::string& m) {
    Bytes seed(64);
    EXPECT_EQ(zv_mnemonic_to_master_seed(m.c_str(), seed.data()), ZV_OK);
    return seed;
}

TEST(RoleKeys, AbiVersion) {
    EXPECT_EQ(zv_abi_version(), 1);
}

TEST(RoleKeys, SeedsForRoles) {
    Bytes master(64);
    for (std::size_t i = 0; i < 64; ++i) master[i] = static_cast<std::uint8_t>(i);
    const Bytes label = bytes_of("zv-account-key"), other = bytes_of("zv-account-kez");
    Bytes dsa(32), dsa2(32), kem(64), dsa_other(32);
    ASSERT_EQ(zv_mldsa_seed_for_role(master.data(), label.data(), label.size(), dsa.data()), ZV_OK);
    ASSERT_EQ(zv_mldsa_seed_for_role(master.data(), label.data(), label.size(), dsa2.data()),
              ZV_OK);
    ASSERT_EQ(zv_mlkem_seed_for_role(master.data(), label.data(), label.size(), kem.data()), ZV_OK);
    ASSERT_EQ(zv_mldsa_seed_for_role(master.data(), other.data(), other.size(), dsa_other.data()),
              ZV_OK);
    // HKDF-Expand(master, label) computed independently with Python's hmac.
    EXPECT_EQ(hex(kem),
              "0026e5354863362724ffff4e981da8e022b3611b63d9b2a2524551ab53892d2b"
              "57f8d12835351b83332c3a826ec05a9f9f35d04d68202bdfb8f09ae12f8bf340");
    EXPECT_EQ(dsa, dsa2);
    EXPECT_EQ(dsa, Bytes(kem.begin(), kem.begin() + 32));
    EXPECT_NE(dsa, dsa_other);
    const std::uint8_t any = 0;
    Bytes out(64, 0xEE);
    EXPECT_EQ(zv_mldsa_seed_for_role(master.data(), &any, 0, out.data()),
              ZV_OK);  // an empty label is a label
}

TEST(RoleKeys, AccountKeysFollowFromTheMasterSeed) {
    const Bytes master = master_of(kMnemonic);
    const Bytes label = bytes_of("zv-account-key");
    Bytes seed(32), pk(1952), sk(4032), id(32);
    ASSERT_EQ(zv_mldsa_seed_for_role(master.data(), label.data(), label.size(), seed.data()),
              ZV_OK);
    ASSERT_EQ(zv_mldsa_keypair_from_seed(seed.data(), pk.data(), sk.data()), ZV_OK);
    Bytes pk2(1952), sk2(4032);
    ASSERT_EQ(zv_account_from_mnemonic(kMnemonic.c_str(), pk2.data(), sk2.data(), id.data()),
              ZV_OK);
    EXPECT_EQ(pk2, pk);
    EXPECT_EQ(sk2, sk);
    // SHA-256("zv-account" 00 01 00 || public key)
    const Bytes id_label = bytes_of("zv-account"), version = {0x00, 0x01, 0x00};
    const Bytes preimage = zv::test::cat({id_label, version, pk});
    const zv::Digest expected = zv::sha256(preimage);
    EXPECT_EQ(id, Bytes(expected.begin(), expected.end()));
}

TEST(RoleKeys, SeedKeysMatchesTheAccountKeys) {
    Bytes pk(1952), sk(4032), pk2(1952), sk2(4032), id(32);
    ASSERT_EQ(zv_seed_keys(kMnemonic.c_str(), pk.data(), sk.data()), ZV_OK);
    ASSERT_EQ(zv_account_from_mnemonic(kMnemonic.c_str(), pk2.data(), sk2.data(), id.data()),
              ZV_OK);
    EXPECT_EQ(pk, pk2);
    EXPECT_EQ(sk, sk2);
}

TEST(RoleKeys, AppKemFollowsFromTheMasterSeed) {
    const Bytes master = master_of(kMnemonic);
    const Bytes label = bytes_of("zv-app-encryption-key");
    Bytes seed(64), pk(1184), sk(2400), pk2(1184), sk2(2400);
    ASSERT_EQ(zv_mlkem_seed_for_role(master.data(), label.data(), label.size(), seed.data()),
              ZV_OK);
    ASSERT_EQ(zv_mlkem_keypair_from_seed(seed.data(), pk.data(), sk.data()), ZV_OK);
    ASSERT_EQ(zv_app_kem_from_mnemonic(kMnemonic.c_str(), pk2.data(), sk2.data()), ZV_OK);
    EXPECT_EQ(pk2, pk);
    EXPECT_EQ(sk2, sk);
}

TEST(RoleKeys, BadMnemonicsAndMissingOutputsWriteNothing) {
    Bytes pk(1952, 0xEE), sk(4032, 0xEE), id(32, 0xEE), kpk(1184, 0xEE), ksk(2400, 0xEE);
    auto untouched = [&] {
        return pk == Bytes(1952, 0xEE) && sk == Bytes(4032, 0xEE) && id == Bytes(32, 0xEE) &&
               kpk == Bytes(1184, 0xEE) && ksk == Bytes(2400, 0xEE);
    };
    const char* m = kBadChecksum.c_str();
    EXPECT_EQ(zv_seed_keys(m, pk.data(), sk.data()), ZV_ERR_MNEMONIC_CHECKSUM);
    EXPECT_EQ(zv_account_from_mnemonic(m, pk.data(), sk.data(), id.data()),
              ZV_ERR_MNEMONIC_CHECKSUM);
    EXPECT_EQ(zv_app_kem_from_mnemonic(m, kpk.data(), ksk.data()), ZV_ERR_MNEMONIC_CHECKSUM);
    EXPECT_EQ(zv_seed_keys("\xFF", pk.data(), sk.data()), ZV_ERR_UTF8);
    EXPECT_EQ(zv_app_kem_from_mnemonic("too short", kpk.data(), ksk.data()), ZV_ERR_MNEMONIC_WORDS);
    // A valid mnemonic with one output missing: refused before any work, nothing written.
    const char* good = kMnemonic.c_str();
    EXPECT_EQ(zv_account_from_mnemonic(good, pk.data(), sk.data(), nullptr), ZV_ERR_ARG);
    EXPECT_EQ(zv_account_from_mnemonic(good, pk.data(), nullptr, id.data()), ZV_ERR_ARG);
    EXPECT_EQ(zv_seed_keys(good, nullptr, sk.data()), ZV_ERR_ARG);
    EXPECT_EQ(zv_app_kem_from_mnemonic(good, kpk.data(), nullptr), ZV_ERR_ARG);
    EXPECT_EQ(zv_mnemonic_to_master_seed(good, nullptr), ZV_ERR_ARG);
    EXPECT_TRUE(untouched());
}

TEST(RoleKeys, HistoryAndMediaKeys) {
    Bytes in(32), history(32), media(32);
    for (std::size_t i = 0; i < 32; ++i) in[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(zv_history_key(in.data(), history.data()), ZV_OK);
    ASSERT_EQ(zv_media_key(in.data(), media.data()), ZV_OK);
    // HKDF-SHA256 (RFC 5869), no salt, computed independently with Python's hmac.
    EXPECT_EQ(hex(history), "ccabc037c19fcf0b7c7d777fa2a955cae236b296ab5c46713f2d5eb5b6f2cc1a");
    EXPECT_EQ(hex(media), "266bd3ff70d83f2f871a956cd2ddf3e2130f0452d1cbc657e67bf3a0717fd40c");
    const auto h = zv::hkdf_sha256(zv::ByteView{}, in, bytes_of("zv-history-key"), 32);
    ASSERT_TRUE(h);
    EXPECT_EQ(hex(h->span()), hex(history));
}

}  // namespace
