#include "core/zv-messenger-e2e/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zavrona/archive.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/crypto.h"
#include "tests/support/bytes.h"
#include "tests/support/file_bytes.h"
#include "tests/support/hex.h"

namespace {

namespace fs = std::filesystem;
using zv::test::bytes_of;
using zv::test::cat;
using zv::test::hex;
using zv::test::le32;
using zv::test::le64;
using zv::test::read_file;
using zv::test::write_file;
using Bytes = std::vector<uint8_t>;

const Bytes kKey(32, 0x11), kArchive(32, 0x22), kConv(32, 0x33), kMediaKey(32, 0x44),
    kVault(32, 0x55);
const Bytes kWriterA = [] {
    Bytes w(16);
    for (int i = 0; i < 16; ++i) w[i] = static_cast<uint8_t>(i);
    return w;
}();
const Bytes kWriterB(16, 0xB0);

Bytes tag_bytes(const Bytes& writer) {
    const zv::Digest d = zv::sha256(cat({bytes_of("zv-history-writer"), Bytes{0}, writer}));
    return Bytes(d.begin(), d.begin() + 4);
}

// A block sealed by hand from the layout tables: header, then the AEAD output of `body`.
Bytes hand_block(uint64_t header_seq, const Bytes& tag, const Bytes& body, const Bytes& key = kKey,
                 const Bytes& archive = kArchive) {
    const Bytes header = cat({le64(header_seq), tag});
    const Bytes ad = cat({bytes_of("zv-history"), Bytes{0}, archive});
    const zv::SecureBytes sealed =
        zv::aead_seal(zv::Key32(key.data(), 32), zv::Nonce12(header.data(), 12), body, ad);
    return cat({header, sealed.span()});
}
Bytes hand_record(const Bytes& conv, uint8_t kind, uint64_t stamp, const Bytes& body) {
    return cat({conv, Bytes{kind}, le64(stamp), le32(static_cast<uint32_t>(body.size())), body});
}
Bytes hand_body(uint64_t seq, uint32_t count, const Bytes& records) {
    return cat({le64(seq), le32(count), records});
}

std::vector<Bytes> blocks_of(const Bytes& log) {
    std::vector<Bytes> out;
    zv::archive::for_each_block(log, [&](zv::ByteView b) { out.emplace_back(b.begin(), b.end()); });
    return out;
}

zv::Digest leaf(const Bytes& body) {
    const zv::Digest d = zv::sha256(body);
    return zv::sha256(cat({bytes_of("zv-msg-leaf"), Bytes{0}, d}));
}
zv::Digest node(const zv::Digest& l, const zv::Digest& r) {
    return zv::sha256(cat({bytes_of("zv-msg-node"), Bytes{0}, l, r}));
}

class Archive : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zv-archive-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = (dir_ / "root").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    int32_t append(const std::string& conv, const Bytes& body, const Bytes& writer = kWriterA,
                   const std::string& root = {}) {
        return zv_archive_append((root.empty() ? root_ : root).c_str(), conv.c_str(), kKey.data(),
                                 kArchive.data(), writer.data(), kConv.data(), 7,
                                 0x0102030405060708ull, body.data(), body.size());
    }
    fs::path log_path(const std::string& dir_name, const std::string& root = {}) const {
        return fs::path(root.empty() ? root_ : root) / "Chats" / dir_name / "conversation.zvlog";
    }
    Bytes export_of(const std::string& conv, uint32_t tag, uint64_t from = 0) {
        Bytes out(1 << 20);
        const int64_t n =
            zv_archive_export(root_.c_str(), conv.c_str(), &tag, from, out.data(), out.size());
        EXPECT_GE(n, 0);
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }
    std::string root_hex(const std::string& root = {}) {
        uint8_t r[32];
        EXPECT_EQ(
            zv_archive_root((root.empty() ? root_ : root).c_str(), kKey.data(), kArchive.data(), r),
            0);
        return hex(std::vector<uint8_t>(r, r + 32));
    }
    uint64_t counter() {
        const Bytes b = read_file(fs::path(root_) / "seq.bin");
        EXPECT_GE(b.size(), 8u);
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }

    fs::path dir_;
    std::string root_;
};

TEST(ArchiveWriterTag, KnownAnswer) {
    uint32_t tag = 0;
    ASSERT_EQ(zv_writer_tag(kWriterA.data(), &tag), 0);
    EXPECT_EQ(
        tag,
        0xaee19539u);  // hashlib: SHA-256("zv-history-writer" 00 || 00..0f)[0..4], little-endian
    EXPECT_EQ(hex(tag_bytes(kWriterA)), "3995e1ae");
}

TEST_F(Archive, AppendWritesTheBlockTheLayoutDescribes) {
    const Bytes body = bytes_of("hello, archive");
    ASSERT_EQ(append("alice", body), 0);
    EXPECT_EQ(counter(), 1u);
    ASSERT_EQ(append("alice", Bytes{}), 0);
    EXPECT_EQ(counter(), 2u);

    const Bytes expect0 =
        hand_block(0, tag_bytes(kWriterA),
                   hand_body(0, 1, hand_record(kConv, 7, 0x0102030405060708ull, body)));
    const Bytes expect1 = hand_block(
        1, tag_bytes(kWriterA), hand_body(1, 1, hand_record(kConv, 7, 0x0102030405060708ull, {})));
    EXPECT_EQ(expect0.size(), 85 + body.size());
    const Bytes log = read_file(log_path("alice"));
    EXPECT_EQ(hex(log), hex(cat({le32(static_cast<uint32_t>(expect0.size())), expect0,
                                 le32(static_cast<uint32_t>(expect1.size())), expect1})));

    uint32_t tag = 0;
    uint64_t seq = 9;
    ASSERT_EQ(zv_archive_block_id(expect1.data(), expect1.size(), &tag, &seq), 0);
    EXPECT_EQ(tag, 0xaee19539u);
    EXPECT_EQ(seq, 1u);
    uint8_t conv[32];
    ASSERT_EQ(
        zv_archive_peek_conv(kKey.data(), kArchive.data(), expect0.data(), expect0.size(), conv),
        0);
    EXPECT_EQ(hex(std::vector<uint8_t>(conv, conv + 32)), hex(kConv));
    Bytes opened(200);
    ASSERT_EQ(zv_archive_open_block(kKey.data(), kArchive.data(), expect0.data(), expect0.size(),
                                    opened.data(), opened.size()),
              static_cast<int64_t>(12 + 45 + body.size()));
    opened.resize(12 + 45 + body.size());
    EXPECT_EQ(hex(opened),
              hex(hand_body(0, 1, hand_record(kConv, 7, 0x0102030405060708ull, body))));
}

TEST(ArchiveSafeName, Table) {
    const struct {
        const char* name;
        const char* safe;
    } cases[] = {
        {"alice", "alice"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"a/b:c", "a_b_c"},
        {"a\\b", "a_b"},
        {" .x. ", "x"},
        {". .x. .", ".x."},  // one round each: white space, dots, white space again
        {"\xC2\xA0\xE3\x80\x80"
         "name\xE2\x80\xA8\t",
         "name"},  // U+00A0, U+3000, U+2028
        {"..hidden", "hidden"},
        {"a..b", "a..b"},
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},  // U+200B is not white space
        {"/", "_"},
        {"../../etc", "_.._etc"},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::archive::safe_name(c.name), c.safe) << c.name;
}

