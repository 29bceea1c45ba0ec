#include "shared/relay/blob_upload.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/crypto/crypto.h"
#include "relay_fixture.h"

namespace {

using namespace zv::relay;
using zv::relay::test::RelayFixture;
using zv::test::FakeRelay;
using zv::test::Fault;

// Records what the sheet was told.
class RecordingSheet final : public UploadProgressSink {
  public:
    void reportUploadProgress(std::size_t done, std::size_t total, std::size_t item_index,
                              std::size_t item_count) override {
        std::lock_guard lock(mu_);
        calls.push_back({done, total, item_index, item_count});
    }
    std::vector<std::array<std::size_t, 4>> calls;

  private:
    std::mutex mu_;
};

struct Chunk {
    std::string bid;
    Bytes data;
};

Chunk make_chunk(std::size_t n, std::uint8_t fill) {
    Bytes data(n, fill);
    return {zv::text::hex_lower(zv::crypto::sha256(data)), data};
}

// The chunks as the sealing names them.
std::vector<UploadChunk> sealed_of(const std::vector<Chunk>& chunks) {
    std::vector<UploadChunk> out;
    for (const auto& c : chunks) out.push_back({c.bid, c.data.size()});
    return out;
}

// n chunks of `size` bytes on the shelf, except the one at `missing`; the
// total is what the sealing made, shelved or not.
struct Shelf {
    std::vector<Chunk> chunks;
    std::uint64_t total = 0;
    Shelf(RelayFixture& f, std::uint8_t n, std::size_t size,
          std::optional<std::size_t> missing = std::nullopt) {
        for (std::uint8_t i = 0; i < n; ++i) {
            chunks.push_back(make_chunk(size + i, i));
            total += chunks.back().data.size();
            if (missing == i) continue;
            f.add_chunk(chunks.back().bid, chunks.back().data);
        }
    }
};

TEST(BlobUpload, SevenChunksThreeAtATime) {
    FakeRelay relay;
    relay.set_fault("/blob-put", Fault::delayed(std::chrono::milliseconds(60)));
    RelayFixture f;
    f.set_bases({relay.base()});
    const Shelf shelf(f, 7, 1000);
    const auto& chunks = shelf.chunks;
    const auto total = shelf.total;
    RecordingSheet sheet;
    auto ctx = f.context(false);
    // Each chunk file is read once, to be posted.
    std::atomic<int> reads{0};
    ctx.read_chunk = [&reads, shelf_read = ctx.read_chunk](std::string_view bid) {
        ++reads;
        return shelf_read(bid);
    };
    EXPECT_TRUE(uploadChunks(ctx, sealed_of(chunks), &sheet, 1, 4));
    EXPECT_EQ(reads, 7);
    EXPECT_EQ(relay.max_in_flight(), 3);
    const auto reqs = relay.requests("/blob-put");
    ASSERT_EQ(reqs.size(), 7u);
    // The fourth leaves only after the first delivery.
    EXPECT_GE(reqs[3].at - reqs[0].at, std::chrono::milliseconds(55));
    for (const auto& c : chunks) EXPECT_EQ(relay.blob(c.bid), c.data);
    ASSERT_EQ(sheet.calls.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(sheet.calls[i], (std::array<std::size_t, 4>{i + 1, 7, 1, 4}));
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("upload chunks=7 bytes=" + std::to_string(total) + " ms=", 0), 0u)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" doors=1")) << lines[0];
}

TEST(BlobUpload, AFailingChunkStopsTheRest) {
    FakeRelay relay;
    relay.set_fault("/blob-put", Fault::delayed(std::chrono::milliseconds(300)));
    RelayFixture f;
    f.set_bases({relay.base()});
    const Shelf shelf(f, 5, 500, 1);
    const auto& chunks = shelf.chunks;
    const auto total = shelf.total;
    RecordingSheet sheet;
    const auto ctx = f.context(false);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(uploadChunks(ctx, sealed_of(chunks), &sheet, 0, 1));
    // The two in flight were cancelled rather than waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_LE(relay.requests("/blob-put").size(), 2u);
    EXPECT_FALSE(relay.blob(chunks[3].bid));
    EXPECT_FALSE(relay.blob(chunks[4].bid));
    EXPECT_TRUE(sheet.calls.empty());
    const auto lines = f.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("upload chunks=5 bytes=" + std::to_string(total) + " ms=", 0), 0u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("blob code=-1 bid=", 0), 0u);
}

TEST(BlobUpload, AnItemWithoutChunksIsNotUploaded) {
    FakeRelay relay;
    RelayFixture f;
    f.set_bases({relay.base()});
    const auto ctx = f.context();
    EXPECT_FALSE(uploadChunks(ctx, {}, nullptr, 0, 1));
    EXPECT_TRUE(f.lines().empty());
    EXPECT_TRUE(relay.requests().empty());
}

TEST(BlobUpload, TimeOutGrowsWithSize) {
    const std::pair<std::size_t, double> cases[] = {
        {0, 5.0}, {1, 5.00006103515625}, {16384, 6.0}, {524316, 37.001708984375}};
    for (const auto& [n, t] : cases) EXPECT_EQ(blobPutTimeout(n), t) << n;
}

TEST(BlobUpload, PutBlobTriesElectedDoorFirstThenRotates) {
    FakeRelay a, c;
    a.set_fault("/blob-put", Fault::with_status(500));
    c.set_fault("/blob-put", Fault::with_status(500));
    RelayFixture f;
    f.doors().replace({c.base(), a.base()});
    f.set_item("wakeElected", a.base());
    const auto chunk = make_chunk(10, 1);
    const auto ctx = f.context();
    EXPECT_FALSE(putBlob(ctx, chunk.bid, chunk.data));
    ASSERT_EQ(a.requests().size(), 2u);
    ASSERT_EQ(c.requests().size(), 1u);
    EXPECT_LT(a.requests()[0].at, c.requests()[0].at);
    EXPECT_LT(c.requests()[0].at, a.requests()[1].at);
    EXPECT_EQ(f.lines(), (std::vector<std::string>{"blob code=-1 bid=" + chunk.bid.substr(0, 8)}));

    // With no doors the configured relays serve; one door may be asked thrice.
    FakeRelay only;
    only.set_fault("/blob-put", Fault::with_status(404));
    RelayFixture g;
    g.set_bases({only.base()});
    const auto ctx2 = g.context();
    EXPECT_FALSE(putBlob(ctx2, chunk.bid, chunk.data));
    EXPECT_EQ(only.requests().size(), 3u);
    EXPECT_EQ(g.lines(), (std::vector<std::string>{"blob code=404 bid=" + chunk.bid.substr(0, 8)}));
    only.clear_faults();
    EXPECT_TRUE(putBlob(ctx2, chunk.bid, chunk.data));
    EXPECT_EQ(only.blob(chunk.bid), chunk.data);
    const auto body = zv::json::parse(only.requests().back().body);
    EXPECT_EQ(zv::json::string_member(*body, "data"), zv::text::base64_encode(chunk.data));
}

TEST(BlobUpload, NoRelayAtAll) {
    RelayFixture f;
    const auto chunk = make_chunk(10, 1);
    f.add_chunk(chunk.bid, chunk.data);
    const auto ctx = f.context();
    EXPECT_FALSE(uploadChunks(ctx, sealed_of({chunk}), nullptr, 0, 1));
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "blob code=-1 bid=" + chunk.bid.substr(0, 8));
    // The fake clock stands still: ms=0 gives kbps=0.
    EXPECT_EQ(lines[1], "upload chunks=1 bytes=10 ms=0 kbps=0 doors=0");
}

}  // namespace
