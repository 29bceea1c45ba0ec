// The archive on disk: the sequence counter, conversation logs and media files.
#include "archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "archive_constants.h"
#include "archive_files.h"
#include "archive_log.h"
#include "core/common/utf8.h"
#include "core/zv-entropy/generator.h"

namespace zv::archive {
namespace {

using files::Fd;
using files::join;

constexpr const char* kChats = "Chats";
constexpr const char* kMedia = "Media";
constexpr const char* kSeq = "seq.bin";
constexpr const char* kSeqTmp = "seq.bin.tmp";

std::string chats_dir(const std::string& root) {
    return join(root, kChats);
}
std::string conv_dir(const std::string& root, const std::string& conv_name) {
    return join(chats_dir(root), safe_name(conv_name));
}

// Calls f(dir) for every conversation directory of the root, until it
// answers false; stray files in "Chats" are skipped. False when listing fails
// or f does.
template <typename F>
bool for_each_conv_dir(const std::string& root, F&& f) {
    const std::string chats = chats_dir(root);
    DIR* dir = ::opendir(chats.c_str());
    if (dir == nullptr) return errno == ENOENT;
    bool ok = true;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || !valid_utf8(name)) continue;
        if (e->d_type != DT_DIR) {
            struct stat st;
            if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
            if (::stat(join(chats, name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        }
        if (!f(join(chats, safe_name(name)))) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

// Calls f(log) for the log of every conversation of the root; a log path that
// is not a regular file is skipped. False when a log that is there cannot be
// read whole, or changes while it is read.
template <typename F>
bool for_each_log(const std::string& root, F&& f) {
    std::vector<std::uint8_t> bytes;
    return for_each_conv_dir(root, [&](const std::string& dir) {
        const log::Read read = log::read_whole_log(join(dir, log::kLogName), bytes);
        if (read == log::Read::ok) f(ByteView(bytes));
        return read != log::Read::failed;
    });
}

// The next block_seq: one past the highest number the counter or any block of
// any writer in the root's logs has reached. Each writer of the root draws
// from the one counter, and a counter that was deleted, cut or restored from
// an older copy must not hand out a number again; ingested blocks count too,
// so the root and peers never see two blocks under one writer and number. A
// counter that exists but cannot be read stops the append.
bool next_seq(const std::string& root, std::uint64_t& next) {
    if (!files::read_counter(join(root, kSeq), next)) return false;
    return for_each_conv_dir(root, [&](const std::string& dir) {
        std::uint64_t floor = 0;
        if (!log::seq_floor(dir, floor)) return false;
        next = std::max(next, floor);
        return true;
    });
}

// A media temporary: a full stop, 16 hex digits, ".tmp".
bool media_temporary(std::string_view name) noexcept {
    constexpr std::size_t kLen = 1 + 16 + 4;
    return name.size() == kLen && name.front() == '.' && name.ends_with(".tmp") &&
           std::all_of(name.begin() + 1, name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A put killed between writing its temporary and renaming it leaves a whole
// sealed copy behind for ever. One untouched for ten minutes belongs to no
// put still at work: a put writes its temporary from start to end at once.
void remove_stale_media_temporaries(const std::string& dir) noexcept {
    constexpr time_t kStaleAfter = 10 * 60;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        if (!media_temporary(e->d_name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_mtim.tv_sec < now - kStaleAfter)
            (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

std::array<std::uint8_t, 47> media_ad(Id32 vault_id) noexcept {
    return labelled_bytes<47>(kMediaAdLabel, {vault_id});
}

bool append_to_conv(const std::string& root, const std::string& conv_name, ByteView entry) {
    const std::string dir = conv_dir(root, conv_name);
    return files::ensure_dir(dir) && log::append_entry(dir, entry);
}

}  // namespace

Status append(const std::string& root, const std::string& conv_name, const ArchiveKeys& keys,
              std::span<const std::uint8_t, 16> writer_id, const Record& record) {
    if (!files::ensure_dir(chats_dir(root))) return Status::file;
    files::RootLock lock;
    if (!lock.acquire(root)) return Status::file;
    const WriterTag tag = writer_tag(writer_id);
    std::uint64_t seq = 0;
    if (!next_seq(root, seq)) return Status::file;
    if (seq == UINT64_MAX) return Status::file;  // block_seq overflow
    // The counter moves before the number is used, so that a writer killed
    // at any point never leaves a number to be sealed a second time.
    if (!files::write_counter(join(root, kSeq), join(root, kSeqTmp), seq + 1)) return Status::file;
    const auto entry = seal_entry(keys.history_key, keys.archive_id, seq, tag, record);
    return append_to_conv(root, conv_name, entry) ? Status::ok : Status::file;
}

Status ingest(const std::string& root, const std::string& conv_name, const ArchiveKeys& keys,
              ByteView block, bool& appended) {
    appended = false;
    if (!files::ensure_dir(chats_dir(root))) return Status::file;
    if (block.size() > 0xFFFFFFFFull || !open_block(keys.history_key, keys.archive_id, block))
        return Status::malformed;  // sealed block does not authenticate
    const auto header = read_header(block);
    if (!header) fatal("an opened archive block without a header");
    files::RootLock lock;
    if (!lock.acquire(root)) return Status::file;
    const std::string dir = conv_dir(root, conv_name);
    {
        std::vector<std::uint8_t> bytes;
        if (log::read_whole_log(join(dir, log::kLogName), bytes) != log::Read::ok)
            return Status::file;
        bool present = false;
        for_each_block(bytes, [&](ByteView b) {
            const auto h = read_header(b);
            if (h && h->seq == header->seq && h->tag == header->tag) present = true;
        });
        if (present) return Status::ok;
    }
    std::vector<std::uint8_t> entry(4 + block.size());
    ByteWriter w(entry);
    w.u32le(static_cast<std::uint32_t>(block.size()));
    w.bytes(block);
    if (!append_to_conv(root, conv_name, entry)) return Status::file;
    appended = true;
    return Status::ok;
}

Status export_blocks(const std::string& root, const std::string& conv_name,
                     std::uint32_t writer_tag, std::uint64_t from_seq, std::span<std::uint8_t> dst,
                     std::uint64_t& written) {
    written = 0;
    if (!files::ensure_dir(chats_dir(root))) return Status::file;
    files::RootLock lock;
    lock.acquire_shared(root);
    std::vector<std::uint8_t> bytes;
    if (log::read_whole_log(join(conv_dir(root, conv_name), log::kLogName), bytes) != log::Read::ok)
        return Status::file;
    auto wanted = [&](ByteView b) {
        const auto h = read_header(b);
        return h && tag_value(h->tag) == writer_tag && h->seq >= from_seq;
    };
    std::uint64_t total = 0;
    for_each_block(bytes, [&](ByteView b) {
        if (wanted(b)) total += 4 + b.size();
    });
    if (total > kMaxResultLen || total > dst.size()) return Status::buffer;
    ByteWriter w(dst);
    for_each_block(bytes, [&](ByteView b) {
        if (!wanted(b)) return;
        w.u32le(static_cast<std::uint32_t>(b.size()));
        w.bytes(b);
    });
    written = total;
    return Status::ok;
}

Status root_digest(const std::string& root, const ArchiveKeys& keys, Digest& out) {
    if (!files::ensure_dir(chats_dir(root))) return Status::file;
    files::RootLock lock;
    lock.acquire_shared(root);
    std::vector<Leaf> leaves;
    const bool ok = for_each_log(root, [&](ByteView bytes) {
        for_each_block(bytes, [&](ByteView b) {
            const auto opened = open_block(keys.history_key, keys.archive_id, b);
            const auto h = read_header(b);
            if (!opened || !h) return;
            const std::uint32_t tag_be = std::uint32_t{h->tag[0]} << 24 |
                                         std::uint32_t{h->tag[1]} << 16 |
                                         std::uint32_t{h->tag[2]} << 8 | h->tag[3];
            leaves.push_back(Leaf{tag_be, h->seq, sha256(opened->body.span())});
        });
    });
    if (!ok) return Status::file;
    out = merkle_root(std::move(leaves));
    return Status::ok;
}

Status put_media(const std::string& root, const std::string& conv_name,
                 const std::string& media_name, Key32 media_key, Id32 vault_id, ByteView data) {
    if (!files::ensure_dir(chats_dir(root))) return Status::file;
    const std::string dir = join(conv_dir(root, conv_name), kMedia);
    if (!files::ensure_dir(dir)) return Status::file;
    remove_stale_media_temporaries(dir);
    auto& random = entropy::global_generator();
    std::vector<std::uint8_t> file(kAeadNonceLen + data.size() + kAeadTagLen);
    // A fresh nonce per put: the same name with new content must not reuse a keystream.
    if (random.fill(file.data(), kAeadNonceLen) != 0) return Status::no_seed;
    const auto ad = media_ad(vault_id);
    aead_seal_into(media_key, Nonce12(file.data(), kAeadNonceLen), data, ad,
                   std::span<std::uint8_t>(file).subspan(kAeadNonceLen));
    // Written beside its name and renamed over it, so that a failed put keeps
    // the previous content and a reader never meets a half-written file. The
    // temporary name begins with a full stop, which no safe name does.
    std::uint8_t suffix[8];
    if (random.fill(suffix, sizeof suffix) != 0) return Status::no_seed;
    std::string tmp_name = ".";
    for (const std::uint8_t b : suffix) {
        tmp_name += "0123456789abcdef"[b >> 4];
        tmp_name += "0123456789abcdef"[b & 15];
    }
    const std::string tmp = join(dir, tmp_name + ".tmp");
    Fd fd(files::open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, files::kFileMode));
    if (!fd.ok()) return Status::file;
    if (files::write_all(fd.get(), file) && ::fsync(fd.get()) == 0 && fd.close() &&
        ::rename(tmp.c_str(), join(dir, safe_name(media_name)).c_str()) == 0)
        return Status::ok;
    ::unlink(tmp.c_str());
    return Status::file;
}

Status get_media(const std::string& root, const std::string& conv_name,
                 const std::string& media_name, Key32 media_key, Id32 vault_id,
                 std::span<std::uint8_t> dst, std::uint64_t& length) {
    length = 0;
    if (!files::ensure_dir(chats_dir(root))) return Status::file;
    std::vector<std::uint8_t> file;
    // Media of 2^31 bytes or more cannot be reported as a length.
    if (!files::read_whole(join(join(conv_dir(root, conv_name), kMedia), safe_name(media_name)),
                           kAeadNonceLen + kMaxResultLen + kAeadTagLen, file) ||
        file.size() < kAeadNonceLen + kAeadTagLen)
        return Status::file;
    const ByteView sealed(file.data(), file.size());
    const auto ad = media_ad(vault_id);
    auto plain = aead_open(media_key, Nonce12(sealed.data(), kAeadNonceLen),
                           sealed.subspan(kAeadNonceLen), ad);
    if (!plain) return Status::file;
    if (plain->size() > dst.size()) return Status::buffer;
    if (!plain->empty()) std::memcpy(dst.data(), plain->data(), plain->size());
    length = plain->size();
    return Status::ok;
}

}  // namespace zv::archive