TEST_F(Archive, ConversationDirectoriesFollowTheSafeName) {
    ASSERT_EQ(append("..", bytes_of("x")), 0);
    ASSERT_EQ(append("a/b:c", bytes_of("x")), 0);
    ASSERT_EQ(append(" .x. ", bytes_of("x")), 0);
    EXPECT_TRUE(fs::exists(log_path("_")));
    EXPECT_TRUE(fs::exists(log_path("a_b_c")));
    EXPECT_TRUE(fs::exists(log_path("x")));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(fs::path(root_) / "Chats"), fs::directory_iterator()),
        3);
}

TEST(ArchiveOpen, BodiesThatDoNotMatchTheirHeaderAreRefused) {
    const Bytes tag = tag_bytes(kWriterA);
    const Bytes rec = hand_record(kConv, 1, 2, bytes_of("body"));
    const struct {
        const char* what;
        Bytes block;
        int64_t rc;
    } cases[] = {
        {"well formed", hand_block(5, tag, hand_body(5, 1, rec)), 12 + 49},
        {"no records", hand_block(5, tag, hand_body(5, 0, {})), 12},
        {"two records", hand_block(5, tag, hand_body(5, 2, cat({rec, rec}))), 12 + 98},
        {"body names another seq", hand_block(5, tag, hand_body(6, 1, rec)), ZV_ERR_MALFORMED},
        {"one trailing byte", hand_block(5, tag, cat({hand_body(5, 1, rec), Bytes{0}})),
         ZV_ERR_MALFORMED},
        {"count above the records", hand_block(5, tag, hand_body(5, 2, rec)), ZV_ERR_MALFORMED},
        {"cut record body", hand_block(5, tag, hand_body(5, 1, Bytes(rec.begin(), rec.end() - 1))),
         ZV_ERR_MALFORMED},
        {"cut record head",
         hand_block(5, tag, hand_body(5, 1, Bytes(rec.begin(), rec.begin() + 44))),
         ZV_ERR_MALFORMED},
        {"body shorter than its head", hand_block(5, tag, Bytes(11, 0)), ZV_ERR_MALFORMED},
        {"wrong archive id", hand_block(5, tag, hand_body(5, 1, rec), kKey, Bytes(32, 0x23)),
         ZV_ERR_MALFORMED},
        {"wrong key", hand_block(5, tag, hand_body(5, 1, rec), Bytes(32, 0x12)), ZV_ERR_MALFORMED},
        {"11 bytes", Bytes(11, 0), ZV_ERR_MALFORMED},
        {"header only", Bytes(12, 0), ZV_ERR_MALFORMED},
    };
    for (const auto& c : cases) {
        Bytes dst(256, 0xEE);
        EXPECT_EQ(zv_archive_open_block(kKey.data(), kArchive.data(), c.block.data(),
                                        c.block.size(), dst.data(), dst.size()),
                  c.rc)
            << c.what;
        if (c.rc < 0) {
            EXPECT_EQ(dst[0], 0xEE) << c.what;
        }
        // Without a buffer, authentic blocks answer "too small" and others "malformed".
        EXPECT_EQ(zv_archive_open_block(kKey.data(), kArchive.data(), c.block.data(),
                                        c.block.size(), nullptr, 0),
                  c.rc < 0 ? ZV_ERR_MALFORMED : ZV_ERR_BUFFER)
            << c.what;
        uint8_t conv[32];
        EXPECT_EQ(zv_archive_peek_conv(kKey.data(), kArchive.data(), c.block.data(), c.block.size(),
                                       conv),
                  c.rc > 12 ? 0 : ZV_ERR_MALFORMED)
            << c.what;
    }
    const Bytes good = hand_block(5, tag, hand_body(5, 1, rec));
    Bytes dst(61);
    EXPECT_EQ(zv_archive_open_block(kKey.data(), kArchive.data(), good.data(), good.size(),
                                    dst.data(), 60),
              ZV_ERR_BUFFER);
    uint32_t t;
    uint64_t s;
    EXPECT_EQ(zv_archive_block_id(good.data(), 11, &t, &s), ZV_ERR_MALFORMED);
    EXPECT_EQ(zv_archive_block_id(good.data(), 12, &t, &s), 0);
    EXPECT_EQ(s, 5u);
}

TEST_F(Archive, IngestAppendsOnceAndRefusesWhatDoesNotOpen) {
    const Bytes block = hand_block(40, tag_bytes(kWriterB),
                                   hand_body(40, 1, hand_record(kConv, 1, 2, bytes_of("b"))));
    auto ingest = [&](const Bytes& b) {
        return zv_archive_ingest(root_.c_str(), "bob", kKey.data(), kArchive.data(), b.data(),
                                 b.size());
    };
    EXPECT_EQ(ingest(block), 1);
    EXPECT_EQ(ingest(block), 0);
    const Bytes log = read_file(log_path("bob"));
    EXPECT_EQ(hex(log), hex(cat({le32(static_cast<uint32_t>(block.size())), block})));
    // Another block under the same writer and seq counts as present, contents unseen.
    const Bytes twin = hand_block(40, tag_bytes(kWriterB),
                                  hand_body(40, 1, hand_record(kConv, 9, 9, bytes_of("c"))));
    EXPECT_EQ(ingest(twin), 0);
    Bytes tampered = block;
    tampered.back() ^= 1;
    EXPECT_EQ(ingest(tampered), ZV_ERR_MALFORMED);
    EXPECT_EQ(ingest(Bytes(11, 0)), ZV_ERR_MALFORMED);
    EXPECT_EQ(hex(read_file(log_path("bob"))), hex(log));
    EXPECT_FALSE(fs::exists(fs::path(root_) / "seq.bin"));
}

TEST_F(Archive, ExportSelectsOneWriterFromASequenceOn) {
    ASSERT_EQ(append("c", bytes_of("a0"), kWriterA), 0);
    ASSERT_EQ(append("c", bytes_of("b1"), kWriterB), 0);
    ASSERT_EQ(append("c", bytes_of("a2"), kWriterA), 0);
    const std::vector<Bytes> blocks = blocks_of(read_file(log_path("c")));
    ASSERT_EQ(blocks.size(), 3u);
    auto entry = [&](int i) {
        return cat({le32(static_cast<uint32_t>(blocks[i].size())), blocks[i]});
    };
    uint32_t a = 0, b = 0;
    zv_writer_tag(kWriterA.data(), &a);
    zv_writer_tag(kWriterB.data(), &b);
    EXPECT_EQ(hex(export_of("c", a)), hex(cat({entry(0), entry(2)})));
    EXPECT_EQ(hex(export_of("c", a, 1)), hex(entry(2)));
    EXPECT_EQ(hex(export_of("c", a, 3)), "");
    EXPECT_EQ(hex(export_of("c", b)), hex(entry(1)));
    EXPECT_EQ(hex(export_of("c", a ^ 1)), "");
    EXPECT_EQ(hex(export_of("nobody", a)), "");

    const size_t total = entry(0).size() + entry(2).size();
    Bytes small(total - 1, 0xEE);
    EXPECT_EQ(zv_archive_export(root_.c_str(), "c", &a, 0, small.data(), small.size()),
              ZV_ERR_BUFFER);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t x) { return x == 0xEE; }));
    EXPECT_EQ(zv_archive_export(root_.c_str(), "c", &a, 0, nullptr, 0), ZV_ERR_BUFFER);
    EXPECT_EQ(zv_archive_export(root_.c_str(), "nobody", &a, 0, nullptr, 0), 0);

    // The export is the log format: ingesting its blocks elsewhere rebuilds the same entries.
    const std::string other = (dir_ / "other").string();
    for (const Bytes& blk : blocks_of(export_of("c", a)))
        EXPECT_EQ(zv_archive_ingest(other.c_str(), "c", kKey.data(), kArchive.data(), blk.data(),
                                    blk.size()),
                  1);
    EXPECT_EQ(hex(read_file(log_path("c", other))), hex(cat({entry(0), entry(2)})));
}

