#include <gtest/gtest.h>
#include <zavrona/e2e.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace {

using zv::test::hex;
using zv::test::unhex;

const std::vector<std::uint8_t> kKey(32, 0x42);
const std::vector<std::uint8_t> kNonce(12, 0x24);

std::vector<std::uint8_t> seal(const std::vector<std::uint8_t>& key,
                               const std::vector<std::uint8_t>& nonce,
                               const std::vector<std::uint8_t>& data) {
    uint8_t* out = nullptr;
    size_t len = 0;
    EXPECT_EQ(zv_e2e_seal_blob(key.data(), nonce.data(), data.data(), data.size(), &out, &len),
              ZV_OK);
    std::vector<std::uint8_t> v(out, out + len);
    zv_e2e_free(out, len);
    return v;
}

int open(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& blob,
         std::vector<std::uint8_t>* plain) {
    uint8_t* out = nullptr;
    size_t len = 0;
    const int rc = zv_e2e_open_blob(key.data(), blob.data(), blob.size(), &out, &len);
    if (rc == ZV_OK) {
        plain->assign(out, out + len);
        zv_e2e_free(out, len);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0u);
    }
    return rc;
}

TEST(Blob, EmptySealIs28BytesAndOpensToAnEmptyBuffer) {
    uint8_t* out = nullptr;
    size_t len = 0;
    ASSERT_EQ(zv_e2e_seal_blob(kKey.data(), kNonce.data(), nullptr, 0, &out, &len), ZV_OK);
    ASSERT_EQ(len, 28u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 12), kNonce);
    uint8_t* plain = nullptr;
    size_t plain_len = 99;
    EXPECT_EQ(zv_e2e_open_blob(kKey.data(), out, len, &plain, &plain_len), ZV_OK);
    EXPECT_EQ(plain_len, 0u);
    EXPECT_NE(plain, nullptr);  // the placeholder
    zv_e2e_free(plain, plain_len);
    zv_e2e_free(out, len);
}

TEST(Blob, RoundTripsAcrossSizes) {
    std::mt19937 rng(7);
    for (std::size_t n : {1u, 11u, 12u, 255u, 256u, 4096u, 65537u}) {
        std::vector<std::uint8_t> data(n);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const auto blob = seal(kKey, kNonce, data);
        ASSERT_EQ(blob.size(), n + 28);
        std::vector<std::uint8_t> back;
        ASSERT_EQ(open(kKey, blob, &back), ZV_OK);
        EXPECT_EQ(back, data);
    }
}

TEST(Blob, RefusesShortWrongAndAlteredBlobs) {
    const auto blob = seal(kKey, kNonce, zv::test::bytes_of("a letter"));
    std::vector<std::uint8_t> plain;
    for (std::size_t n : {0u, 1u, 11u, 12u, 27u})
        EXPECT_EQ(open(kKey, std::vector<std::uint8_t>(blob.begin(), blob.begin() + n), &plain),
                  ZV_ERR_OPEN)
            << n;
    EXPECT_EQ(open(std::vector<std::uint8_t>(32, 0x43), blob, &plain), ZV_ERR_OPEN);
    for (std::size_t i :
         {std::size_t{0}, std::size_t{11}, std::size_t{12}, blob.size() - 16, blob.size() - 1}) {
        auto bad = blob;
        bad[i] ^= 0x01;
        EXPECT_EQ(open(kKey, bad, &plain), ZV_ERR_OPEN) << i;
    }
    auto longer = blob;
    longer.push_back(0);
    EXPECT_EQ(open(kKey, longer, &plain), ZV_ERR_OPEN);
}

TEST(Blob, IdIsTheSha256OfTheBytes) {
    uint8_t id[32];
    ASSERT_EQ(zv_e2e_blob_id(nullptr, 0, id), ZV_OK);
    EXPECT_EQ(hex(id), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto abc = zv::test::bytes_of("abc");
    ASSERT_EQ(zv_e2e_blob_id(abc.data(), abc.size(), id), ZV_OK);
    EXPECT_EQ(hex(id), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Blob, InteroperatesWithAnIndependentImplementation) {
    std::ifstream in(ZV_BLOB_FIXTURE);
    ASSERT_TRUE(in);
    const auto doc = nlohmann::json::parse(in);
    ASSERT_FALSE(doc["cases"].empty());
    for (const auto& c : doc["cases"]) {
        const auto key = unhex(c["key"].get<std::string>());
        const auto nonce = unhex(c["nonce"].get<std::string>());
        const auto plaintext = unhex(c["plaintext"].get<std::string>());
        const auto blob = unhex(c["blob"].get<std::string>());
        std::vector<std::uint8_t> opened;
        ASSERT_EQ(open(key, blob, &opened), ZV_OK);
        EXPECT_EQ(opened, plaintext);
        EXPECT_EQ(seal(key, nonce, plaintext), blob);
    }
}

TEST(Free, IgnoresNullAndEmpty) {
    for (auto release : {zv_e2e_free, zv_e2e_free_ciphertext}) {
        release(nullptr, 5);
        uint8_t byte = 0xab;
        release(&byte, 0);  // must not reach the allocator
        EXPECT_EQ(byte, 0xab);
        release(nullptr, 0);
    }
}

TEST(Free, TheCiphertextReleaseTakesASealedBlob) {
    const uint8_t key[32] = {1}, nonce[12] = {2}, data[40] = {3};
    uint8_t* blob = nullptr;
    size_t len = 0;
    ASSERT_EQ(zv_e2e_seal_blob(key, nonce, data, sizeof data, &blob, &len), ZV_OK);
    zv_e2e_free_ciphertext(blob, len);  // a sanitiser build sees a mismatched or double release
}

TEST(PadLen, WorkedValues) {
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 256},         {255, 256},       {256, 256},         {257, 272},
        {273, 288},       {300, 304},       {511, 512},         {513, 544},
        {1000, 1024},     {1025, 1088},     {4097, 4352},       {65537, 69632},
        {100000, 102400}, {524288, 524288}, {1048576, 1048576}, {1048577, 1114112},
    };
    for (auto [n, want] : cases) EXPECT_EQ(zv_e2e_pad_len(n), want) << n;
}

TEST(PadLen, PropertiesHoldAcrossTheRange) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        // Spread over every magnitude up to the largest padded length that fits.
        const unsigned bits = 9 + static_cast<unsigned>(rng() % 55);
        const uint64_t n = (rng() >> (64 - bits)) | (uint64_t{1} << (bits - 1));
        if (n > UINT64_MAX - (uint64_t{1} << 59) + 1) continue;
        const uint64_t p = zv_e2e_pad_len(n);
        const unsigned k = 59 - static_cast<unsigned>(__builtin_clzll(n));
        ASSERT_GE(p, n);
        ASSERT_LT((p - n) * 16, n) << n;  // overhead below a sixteenth
        ASSERT_EQ(p % (uint64_t{1} << k), 0u) << n;
        ASSERT_EQ(zv_e2e_pad_len(p), p) << n;
    }
    const uint64_t top = UINT64_MAX - (uint64_t{1} << 59) + 1;  // the largest multiple of 2^59
    EXPECT_EQ(zv_e2e_pad_len(top), top);
}

TEST(PadLenDeath, LengthsWhosePaddingOverflowEndTheProcess) {
    EXPECT_DEATH(zv_e2e_pad_len(UINT64_MAX), "does not fit in 64 bits");
    EXPECT_DEATH(zv_e2e_pad_len(UINT64_MAX - (uint64_t{1} << 59) + 2), "does not fit in 64 bits");
}

}  // namespace
