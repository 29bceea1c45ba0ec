#include "ZavronaShare/media/sealing.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zavrona/e2e.h>

#include <fstream>
#include <numeric>
#include <thread>

#include "ZavronaShare/media/media_key.h"
#include "media_fixture.h"
#include "platform/crypto/crypto.h"
#include "platform/text/text.h"
#include "tests/support/file_bytes.h"

namespace zv::share {
namespace {

using test::MediaFixture;

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    return b;
}

Bytes openWith(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> sealed) {
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(zv_e2e_open_blob(key.data(), sealed.data(), sealed.size(), &out, &len), 0);
    Bytes plain(out, out + len);
    zv_e2e_free(out, len);
    return plain;
}

TEST(Sealing, ChunkLayoutPaddingAndNonce) {
    crypto::SecretKey32 key;
    key.bytes.fill(7);
    struct Case {
        std::size_t n, padded;
    };
    for (const auto c : {Case{1, 256}, Case{255, 256}, Case{256, 256}, Case{257, 272},
                         Case{300, 304}, Case{100'000, 102'400}, Case{524'288, 524'288}}) {
        const Bytes plain = pattern(c.n);
        const auto chunk = sealChunk(plain, key.span(), 5);
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->size, c.n);
        ASSERT_EQ(chunk->sealed.size(), c.padded + 28) << c.n;
        // The nonce is the head of SHA-256(K || LE64(5) || padded plaintext).
        Bytes padded = plain;
        padded.resize(c.padded, 0);
        const std::uint8_t index[8] = {5, 0, 0, 0, 0, 0, 0, 0};
        const auto h = crypto::sha256({key.bytes, index, padded});
        EXPECT_TRUE(std::equal(h.begin(), h.begin() + 12, chunk->sealed.begin())) << c.n;
        EXPECT_EQ(chunk->blobId, text::hex_lower(crypto::sha256(chunk->sealed)));
        EXPECT_EQ(openWith(key.span(), chunk->sealed), padded);
        // Same key, index and bytes: the same chunk; another index: another.
        EXPECT_EQ(sealChunk(plain, key.span(), 5)->sealed, chunk->sealed);
        EXPECT_NE(sealChunk(plain, key.span(), 6)->blobId, chunk->blobId);
    }
}

TEST(Sealing, AttachmentsAreCutStoredAndOpenAgain) {
    MediaFixture f;
    struct Case {
        std::size_t n;
        std::vector<std::uint64_t> sizes;
    };
    for (const auto& c : {Case{1, {1}}, Case{524'288, {524'288}}, Case{524'289, {524'288, 1}},
                          Case{3 * 524'288 + 10, {524'288, 524'288, 524'288, 10}}}) {
        const Bytes data = pattern(c.n);
        std::vector<double> fractions;
        std::mutex mu;
        const auto r =
            sealMedia(f.env, MediaSource::memory(data), std::nullopt, std::nullopt, [&](double x) {
                std::lock_guard lock(mu);
                fractions.push_back(x);
            });
        ASSERT_TRUE(r) << c.n;
        ASSERT_EQ(r->chunks.size(), c.sizes.size());
        Bytes joined;
        for (std::size_t i = 0; i < r->chunks.size(); ++i) {
            EXPECT_EQ(r->chunks[i].cs, c.sizes[i]);
            const Bytes sealed = zv::test::read_file(f.shelf() / r->chunks[i].bid);
            EXPECT_EQ(r->chunks[i].bid, text::hex_lower(crypto::sha256(sealed)));
            Bytes plain = openWith(r->key.span(), sealed);
            plain.resize(c.sizes[i]);
            joined.insert(joined.end(), plain.begin(), plain.end());
        }
        EXPECT_EQ(joined, data);
        EXPECT_EQ(fractions.size(), c.sizes.size());
        EXPECT_DOUBLE_EQ(*std::max_element(fractions.begin(), fractions.end()), 1.0);
    }
    // One byte: a 284-byte chunk file.
    const Bytes one = {42};
    const auto r = sealMedia(f.env, MediaSource::memory(one), std::nullopt, std::nullopt, {});
    EXPECT_EQ(std::filesystem::file_size(f.shelf() / r->chunks[0].bid), 284u);
}