TEST_F(Archive, MerkleRootOverZeroOneAndThreeBlocks) {
    EXPECT_EQ(root_hex(), std::string(64, '0'));
    const Bytes bodies[] = {bytes_of("m0"), bytes_of("m1"), bytes_of("m2")};
    auto plain = [&](int i) {
        return hand_body(i, 1, hand_record(kConv, 7, 0x0102030405060708ull, bodies[i]));
    };
    ASSERT_EQ(append("c", bodies[0]), 0);
    EXPECT_EQ(root_hex(), hex(leaf(plain(0))));
    ASSERT_EQ(append("c", bodies[1]), 0);
    EXPECT_EQ(root_hex(), hex(node(leaf(plain(0)), leaf(plain(1)))));
    ASSERT_EQ(append("d", bodies[2]), 0);
    const zv::Digest l2 = leaf(plain(2));
    EXPECT_EQ(root_hex(), hex(node(node(leaf(plain(0)), leaf(plain(1))), node(l2, l2))));
}

TEST_F(Archive, MerkleRootIgnoresPlacementAndOrderButOrdersByWriterTag) {
    // Two writers; blocks of B come first or last by the tags' byte order.
    ASSERT_EQ(append("x", bytes_of("a0"), kWriterA), 0);
    ASSERT_EQ(append("y", bytes_of("b1"), kWriterB), 0);
    ASSERT_EQ(append("x", bytes_of("a2"), kWriterA), 0);
    ASSERT_EQ(append("y", bytes_of("b3"), kWriterB), 0);
    std::vector<Bytes> all;
    for (const char* c : {"x", "y"})
        for (Bytes& b : blocks_of(read_file(log_path(c)))) all.push_back(std::move(b));
    const std::string first = root_hex();

    // Expected by hand: leaves sorted by (tag bytes, seq).
    std::vector<std::pair<Bytes, zv::Digest>> keyed;
    for (const Bytes& b : all) {
        Bytes body(256);
        const int64_t n = zv_archive_open_block(kKey.data(), kArchive.data(), b.data(), b.size(),
                                                body.data(), body.size());
        ASSERT_GT(n, 0);
        body.resize(static_cast<size_t>(n));
        const Bytes key =
            cat({Bytes(b.begin() + 8, b.begin() + 12), Bytes(b.begin(), b.begin() + 8)});
        Bytes be_key(key.begin(), key.begin() + 4);
        for (int i = 11; i >= 4; --i)
            be_key.push_back(key[i]);  // seq big-endian for a byte-wise sort
        keyed.emplace_back(be_key, leaf(body));
    }
    std::sort(keyed.begin(), keyed.end());
    EXPECT_EQ(first, hex(node(node(keyed[0].second, keyed[1].second),
                              node(keyed[2].second, keyed[3].second))));

    // The same blocks spread differently, in reverse, with a duplicate elsewhere.
    const std::string other = (dir_ / "other").string();
    for (size_t i = all.size(); i-- > 0;) {
        const char* conv = i % 2 ? "p" : "q";
        ASSERT_EQ(zv_archive_ingest(other.c_str(), conv, kKey.data(), kArchive.data(),
                                    all[i].data(), all[i].size()),
                  1);
    }
    ASSERT_EQ(zv_archive_ingest(other.c_str(), "r", kKey.data(), kArchive.data(), all[0].data(),
                                all[0].size()),
              1);
    EXPECT_EQ(root_hex(other), first);

    // Blocks that do not open are left out; stray files in "Chats" are no conversations.
    Bytes junk = all[0];
    junk[20] ^= 1;
    ASSERT_EQ(zv_archive_ingest(other.c_str(), "s", kKey.data(), kArchive.data(), all[0].data(),
                                all[0].size()),
              1);
    {
        std::ofstream(log_path("s", other), std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(le32(static_cast<uint32_t>(junk.size())).data()),
                   4)
            .write(reinterpret_cast<const char*>(junk.data()),
                   static_cast<std::streamsize>(junk.size()));
    }
    write_file(fs::path(other) / "Chats" / "stray-file", bytes_of("not a conversation"));
    fs::create_directory(fs::path(other) / "Chats" / "\xFF");
    EXPECT_EQ(root_hex(other), first);
}

TEST_F(Archive, MediaPutTwiceKeepsTheSecondUnderFreshNonces) {
    auto put = [&](const Bytes& data) {
        return zv_archive_put_media(root_.c_str(), "c", "pic.jpg", kMediaKey.data(), kVault.data(),
                                    data.data(), data.size());
    };
    auto get = [&](Bytes& out, const Bytes& vault = kVault) {
        out.assign(64, 0);
        const int64_t n = zv_archive_get_media(root_.c_str(), "c", "pic.jpg", kMediaKey.data(),
                                               vault.data(), out.data(), out.size());
        if (n >= 0) out.resize(static_cast<size_t>(n));
        return n;
    };
    const fs::path file = fs::path(root_) / "Chats" / "c" / "Media" / "pic.jpg";
    ASSERT_EQ(put(bytes_of("first content")), 0);
    const Bytes one = read_file(file);
    ASSERT_EQ(put(bytes_of("second")), 0);
    const Bytes two = read_file(file);
    EXPECT_EQ(two.size(), 12 + 6 + 16u);
    EXPECT_NE(hex(Bytes(one.begin(), one.begin() + 12)), hex(Bytes(two.begin(), two.begin() + 12)));
    Bytes out;
    EXPECT_EQ(get(out), 6);
    EXPECT_EQ(out, bytes_of("second"));

    // What any reader of the layout does: the stored nonce opens the rest.
    const Bytes ad = cat({bytes_of("zv-media-vault"), Bytes{0}, kVault});
    auto opened = zv::aead_open(zv::Key32(kMediaKey.data(), 32), zv::Nonce12(two.data(), 12),
                                zv::ByteView(two).subspan(12), ad);
    ASSERT_TRUE(opened.has_value());

    Bytes small(5);
    EXPECT_EQ(zv_archive_get_media(root_.c_str(), "c", "pic.jpg", kMediaKey.data(), kVault.data(),
                                   small.data(), 5),
              ZV_ERR_BUFFER);
    EXPECT_EQ(get(out, Bytes(32, 0x56)), ZV_ERR_FILE);
    Bytes flipped = two;
    flipped[15] ^= 1;
    write_file(file, flipped);
    EXPECT_EQ(get(out), ZV_ERR_FILE);
    write_file(file, Bytes(11, 0));
    EXPECT_EQ(get(out), ZV_ERR_FILE);
    fs::remove(file);
    EXPECT_EQ(get(out), ZV_ERR_FILE);
    EXPECT_EQ(zv_archive_put_media(root_.c_str(), "c", "empty", kMediaKey.data(), kVault.data(),
                                   nullptr, 0),
              0);
    EXPECT_EQ(zv_archive_get_media(root_.c_str(), "c", "empty", kMediaKey.data(), kVault.data(),
                                   nullptr, 0),
              0);
}

