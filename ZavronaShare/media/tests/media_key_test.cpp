#include "ZavronaShare/media/media_key.h"

#include <gtest/gtest.h>

#include <thread>

#include "media_fixture.h"
#include "shared/items.h"

namespace zv::share {
namespace {

using test::MediaFixture;

TEST(Random, FillRandomRefusesCountsOutsideTheSourceAndTheBuffer) {
    std::vector<std::uint8_t> buf(2000, 0);
    EXPECT_FALSE(fillRandom(buf, 0));
    EXPECT_FALSE(fillRandom(buf, 1025));
    EXPECT_TRUE(fillRandom(buf, 1024));
    std::vector<std::uint8_t> small(8, 0);
    // More than the buffer holds: refused rather than written past its end.
    EXPECT_FALSE(fillRandom(small, 9));
    EXPECT_TRUE(fillRandom(small, 8));
    for (int i = 0; i < 50; ++i) {
        const auto id = randomHexId();
        EXPECT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
    EXPECT_NE(randomHexId(), randomHexId());
}

TEST(Random, AlbumGrouping) {
    EXPECT_TRUE(albumGrouping(0).empty());
    const auto one = albumGrouping(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0]);
    const auto two = albumGrouping(2);
    ASSERT_TRUE(two[0] && two[1]);
    EXPECT_EQ(two[0]->groupKey, two[1]->groupKey);
    EXPECT_EQ((std::pair{two[1]->index, two[1]->size}), (std::pair{1, 2}));
    for (std::size_t n : {10u, 11u, 23u}) {
        const auto slots = albumGrouping(n);
        ASSERT_EQ(slots.size(), n);
        const std::string base = slots[0]->groupKey;
        EXPECT_EQ(base.size(), 16u);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t g = i / 10;
            EXPECT_EQ(slots[i]->groupKey, g == 0 ? base : base + "-" + std::to_string(g))
                << n << " " << i;
            EXPECT_EQ(slots[i]->index, static_cast<int>(i % 10));
            EXPECT_EQ(slots[i]->size, static_cast<int>(std::min<std::size_t>(n - 10 * g, 10)));
        }
    }
    EXPECT_EQ(albumGrouping(23)[22]->size, 3);
}

TEST(MediaKey, StableForTheSeedNewWhenTheSeedGoesOrIsBroken) {
    MediaFixture f;
    const auto a = mediaKey(f.env, "label");
    EXPECT_EQ(mediaKey(f.env, "label").bytes, a.bytes);
    EXPECT_NE(mediaKey(f.env, "other").bytes, a.bytes);
    const auto seed = shared::sharedItem(*f.ctx, shared::items::kBlobKeySeed);
    ASSERT_TRUE(seed);
    ASSERT_EQ(seed->size(), 32u);
    // SHA-256("zv-blob-key" || label || seed)
    const std::string_view label = "label";
    const auto want = crypto::sha256(
        {std::span(reinterpret_cast<const std::uint8_t*>(kBlobKeyLabel.data()), 11),
         std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), *seed});
    EXPECT_EQ(a.bytes, want);

    shared::setSharedItem(*f.ctx, shared::items::kBlobKeySeed, std::string_view());  // gone
    EXPECT_NE(mediaKey(f.env, "label").bytes, a.bytes);
    EXPECT_EQ(shared::sharedItem(*f.ctx, shared::items::kBlobKeySeed)->size(), 32u);

    const std::vector<std::uint8_t> short_seed(31, 1);
    shared::setSharedItem(*f.ctx, shared::items::kBlobKeySeed, short_seed);
    mediaKey(f.env, "label");
    const auto replaced = shared::sharedItem(*f.ctx, shared::items::kBlobKeySeed);
    EXPECT_EQ(replaced->size(), 32u);
}

TEST(MediaKey, TwoFirstCallsAtOnceGiveOneKey) {
    for (int round = 0; round < 20; ++round) {
        MediaFixture f;
        crypto::SecretKey32 keys[4];
        std::vector<std::thread> threads;
        for (auto& k : keys) threads.emplace_back([&] { k = mediaKey(f.env, "same"); });
        for (auto& t : threads) t.join();
        for (const auto& k : keys) EXPECT_EQ(k.bytes, keys[0].bytes) << round;
        EXPECT_EQ(mediaKey(f.env, "same").bytes, keys[0].bytes);
    }
}

}  // namespace
}  // namespace zv::share
