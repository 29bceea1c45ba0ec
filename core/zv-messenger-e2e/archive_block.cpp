// Sealed blocks of the archive and the safe-name rule of its folders.
#include <cstring>

#include "archive.h"
#include "archive_constants.h"
#include "core/common/fatal.h"
#include "core/common/unicode_space.h"
#include "core/common/utf8.h"

namespace zv::archive {
namespace {

std::array<std::uint8_t, 43> history_ad(Id32 archive_id) noexcept {
    return labelled_bytes<43>(kHistoryAdLabel, {archive_id});
}

}  // namespace

WriterTag writer_tag(std::span<const std::uint8_t, 16> writer_id) noexcept {
    const Digest d = labelled_hash(kWriterTagLabel, {writer_id});
    return {d[0], d[1], d[2], d[3]};
}

std::uint32_t tag_value(const WriterTag& t) noexcept {
    return std::uint32_t{t[0]} | std::uint32_t{t[1]} << 8 | std::uint32_t{t[2]} << 16 |
           std::uint32_t{t[3]} << 24;
}

std::optional<BlockHeader> read_header(ByteView block) noexcept {
    if (block.size() < kHeaderLen) return std::nullopt;
    ByteReader r(block);
    const std::uint64_t seq = must(r.u64le());
    const ByteView tag = must(r.take(4));
    return BlockHeader{seq, {tag[0], tag[1], tag[2], tag[3]}};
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

}  // namespace zv::archive