// A put rewrites the file in place while another thread reads it: the reader
// sees one whole content or a file that does not open, and never falls over.
TEST_F(Archive, MediaReadWhileReplacedIsWholeOrRefused) {
    const Bytes big(1 << 20, 0xA5), small = bytes_of("small");
    ASSERT_EQ(zv_archive_put_media(root_.c_str(), "c", "m", kMediaKey.data(), kVault.data(),
                                   big.data(), big.size()),
              0);
    std::atomic<bool> done{false};
    std::thread putter([&] {
        for (int i = 0; i < 150; ++i) {
            const Bytes& data = i % 2 == 0 ? small : big;
            EXPECT_EQ(zv_archive_put_media(root_.c_str(), "c", "m", kMediaKey.data(), kVault.data(),
                                           data.data(), data.size()),
                      0);
        }
        done = true;
    });
    Bytes out(big.size());
    while (!done) {
        const int64_t n = zv_archive_get_media(root_.c_str(), "c", "m", kMediaKey.data(),
                                               kVault.data(), out.data(), out.size());
        if (n == ZV_ERR_FILE) continue;
        ASSERT_TRUE(n == static_cast<int64_t>(small.size()) ||
                    n == static_cast<int64_t>(big.size()));
        const Bytes& want = n == static_cast<int64_t>(small.size()) ? small : big;
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
    }
    putter.join();
}