TEST(Sealing, FileSourceMatchesMemoryAndEmptyOrMissingGivesNothing) {
    MediaFixture f;
    const Bytes data = pattern(2 * 524'288 + 99);
    const auto file = f.base.tmp.path / "clip.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size());
    const Bytes keyBytes = pattern(32);
    const auto key = std::span<const std::uint8_t>(keyBytes);
    const auto a = sealMedia(f.env, MediaSource::file(file), std::nullopt, key, {});
    const auto b = sealMedia(f.env, MediaSource::memory(data), std::nullopt, key, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->chunks, b->chunks);
    EXPECT_EQ(byteCount(MediaSource::file(file)), data.size());

    const auto before = std::distance(std::filesystem::directory_iterator(f.shelf()), {});
    const auto empty = f.base.tmp.path / "empty.bin";
    std::ofstream(empty).close();
    EXPECT_FALSE(sealMedia(f.env, MediaSource::file(empty), std::nullopt, std::nullopt, {}));
    EXPECT_FALSE(sealMedia(f.env, MediaSource::file(f.base.tmp.path / "missing"), std::nullopt,
                           std::nullopt, {}));
    EXPECT_FALSE(sealMedia(f.env, MediaSource::memory({}), std::nullopt, std::nullopt, {}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.shelf()), {}), before);
    EXPECT_EQ(readChunk(MediaSource::memory(data), data.size(), 10), std::nullopt);
}

TEST(Sealing, KeysGivenByLabelOrFreshAndShortKeysRefused) {
    MediaFixture f;
    const Bytes data = pattern(1000);
    const Bytes key32 = pattern(32);
    const auto given =
        sealMedia(f.env, MediaSource::memory(data), std::nullopt, std::span(key32), {});
    ASSERT_TRUE(given);
    EXPECT_TRUE(std::equal(key32.begin(), key32.end(), given->key.bytes.begin()));
    // A caller's key of another length is refused, never read past.
    for (std::size_t n : {0u, 16u, 31u, 33u}) {
        const Bytes k = pattern(n);
        EXPECT_FALSE(sealMedia(f.env, MediaSource::memory(data), std::nullopt, std::span(k), {}))
            << n;
    }
    const auto labelled = sealMedia(f.env, MediaSource::memory(data), "avatar", std::nullopt, {});
    ASSERT_TRUE(labelled);
    EXPECT_EQ(labelled->key.bytes, mediaKey(f.env, "avatar").bytes);
    const auto fresh1 = sealMedia(f.env, MediaSource::memory(data), std::nullopt, std::nullopt, {});
    const auto fresh2 = sealMedia(f.env, MediaSource::memory(data), std::nullopt, std::nullopt, {});
    EXPECT_NE(fresh1->key.bytes, fresh2->key.bytes);
    EXPECT_NE(fresh1->chunks, fresh2->chunks);
}

TEST(Sealing, AtMostThreeChunksAtOnce) {
    MediaFixture f;
    std::atomic<int> active{0}, most{0};
    f.env.storeChunk = [&](std::string_view id, std::span<const std::uint8_t> sealed) {
        const int now = ++active;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --active;
        return shared::storeSealedChunk(*f.ctx, id, sealed);
    };
    const Bytes data = pattern(10 * 524'288);
    const auto r = sealMedia(f.env, MediaSource::memory(data), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chunks.size(), 10u);
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 2);
}

TEST(Sealing, AChunkThatCannotBeStoredFailsTheAttachmentAndKeepsWhatWasStored) {
    MediaFixture f;
    std::atomic<int> calls{0};
    f.env.storeChunk = [&](std::string_view id, std::span<const std::uint8_t> sealed) {
        if (++calls == 3) return false;  // the disk is full for this one
        return shared::storeSealedChunk(*f.ctx, id, sealed);
    };
    const Bytes data = pattern(6 * 524'288);
    EXPECT_FALSE(sealMedia(f.env, MediaSource::memory(data), std::nullopt, std::nullopt, {}));
    EXPECT_GE(std::distance(std::filesystem::directory_iterator(f.shelf()), {}), 2);

    // The shelf itself refusing the write (a read-only folder) fails as well.
    MediaFixture g;
    std::filesystem::permissions(
        g.shelf(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::access(g.shelf().c_str(), W_OK) != 0) {  // root writes anyway
        EXPECT_FALSE(sealMedia(g.env, MediaSource::memory(data), std::nullopt, std::nullopt, {}));
    }
    std::filesystem::permissions(g.shelf(), std::filesystem::perms::owner_all);
}

TEST(Sealing, CancellationGivesNothing) {
    MediaFixture f;
    dispatch::Cancellation cancel;
    f.env.storeChunk = [&](std::string_view id, std::span<const std::uint8_t> sealed) {
        cancel.cancel();
        return shared::storeSealedChunk(*f.ctx, id, sealed);
    };
    const Bytes data = pattern(8 * 524'288);
    EXPECT_FALSE(
        sealMedia(f.env, MediaSource::memory(data), std::nullopt, std::nullopt, {}, &cancel));
}

}  // namespace
}  // namespace zv::share
