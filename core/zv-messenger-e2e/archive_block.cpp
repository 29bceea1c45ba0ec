// Sealed blocks, the safe-name rule and the Merkle root of the archive.
#include <algorithm>
#include <cstring>

#include "common/fatal.h"
#include "common/identity_constants.h"
#include "common/unicode_space.h"
#include "common/utf8.h"
#include "zv-messenger-e2e/archive.h"

namespace zv::archive {
namespace {

ByteView label(std::string_view s) noexcept {
    return as_bytes(s.data(), s.size());
}

// "zv-history" || 0x00 || archive_id
std::array<std::uint8_t, 43> history_ad(Id32 archive_id) noexcept {
    std::array<std::uint8_t, 43> ad{};
    static_assert(identity::kHistoryAdLabel.size() == 10);
    std::memcpy(ad.data(), identity::kHistoryAdLabel.data(), 10);
    std::memcpy(ad.data() + 11, archive_id.data(), 32);
    return ad;
}

}  // namespace

WriterTag writer_tag(std::span<const std::uint8_t, 16> writer_id) noexcept {
    const Digest d = labelled_hash(label(identity::kWriterTagLabel), {writer_id});
    return {d[0], d[1], d[2], d[3]};
}

std::uint32_t tag_value(const WriterTag& t) noexcept {
    return std::uint32_t{t[0]} | std::uint32_t{t[1]} << 8 | std::uint32_t{t[2]} << 16 |
           std::uint32_t{t[3]} << 24;
}

std::optional<BlockHeader> read_header(ByteView block) noexcept {
    ByteReader r(block);
    auto seq = r.u64le();
    auto tag = r.take(4);
    if (!seq || !tag) return std::nullopt;
    return BlockHeader{*seq, {(*tag)[0], (*tag)[1], (*tag)[2], (*tag)[3]}};
}

std::vector<std::uint8_t> seal_entry(Key32 history_key, Id32 archive_id, std::uint64_t seq,
                                     const WriterTag& tag, const Record& record) {
    if (record.body.size() > kMaxBodyLen)
        fatal("archive record body beyond the block length limit");
    const std::size_t body_len = kBodyHeadLen + kRecordHeadLen + record.body.size();
    SecureBytes body(body_len);
    ByteWriter b(body.span());
    b.u64le(seq);
    b.u32le(1);
    b.bytes(record.conv_id);
    b.u8(record.kind);
    b.u64le(record.stamp);
    b.u32le(static_cast<std::uint32_t>(record.body.size()));
    b.bytes(record.body);

    const std::size_t block_len = kHeaderLen + body_len + kAeadTagLen;
    std::vector<std::uint8_t> entry(4 + block_len);
    ByteWriter e(entry);
    e.u32le(static_cast<std::uint32_t>(block_len));
    e.u64le(seq);
    e.bytes(tag);
    const auto ad = history_ad(archive_id);
    aead_seal_into(history_key, Nonce12(entry.data() + 4, kHeaderLen), body.span(), ad,
                   std::span<std::uint8_t>(entry).subspan(4 + kHeaderLen));
    return entry;
}

std::optional<OpenedBlock> open_block(Key32 history_key, Id32 archive_id, ByteView block) {
    const auto header = read_header(block);
    if (!header || block.size() - kHeaderLen < kAeadTagLen) return std::nullopt;
    const auto ad = history_ad(archive_id);
    auto body =
        aead_open(history_key, Nonce12(block.data(), kHeaderLen), block.subspan(kHeaderLen), ad);
    if (!body) return std::nullopt;
    ByteReader r(body->span());
    const auto seq = r.u64le();
    const auto count = r.u32le();
    if (!seq || !count || *seq != header->seq) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        if (!r.skip(32 + 1 + 8)) return std::nullopt;
        const auto n = r.u32le();
        if (!n || !r.skip(*n)) return std::nullopt;
    }
    if (!r.empty()) return std::nullopt;
    return OpenedBlock{std::move(*body), *count};
}

std::optional<std::array<std::uint8_t, 32>> first_conv(const OpenedBlock& b) noexcept {
    if (b.record_count == 0) return std::nullopt;
    std::array<std::uint8_t, 32> conv;
    std::memcpy(conv.data(), b.body.data() + kBodyHeadLen, 32);
    return conv;
}

std::string safe_name(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '_';
    struct CodePoint {
        std::size_t at;
        char32_t c;
    };
    std::vector<CodePoint> cps;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t at = pos;
        const auto c = next_code_point(s, pos);
        if (!c) fatal("safe name of a text that is not UTF-8");
        cps.push_back({at, *c});
    }
    std::size_t a = 0, b = cps.size();
    auto trim = [&](auto drop) {
        while (a < b && drop(cps[a].c)) ++a;
        while (b > a && drop(cps[b - 1].c)) --b;
    };
    trim(is_unicode_white_space);
    trim([](char32_t c) { return c == U'.'; });
    trim(is_unicode_white_space);
    if (a == b) return "_";
    const std::size_t to = b < cps.size() ? cps[b].at : s.size();
    return s.substr(cps[a].at, to - cps[a].at);
}

Digest merkle_root(std::vector<Leaf> leaves) {
    std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
        return a.tag_be != b.tag_be ? a.tag_be < b.tag_be : a.seq < b.seq;
    });
    leaves.erase(std::unique(leaves.begin(), leaves.end(),
                             [](const Leaf& a, const Leaf& b) {
                                 return a.tag_be == b.tag_be && a.seq == b.seq;
                             }),
                 leaves.end());
    if (leaves.empty()) return Digest{};
    std::vector<Digest> level;
    level.reserve(leaves.size());
    for (const Leaf& l : leaves)
        level.push_back(labelled_hash(label(identity::kMerkleLeafLabel), {l.digest}));
    while (level.size() > 1) {
        std::vector<Digest> next((level.size() + 1) / 2);
        for (std::size_t k = 0; k < next.size(); ++k) {
            const Digest& left = level[2 * k];
            const Digest& right = 2 * k + 1 < level.size() ? level[2 * k + 1] : left;
            next[k] = labelled_hash(label(identity::kMerkleNodeLabel), {left, right});
        }
        level = std::move(next);
    }
    return level[0];
}

}  // namespace zv::archive