// A put killed before its rename leaves its temporary, a whole sealed copy,
// behind; the next put in that conversation removes those older than ten
// minutes and keeps younger ones, which may be another put's at work.
TEST_F(Archive, AMediaPutRemovesItsStaleTemporaries) {
    const fs::path media = fs::path(root_) / "Chats" / "c" / "Media";
    const fs::path elsewhere = fs::path(root_) / "Chats" / "d" / "Media";
    fs::create_directories(media);
    fs::create_directories(elsewhere);
    const struct {
        const char* name;
        int age_minutes;
        bool kept;
    } files[] = {
        {".0123456789abcdef.tmp", 11, false},
        {".fedcba9876543210.tmp", 60 * 24 * 30, false},
        {".00112233445566ff.tmp", 9, true},
        {".0123456789ABCDEF.tmp", 11, true},  // no name a put makes
        {".0123456789abcde.tmp", 11, true},
        {"0123456789abcdef0.tmp", 11, true},
        {".0123456789abcdef.tmpx", 11, true},
        {"pic.jpg", 60, true},
    };
    auto age = [](const fs::path& p, int minutes) {
        const timespec t[2] = {{::time(nullptr) - minutes * 60, 0},
                               {::time(nullptr) - minutes * 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    for (const auto& f : files) {
        write_file(media / f.name, bytes_of("sealed copy"));
        age(media / f.name, f.age_minutes);
    }
    fs::create_directory(media / ".aaaaaaaaaaaaaaaa.tmp");
    age(media / ".aaaaaaaaaaaaaaaa.tmp", 60);
    write_file(elsewhere / ".0123456789abcdef.tmp", bytes_of("another conversation's"));
    age(elsewhere / ".0123456789abcdef.tmp", 60);

    const Bytes data = bytes_of("new");
    ASSERT_EQ(zv_archive_put_media(root_.c_str(), "c", "new", kMediaKey.data(), kVault.data(),
                                   data.data(), data.size()),
              0);
    for (const auto& f : files) EXPECT_EQ(fs::exists(media / f.name), f.kept) << f.name;
    EXPECT_TRUE(fs::is_directory(media / ".aaaaaaaaaaaaaaaa.tmp"));
    EXPECT_TRUE(fs::exists(elsewhere / ".0123456789abcdef.tmp"));
    EXPECT_TRUE(fs::exists(media / "new"));
}

TEST_F(Archive, AFailedMediaPutKeepsThePreviousContent) {
    const Bytes old = bytes_of("old picture");
    ASSERT_EQ(zv_archive_put_media(root_.c_str(), "c", "m", kMediaKey.data(), kVault.data(),
                                   old.data(), old.size()),
              0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The file size limit cuts the new content short, as a full disk would.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const Bytes big(1024, 7);
        ::_exit(zv_archive_put_media(root_.c_str(), "c", "m", kMediaKey.data(), kVault.data(),
                                     big.data(), big.size()) == ZV_ERR_FILE
                    ? 0
                    : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    Bytes out(64);
    ASSERT_EQ(zv_archive_get_media(root_.c_str(), "c", "m", kMediaKey.data(), kVault.data(),
                                   out.data(), out.size()),
              static_cast<int64_t>(old.size()));
    out.resize(old.size());
    EXPECT_EQ(out, old);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(root_) / "Chats" / "c" / "Media"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"m"});
}

TEST_F(Archive, CounterThatIsExhaustedOrUnreadableStopsTheAppend) {
    fs::create_directories(fs::path(root_) / "Chats");
    const fs::path seq = fs::path(root_) / "seq.bin";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"exhausted", [&] { write_file(seq, le64(UINT64_MAX)); }},
        {"unreadable", [&] { fs::create_directory(seq); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(seq);
        c.prepare();
        const auto before = fs::is_directory(seq) ? Bytes{} : read_file(seq);
        EXPECT_EQ(append("c", bytes_of("x")), ZV_ERR_FILE) << c.what;
        EXPECT_FALSE(fs::exists(log_path("c"))) << c.what;
        if (!fs::is_directory(seq)) {
            EXPECT_EQ(read_file(seq), before) << c.what;
        }
    }
    // Bytes beyond the eighth are ignored.
    fs::remove_all(seq);
    write_file(seq, cat({le64(41), Bytes{9, 9}}));
    ASSERT_EQ(append("c", bytes_of("x")), 0);
    EXPECT_EQ(counter(), 42u);
    // A block that holds the last number leaves none to hand out.
    fs::remove(seq);
    const Bytes last = hand_block(UINT64_MAX, tag_bytes(kWriterB), hand_body(UINT64_MAX, 0, {}));
    ASSERT_EQ(zv_archive_ingest(root_.c_str(), "d", kKey.data(), kArchive.data(), last.data(),
                                last.size()),
              1);
    EXPECT_EQ(append("c", bytes_of("y")), ZV_ERR_FILE);
}

// Writers of one root draw from one counter. One that was deleted, cut or
// restored from an older copy must not hand out a number a block of the root
// holds already: under the same writer that is the same nonce, and the root
// and peers would keep only one of the two blocks.
TEST_F(Archive, TheCounterNeverFallsBelowABlockOfAnyWriter) {
    const fs::path seq = fs::path(root_) / "seq.bin";
    const struct {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"deleted", [&] { fs::remove(seq); }},
        {"cut to 5 bytes",
         [&] {
             write_file(seq, Bytes{9, 0, 0, 0, 0});
         }},
        {"empty", [&] { write_file(seq, Bytes{}); }},
        {"restored to 0", [&] { write_file(seq, le64(0)); }},
        {"restored to 1", [&] { write_file(seq, le64(1)); }},
    };
    uint32_t tag_a = 0, tag_b = 0;
    ASSERT_EQ(zv_writer_tag(kWriterA.data(), &tag_a), 0);
    ASSERT_EQ(zv_writer_tag(kWriterB.data(), &tag_b), 0);
    for (const auto& c : cases) {
        fs::remove_all(root_);
        // B moved past A's numbers before the damage.
        const std::pair<const Bytes*, const char*> before[] = {
            {&kWriterA, "x"}, {&kWriterA, "y"}, {&kWriterB, "x"}, {&kWriterB, "y"}};
        for (const auto& [w, conv] : before)
            ASSERT_EQ(append(conv, bytes_of("b"), *w), 0) << c.what;
        c.damage();
        for (int i = 0; i < 2; ++i)
            for (const Bytes* w : {&kWriterA, &kWriterB})
                ASSERT_EQ(append(i % 2 ? "x" : "y", bytes_of("a"), *w), 0) << c.what;

        std::set<std::pair<uint32_t, uint64_t>> keys;
        std::vector<std::pair<std::pair<uint32_t, uint64_t>, Bytes>> bodies;
        size_t exported = 0;
        for (const char* conv : {"x", "y"}) {
            for (const Bytes& b : blocks_of(read_file(log_path(conv)))) {
                uint32_t tag = 0;
                uint64_t s = 0;
                ASSERT_EQ(zv_archive_block_id(b.data(), b.size(), &tag, &s), 0);
                keys.insert({tag, s});
                Bytes body(256);
                const int64_t n = zv_archive_open_block(kKey.data(), kArchive.data(), b.data(),
                                                        b.size(), body.data(), body.size());
                ASSERT_GT(n, 0);
                body.resize(static_cast<size_t>(n));
                const Bytes t = tag_bytes(tag == tag_a ? kWriterA : kWriterB);
                const uint32_t be =
                    uint32_t{t[0]} << 24 | uint32_t{t[1]} << 16 | uint32_t{t[2]} << 8 | t[3];
                bodies.push_back({{be, s}, body});
            }
            exported += blocks_of(export_of(conv, tag_a)).size();
            exported += blocks_of(export_of(conv, tag_b)).size();
        }
        EXPECT_EQ(keys.size(), 8u) << c.what << ": a writer and number serve twice";
        EXPECT_EQ(exported, 8u) << c.what;
        // Every block counts in the root: the tree over all eight by hand.
        std::sort(bodies.begin(), bodies.end());
        std::vector<zv::Digest> level;
        for (const auto& kb : bodies) level.push_back(leaf(kb.second));
        while (level.size() > 1) {
            std::vector<zv::Digest> next;
            for (size_t k = 0; k < level.size(); k += 2)
                next.push_back(node(level[k], level[k + 1 < level.size() ? k + 1 : k]));
            level = next;
        }
        EXPECT_EQ(root_hex(), hex(level[0])) << c.what;
        EXPECT_EQ(counter(), 8u) << c.what;
    }
}

// A log and its counter both put back to an older copy: the blocks cut off
// may live on at peers, so their numbers are not handed out again. The log's
// record still knows them.
TEST_F(Archive, ALogCutBackWithItsCounterStillCountsTheNumbersItHeld) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(append("c", bytes_of("x")), 0);
    const Bytes log = read_file(log_path("c"));
    write_file(log_path("c"), Bytes(log.begin(), log.begin() + 2 * (4 + 85 + 1)));
    write_file(fs::path(root_) / "seq.bin", le64(2));
    ASSERT_EQ(append("c", bytes_of("y")), 0);
    const auto blocks = blocks_of(read_file(log_path("c")));
    ASSERT_EQ(blocks.size(), 3u);
    uint32_t tag = 0;
    uint64_t seq = 0;
    ASSERT_EQ(zv_archive_block_id(blocks[2].data(), blocks[2].size(), &tag, &seq), 0);
    EXPECT_EQ(seq, 5u);
}

// Ingested blocks keep their writer's numbers, and the counter then moves
// past them too.
TEST_F(Archive, AMissingCounterResumesAfterTheHighestBlockOfAnyWriter) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(append("a", bytes_of("x")), 0);
    ASSERT_EQ(append("b", bytes_of("y")), 0);
    const Bytes theirs = hand_block(40, tag_bytes(kWriterB), hand_body(40, 0, {}));
    ASSERT_EQ(zv_archive_ingest(root_.c_str(), "b", kKey.data(), kArchive.data(), theirs.data(),
                                theirs.size()),
              1);
    EXPECT_EQ(counter(), 4u);
    fs::remove(fs::path(root_) / "seq.bin");
    ASSERT_EQ(append("c", bytes_of("z")), 0);
    EXPECT_EQ(counter(), 42u);
    uint32_t tag = 0;
    ASSERT_EQ(zv_writer_tag(kWriterA.data(), &tag), 0);
    const auto blocks = blocks_of(export_of("c", tag));
    ASSERT_EQ(blocks.size(), 1u);
    uint64_t seq = 0;
    ASSERT_EQ(zv_archive_block_id(blocks[0].data(), blocks[0].size(), &tag, &seq), 0);
    EXPECT_EQ(seq, 41u);
    // With no logs at all the counter starts at 0.
    fs::remove_all(fs::path(root_) / "Chats");
    fs::remove(fs::path(root_) / "seq.bin");
    ASSERT_EQ(append("d", bytes_of("w")), 0);
    EXPECT_EQ(counter(), 1u);
}

TEST_F(Archive, ConcurrentAppendsFromThreadsAndProcessesNeverShareASequence) {
    constexpr int kChildren = 3, kThreads = 3, kEach = 15;
    ASSERT_EQ(append("warm", bytes_of("w")), 0);  // creates the root before anyone races
    std::vector<pid_t> kids;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            for (int i = 0; i < kEach; ++i)
                bad += append("child" + std::to_string(c), bytes_of("c")) != 0;
            ::_exit(bad);
        }
        kids.push_back(pid);
    }
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                bad += append("thread" + std::to_string(t), bytes_of("t")) != 0;
        });
    for (auto& th : threads) th.join();
    for (pid_t pid : kids) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    EXPECT_EQ(bad.load(), 0);
    std::set<uint64_t> seqs;
    size_t blocks = 0;
    for (const auto& e : fs::directory_iterator(fs::path(root_) / "Chats"))
        for (const Bytes& b : blocks_of(read_file(e.path() / "conversation.zvlog"))) {
            uint32_t tag;
            uint64_t s;
            ASSERT_EQ(zv_archive_block_id(b.data(), b.size(), &tag, &s), 0);
            seqs.insert(s);
            ++blocks;
        }
    const size_t n = 1 + (kChildren + kThreads) * kEach;
    EXPECT_EQ(blocks, n);
    EXPECT_EQ(seqs.size(), n);
    EXPECT_EQ(*seqs.rbegin(), n - 1);
    EXPECT_EQ(counter(), n);
}

