#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/crypto.h"
#include "core/common/secure_bytes.h"

namespace zv::archive {

constexpr std::size_t kHeaderLen = 12;      // block_seq (8) || writer tag (4), also the nonce
constexpr std::size_t kBodyHeadLen = 12;    // block_seq (8) || record count (4)
constexpr std::size_t kRecordHeadLen = 45;  // conv_id (32) || kind (1) || stamp (8) || length (4)
constexpr std::size_t kBlockOverhead =
    kHeaderLen + kBodyHeadLen + kRecordHeadLen + kAeadTagLen;  // 85
// A block must fit the log's 32-bit entry length.
constexpr std::uint64_t kMaxBodyLen = 0xFFFFFFFFull - kBlockOverhead;
// Lengths handed back as a signed 32-bit number.
constexpr std::uint64_t kMaxResultLen = 0x7FFFFFFFull;

using Id32 = std::span<const std::uint8_t, 32>;
using WriterTag = std::array<std::uint8_t, 4>;

WriterTag writer_tag(std::span<const std::uint8_t, 16> writer_id) noexcept;
// The tag as the interface passes it: its 4 bytes read little-endian.
std::uint32_t tag_value(const WriterTag& tag) noexcept;

struct BlockHeader {
    std::uint64_t seq = 0;
    WriterTag tag{};
};
std::optional<BlockHeader> read_header(ByteView block) noexcept;

struct Record {
    Id32 conv_id;
    std::uint8_t kind;
    std::uint64_t stamp;
    ByteView body;
};

// The log entry (4-byte length, then the sealed block) of a one-record block.
std::vector<std::uint8_t> seal_entry(Key32 history_key, Id32 archive_id, std::uint64_t seq,
                                     const WriterTag& tag, const Record& record);

struct OpenedBlock {
    SecureBytes body;  // the whole block body as it was sealed
    std::uint32_t record_count = 0;
};
// Authenticates and parses; nothing for a block that is short, does not open,
// or whose body is malformed or names another sequence number than its header.
std::optional<OpenedBlock> open_block(Key32 history_key, Id32 archive_id, ByteView block);
// The conversation id of the first record of an opened body.
std::optional<std::array<std::uint8_t, 32>> first_conv(const OpenedBlock& b) noexcept;

// Calls f(block) for every whole entry of a log; a cut last entry is ignored.
template <typename F>
void for_each_block(ByteView log, F&& f) {
    ByteReader r(log);
    while (auto len = r.u32le()) {
        auto block = r.take(*len);
        if (!block) break;
        f(*block);
    }
}

// Turns a conversation or media name (valid UTF-8) into one path component.
std::string safe_name(std::string_view name);

struct Leaf {
    std::uint32_t tag_be;  // the writer tag's bytes as a big-endian number
    std::uint64_t seq;
    Digest digest;  // SHA-256 of the block body
};
// The Merkle root over leaves; the first leaf met for each (tag, seq) counts.
Digest merkle_root(std::vector<Leaf> leaves);

enum class Status { ok, file, malformed, buffer, no_seed };

struct ArchiveKeys {
    Key32 history_key;
    Id32 archive_id;
};

// File-system operations under an archive root. Appends and ingests of one
// root are serialised across threads and processes by a lock file in the root.
Status append(const std::string& root, const std::string& conv_name, const ArchiveKeys& keys,
              std::span<const std::uint8_t, 16> writer_id, const Record& record);
// `appended` is false when a block of the same writer and sequence is there already.
Status ingest(const std::string& root, const std::string& conv_name, const ArchiveKeys& keys,
              ByteView block, bool& appended);
Status export_blocks(const std::string& root, const std::string& conv_name,
                     std::uint32_t writer_tag, std::uint64_t from_seq, std::span<std::uint8_t> dst,
                     std::uint64_t& written);
Status root_digest(const std::string& root, const ArchiveKeys& keys, Digest& out);
Status put_media(const std::string& root, const std::string& conv_name,
                 const std::string& media_name, Key32 media_key, Id32 vault_id, ByteView data);
Status get_media(const std::string& root, const std::string& conv_name,
                 const std::string& media_name, Key32 media_key, Id32 vault_id,
                 std::span<std::uint8_t> dst, std::uint64_t& length);

}  // namespace zv::archive