TEST_F(Archive, AFailedWriteLeavesNoCutEntryBehind) {
    ASSERT_EQ(append("c", bytes_of("before")), 0);
    const Bytes log = read_file(log_path("c"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The file size limit cuts the next entry short, as a full disk would.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{static_cast<rlim_t>(log.size() + 100),
                         static_cast<rlim_t>(log.size() + 100)};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(append("c", Bytes(1024, 7)) == ZV_ERR_FILE ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(hex(read_file(log_path("c"))), hex(log));
    ASSERT_EQ(append("c", bytes_of("after")), 0);
    EXPECT_EQ(blocks_of(read_file(log_path("c"))).size(), 2u);
}

// Sparse files stand in for results of 2^31 bytes, which the length convention cannot carry.
TEST_F(Archive, ResultsOfTwoGibibytesAreRefused) {
    fs::create_directories(fs::path(root_) / "Chats" / "big" / "Media");
    {
        const Bytes head = cat({le32(0x80000000u), Bytes(12, 0)});
        write_file(log_path("big"), head);
        ASSERT_EQ(::truncate(log_path("big").c_str(), 4 + 0x80000000ll), 0);
    }
    uint32_t tag = 0;
    uint8_t one = 0;
    EXPECT_EQ(zv_archive_export(root_.c_str(), "big", &tag, 0, &one, SIZE_MAX), ZV_ERR_BUFFER);
    const fs::path media = fs::path(root_) / "Chats" / "big" / "Media" / "huge";
    write_file(media, Bytes(12, 0));
    ASSERT_EQ(::truncate(media.c_str(), 12 + 0x80000000ll + 16), 0);
    EXPECT_EQ(zv_archive_get_media(root_.c_str(), "big", "huge", kMediaKey.data(), kVault.data(),
                                   &one, SIZE_MAX),
              ZV_ERR_FILE);
}

TEST_F(Archive, ArgumentsAndFileSystemFailures) {
    const char* r = root_.c_str();
    const uint8_t* k = kKey.data();
    const uint8_t* a = kArchive.data();
    const uint8_t* w = kWriterA.data();
    const uint8_t* c = kConv.data();
    uint8_t buf[64] = {};
    uint32_t tag = 0;
    EXPECT_EQ(zv_archive_append(r, "c", k, a, w, c, 0, 0, buf, size_t{ZV_ARCHIVE_MAX_BODY_LEN} + 1),
              ZV_ERR_ARG);
    EXPECT_FALSE(fs::exists(root_));  // argument faults touch no file

    const char* bad = "c\xFF";
    EXPECT_EQ(zv_archive_append(r, bad, k, a, w, c, 0, 0, buf, 1), ZV_ERR_UTF8);
    EXPECT_EQ(zv_archive_append(bad, "c", k, a, w, c, 0, 0, buf, 1), ZV_ERR_UTF8);
    EXPECT_EQ(zv_archive_export(r, bad, &tag, 0, buf, 1), ZV_ERR_UTF8);
    EXPECT_EQ(zv_archive_ingest(r, bad, k, a, buf, 12), ZV_ERR_UTF8);
    EXPECT_EQ(zv_archive_root(bad, k, a, buf), ZV_ERR_UTF8);
    EXPECT_EQ(zv_archive_put_media(r, "c", bad, k, a, buf, 1), ZV_ERR_UTF8);
    EXPECT_EQ(zv_archive_get_media(r, bad, "m", k, a, buf, 1), ZV_ERR_UTF8);
    EXPECT_FALSE(fs::exists(root_));

    // A root that is a regular file cannot hold "Chats".
    write_file(root_, bytes_of("file"));
    EXPECT_EQ(zv_archive_append(r, "c", k, a, w, c, 0, 0, buf, 1), ZV_ERR_FILE);
    EXPECT_EQ(zv_archive_export(r, "c", &tag, 0, buf, 1), ZV_ERR_FILE);
    EXPECT_EQ(zv_archive_root(r, k, a, buf), ZV_ERR_FILE);
    EXPECT_EQ(zv_archive_put_media(r, "c", "m", k, a, buf, 1), ZV_ERR_FILE);
    EXPECT_EQ(zv_archive_get_media(r, "c", "m", k, a, buf, 1), ZV_ERR_FILE);
    const Bytes blk = hand_block(0, tag_bytes(kWriterA), hand_body(0, 0, {}));
    EXPECT_EQ(zv_archive_ingest(r, "c", k, a, blk.data(), blk.size()), ZV_ERR_FILE);
}

// One odd entry must not take the root of the whole archive down.
TEST_F(Archive, ALogPathThatIsADirectoryIsSkippedByTheRoot) {
    ASSERT_EQ(append("a", bytes_of("x")), 0);
    const std::string only_a = root_hex();
    ASSERT_EQ(append("c", bytes_of("y")), 0);
    ASSERT_NE(root_hex(), only_a);
    fs::remove(log_path("c"));
    fs::create_directory(log_path("c"));
    EXPECT_EQ(root_hex(), only_a);
    uint8_t out[32];
    uint32_t tag = 0;
    EXPECT_EQ(zv_archive_export(root_.c_str(), "c", &tag, 0, out, sizeof out), ZV_ERR_FILE);
    EXPECT_EQ(append("c", bytes_of("z")), ZV_ERR_FILE);
}

// Every archive export refuses an empty root, which would join to "/Chats".
// Run chrooted, so that a fault shows as a folder in the test's own directory.
TEST_F(Archive, AnEmptyRootIsABadArgument) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs chroot";
    fs::create_directories(dir_ / "jail");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chroot((dir_ / "jail").c_str()) != 0 || ::chdir("/") != 0) ::_exit(100);
        const uint8_t* k = kKey.data();
        const uint8_t* a = kArchive.data();
        uint8_t buf[64] = {};
        uint32_t tag = 0;
        const Bytes blk = hand_block(0, tag_bytes(kWriterA), hand_body(0, 0, {}));
        const int64_t results[] = {
            zv_archive_append("", "c", k, a, kWriterA.data(), kConv.data(), 0, 0, buf, 1),
            zv_archive_export("", "c", &tag, 0, buf, sizeof buf),
            zv_archive_ingest("", "c", k, a, blk.data(), blk.size()),
            zv_archive_root("", k, a, buf),
            zv_archive_put_media("", "c", "m", kMediaKey.data(), kVault.data(), buf, 1),
            zv_archive_get_media("", "c", "m", kMediaKey.data(), kVault.data(), buf, sizeof buf),
        };
        int bad = 0;
        for (size_t i = 0; i < std::size(results); ++i)
            if (results[i] != ZV_ERR_ARG) bad |= 1 << i;
        ::_exit(bad);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "bit i: call i did not answer ZV_ERR_ARG";
    EXPECT_FALSE(fs::exists(dir_ / "jail" / "Chats"));
}

// A writer killed in the middle of an entry leaves its first bytes at the
// log's end, past the durable end its record names: the next append and
// ingest cut them off, so that what they add can be read. A log without a
// record (written before there were records) is cut back the same way.
TEST_F(Archive, ACutEntryAtTheEndIsCutOffBeforeTheNextWrite) {
    uint32_t tag = 0;
    ASSERT_EQ(zv_writer_tag(kWriterA.data(), &tag), 0);
    const fs::path record = log_path("c").parent_path() / "conversation.zvend";
    const struct {
        const char* what;
        size_t cut_to;
        bool record;
    } cuts[] = {{"inside the length", 2, true},
                {"inside the block", 1000, true},
                {"inside the length, no record", 2, false},
                {"inside the block, no record", 1000, false}};
    for (const auto& c : cuts) {
        fs::remove_all(root_);
        ASSERT_EQ(append("c", bytes_of("first")), 0);
        const Bytes whole = read_file(log_path("c"));
        const Bytes whole_record = read_file(record);
        ASSERT_EQ(append("c", Bytes(65536, 7)), 0);
        const Bytes big = read_file(log_path("c"));
        write_file(log_path("c"), Bytes(big.begin(), big.begin() + whole.size() + c.cut_to));
        if (c.record)
            write_file(record, whole_record);
        else
            fs::remove(record);

        ASSERT_EQ(append("c", bytes_of("third")), 0) << c.what;
        const auto blocks = blocks_of(export_of("c", tag));
        ASSERT_EQ(blocks.size(), 2u) << c.what;
        Bytes body(256);
        const int64_t n = zv_archive_open_block(kKey.data(), kArchive.data(), blocks[1].data(),
                                                blocks[1].size(), body.data(), body.size());
        ASSERT_GT(n, 0) << c.what;
        body.resize(static_cast<size_t>(n));
        EXPECT_EQ(Bytes(body.end() - 5, body.end()), bytes_of("third")) << c.what;
        EXPECT_EQ(fs::file_size(log_path("c")), whole.size() + 4 + blocks[1].size()) << c.what;

        // An ingested block lands after a cut entry too, and counts in the root.
        const uintmax_t before = fs::file_size(log_path("c"));
        std::ofstream(log_path("c"), std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(big.data() + whole.size()), 1000);
        const Bytes theirs = hand_block(9, tag_bytes(kWriterB), hand_body(9, 0, {}));
        ASSERT_EQ(zv_archive_ingest(root_.c_str(), "c", kKey.data(), kArchive.data(), theirs.data(),
                                    theirs.size()),
                  1)
            << c.what;
        EXPECT_EQ(blocks_of(read_file(log_path("c"))).size(), 3u) << c.what;
        EXPECT_EQ(fs::file_size(log_path("c")), before + 4 + theirs.size()) << c.what;
    }
}

// Damage from outside (a flipped bit, a copy cut short) must never make a
// writer cut off answered blocks. Past the durable end that the log's record
// names only a torn entry can lie; damage before it leaves the file as it is.
TEST_F(Archive, DamageToALogNeverCutsItsAnsweredBlocks) {
    const std::string built = (dir_ / "built").string();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(append("c", Bytes(16, 0x42), kWriterA, built), 0);
    const Bytes whole = read_file(log_path("c", built));
    const size_t entry = 4 + 85 + 16;
    ASSERT_EQ(whole.size(), 100 * entry);
    const size_t tenth = 10 * entry, last = 99 * entry;
    const Bytes torn = {0xff, 0xff, 0x00, 0x00, 7, 7, 7};
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
        int32_t append_rc, ingest_rc;
    } cases[] = {
        {"a length in the middle grows", [&](Bytes& l) { l[tenth + 2] ^= 0x01; }, 0, 1},
        {"a length in the middle shrinks", [&](Bytes& l) { l[tenth] ^= 0x01; }, 0, 1},
        {"a length in the middle grows, then a torn entry",
         [&](Bytes& l) {
             l[tenth + 2] ^= 0x01;
             l.insert(l.end(), torn.begin(), torn.end());
         },
         0, 1},
        {"the last length grows", [&](Bytes& l) { l[last + 2] ^= 0x01; }, ZV_ERR_FILE, ZV_ERR_FILE},
        {"the last length grows, then a torn entry",
         [&](Bytes& l) {
             l[last + 2] ^= 0x01;
             l.insert(l.end(), torn.begin(), torn.end());
         },
         ZV_ERR_FILE, ZV_ERR_FILE},
        {"cut short inside the last entry", [&](Bytes& l) { l.resize(l.size() - 10); }, ZV_ERR_FILE,
         ZV_ERR_FILE},
    };
    const Bytes theirs = hand_block(1000, tag_bytes(kWriterB), hand_body(1000, 0, {}));
    for (const auto& c : cases) {
        fs::remove_all(root_);
        fs::copy(built, root_, fs::copy_options::recursive);
        Bytes damaged = whole;
        c.damage(damaged);
        write_file(log_path("c"), damaged);
        // Without the torn bytes, which are no answered entry's.
        const size_t kept = std::min(damaged.size(), whole.size());

        EXPECT_EQ(append("c", bytes_of("next")), c.append_rc) << c.what;
        EXPECT_EQ(zv_archive_ingest(root_.c_str(), "c", kKey.data(), kArchive.data(), theirs.data(),
                                    theirs.size()),
                  c.ingest_rc)
            << c.what;
        const Bytes now = read_file(log_path("c"));
        if (c.append_rc != 0) {
            EXPECT_EQ(hex(now), hex(damaged)) << c.what << ": a damaged log was changed";
            continue;
        }
        ASSERT_GE(now.size(), kept) << c.what;
        EXPECT_EQ(hex(Bytes(now.begin(), now.begin() + kept)),
                  hex(Bytes(damaged.begin(), damaged.begin() + kept)))
            << c.what << ": answered bytes were cut";
        EXPECT_EQ(now.size(), kept + (4 + 85 + 4) + (4 + theirs.size())) << c.what;
    }
}

// A process that cuts a log short without the root lock (a copy tool, a
// careless repair) must not kill a reader: it answers the whole result or
// ZV_ERR_FILE.
TEST_F(Archive, AReaderSurvivesALogCutShortUnderIt) {
    char in_memory[] = "/dev/shm/zv-archive-test-XXXXXX";
    if (::mkdtemp(in_memory) != nullptr) {
        fs::remove_all(dir_);
        dir_ = in_memory;
        root_ = (dir_ / "root").string();
    }
    const auto tag = zv::archive::writer_tag(std::span<const uint8_t, 16>(kWriterA.data(), 16));
    const Bytes body(2048, 0x61);
    Bytes log;
    for (uint64_t i = 0; i < 8192; ++i) {
        const zv::archive::Record r{std::span<const uint8_t, 32>(kConv.data(), 32), 1, 2, body};
        const auto e =
            zv::archive::seal_entry(zv::Key32(kKey.data(), 32),
                                    std::span<const uint8_t, 32>(kArchive.data(), 32), i, tag, r);
        log.insert(log.end(), e.begin(), e.end());
    }
    // The cuts: a log cut before the read begins is read as it then is, so
    // each cut's whole entries give a result of their own.
    const size_t entry = log.size() / 8192;
    std::vector<size_t> cuts;
    std::set<std::string> roots;
    for (size_t k = 2; k <= 8; ++k) {
        cuts.push_back(log.size() / k);
        const std::string prefix_root = (dir_ / ("prefix" + std::to_string(k))).string();
        fs::create_directories(log_path("c", prefix_root).parent_path());
        write_file(log_path("c", prefix_root),
                   Bytes(log.begin(), log.begin() + cuts.back() / entry * entry));
        roots.insert(root_hex(prefix_root));
    }
    fs::create_directories(log_path("c").parent_path());
    write_file(log_path("c"), log);
    roots.insert(root_hex());
    const std::string expected = root_hex();
    uint32_t tag_value = 0;
    ASSERT_EQ(zv_writer_tag(kWriterA.data(), &tag_value), 0);

    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        Bytes out(log.size());
        for (int round = 0; round < 40; ++round) {
            uint8_t r[32];
            const int32_t rc = zv_archive_root(root_.c_str(), kKey.data(), kArchive.data(), r);
            if (rc == 0 && !roots.count(hex(std::vector<uint8_t>(r, r + 32)))) ::_exit(1);
            if (rc != 0 && rc != ZV_ERR_FILE) ::_exit(2);
            const int64_t n =
                zv_archive_export(root_.c_str(), "c", &tag_value, 0, out.data(), out.size());
            if (n >= 0 &&
                (n % entry != 0 || !std::equal(out.begin(), out.begin() + n, log.begin())))
                ::_exit(3);
            if (n < 0 && n != ZV_ERR_FILE) ::_exit(4);
        }
        ::_exit(0);
    }
    // Each round cuts the log the reader may be reading, then puts a whole
    // copy in its place.
    const fs::path whole = log_path("c").parent_path() / "whole-copy";
    int st = 0;
    for (size_t i = 0; ::waitpid(reader, &st, WNOHANG) == 0; ++i) {
        write_file(whole, log);
        ASSERT_EQ(::truncate(log_path("c").c_str(), static_cast<off_t>(cuts[i % cuts.size()])), 0);
        fs::rename(whole, log_path("c"));
    }
    EXPECT_FALSE(WIFSIGNALED(st)) << "the reader died by signal " << WTERMSIG(st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "exit " << WEXITSTATUS(st);
    EXPECT_EQ(root_hex(), expected);
}

// The same cut entry made by a kill: a child is killed while its large entry
// is being written, and the appends after it must still be seen.
TEST_F(Archive, AWriterKilledInsideALargeWriteHidesNoLaterBlock) {
    ASSERT_EQ(append("c", bytes_of("first")), 0);
    const auto whole = fs::file_size(log_path("c"));
    constexpr size_t kLarge = size_t{64} << 20;
    bool cut = false;
    for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(append("c", Bytes(kLarge, 1)) == 0 ? 0 : 1);
        int st = 0;
        bool reaped = false;
        while (!reaped) {
            std::error_code ec;
            const auto size = fs::file_size(log_path("c"), ec);
            if (!ec && size > whole) {
                ::kill(pid, SIGKILL);
                break;
            }
            reaped = ::waitpid(pid, &st, WNOHANG) == pid;  // done before it was seen growing
        }
        if (!reaped) {
            ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        }
        const auto size = fs::file_size(log_path("c"));
        cut = size > whole && size < whole + 4 + kLarge + zv::archive::kBlockOverhead;
        if (!cut) {
            ASSERT_EQ(::truncate(log_path("c").c_str(), static_cast<off_t>(whole)), 0);
        }
    }
    ASSERT_TRUE(cut) << "no kill landed inside the write";
    ASSERT_EQ(append("c", bytes_of("after")), 0);
    uint32_t tag = 0;
    ASSERT_EQ(zv_writer_tag(kWriterA.data(), &tag), 0);
    EXPECT_EQ(blocks_of(export_of("c", tag)).size(), 2u);
}

// Writers killed at random points: every block answered 0 reads back, and no
// sequence number serves twice.
TEST_F(Archive, WritersKilledAtRandomPointsLoseNoAnsweredBlock) {
    // On a memory file system no flush takes time, so most kills land inside
    // a write; on a disk most land while the kernel flushes.
    char in_memory[] = "/dev/shm/zv-archive-test-XXXXXX";
    if (::mkdtemp(in_memory) != nullptr) {
        fs::remove_all(dir_);
        dir_ = in_memory;
        root_ = (dir_ / "root").string();
    }
    constexpr int kWriters = 3, kRounds = 8;
    ASSERT_EQ(append("warm", bytes_of("w")), 0);
    int answered[2];
    ASSERT_EQ(::pipe(answered), 0);
    ASSERT_EQ(::fcntl(answered[0], F_SETFL, O_NONBLOCK), 0);
    std::srand(12345);
    std::set<uint64_t> promised;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> kids;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(answered[0]);
                for (uint64_t i = 0; i < 10000; ++i) {
                    const uint64_t id = uint64_t(round) << 32 | uint64_t(w) << 16 | i;
                    // Some bodies are large, so that kills land inside their write.
                    Bytes body = cat({le64(id), Bytes(i % 3 == 0 ? (1u << 21) : 64, 0x5A)});
                    if (append(w % 2 ? "odd" : "even", body) != 0) ::_exit(1);
                    if (::write(answered[1], &id, sizeof id) != sizeof id) ::_exit(1);
                }
                ::_exit(0);
            }
            kids.push_back(pid);
        }
        // Kills fall after at least one answered append of the round, however slow the disk.
        pollfd ready{answered[0], POLLIN, 0};
        EXPECT_EQ(::poll(&ready, 1, 10000), 1) << "no append answered within 10 s";
        for (uint64_t id; ::read(answered[0], &id, sizeof id) == sizeof id;) promised.insert(id);
        ::usleep(static_cast<useconds_t>(std::rand() % 20000));
        for (pid_t pid : kids) {
            ::usleep(static_cast<useconds_t>(std::rand() % 3000));
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : kids) {
            int st = 0;
            ASSERT_EQ(::waitpid(pid, &st, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(st)) << "a writer failed an append";
        }
    }
    ::close(answered[1]);
    for (uint64_t id; ::read(answered[0], &id, sizeof id) == sizeof id;) promised.insert(id);
    ::close(answered[0]);
    ASSERT_GT(promised.size(), 0u);

    std::set<uint64_t> found, seqs;
    size_t blocks = 0;
    for (const char* conv : {"warm", "even", "odd"}) {
        for (const Bytes& b : blocks_of(read_file(log_path(conv)))) {
            uint32_t tag;
            uint64_t seq;
            ASSERT_EQ(zv_archive_block_id(b.data(), b.size(), &tag, &seq), 0);
            seqs.insert(seq);
            ++blocks;
            Bytes body(b.size());
            const int64_t n = zv_archive_open_block(kKey.data(), kArchive.data(), b.data(),
                                                    b.size(), body.data(), body.size());
            ASSERT_GE(n, 12 + 45) << conv;
            if (std::string(conv) == "warm") continue;
            uint64_t id = 0;
            for (int i = 7; i >= 0; --i) id = id << 8 | body[12 + 45 + i];
            found.insert(id);
        }
    }
    EXPECT_EQ(seqs.size(), blocks) << "a sequence number served twice";
    for (uint64_t id : promised) EXPECT_TRUE(found.count(id)) << "answered block lost: " << id;
    EXPECT_GT(counter(), *seqs.rbegin());
}

}  // namespace
