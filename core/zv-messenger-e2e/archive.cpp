// The archive on disk: the sequence counter, conversation logs and media files.
#include "zv-messenger-e2e/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zavrona/random.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/identity_constants.h"
#include "common/utf8.h"

namespace zv::archive {
namespace {

constexpr const char* kChats = "Chats";
constexpr const char* kLogName = "conversation.zvlog";
constexpr const char* kMedia = "Media";
constexpr const char* kSeq = "seq.bin";
constexpr const char* kSeqTmp = "seq.bin.tmp";
constexpr const char* kLock = "seq.lock";
constexpr mode_t kFileMode = 0666;

class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    // Closing reports the last write errors of some file systems.
    bool close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string join(const std::string& a, const std::string& b) {
    return a + "/" + b;
}

std::string chats_dir(const std::string& root) {
    return join(root, kChats);
}
std::string conv_dir(const std::string& root, const std::string& conv_name) {
    return join(chats_dir(root), safe_name(conv_name));
}

bool ensure_dir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && std::filesystem::is_directory(path, ec);
}

int open_retry(const char* path, int flags, mode_t mode = 0) noexcept {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, ByteView bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool fsync_path(const std::string& dir) noexcept {
    Fd fd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
    return fd.ok() && ::fsync(fd.get()) == 0;
}

// A whole file mapped read-only; a missing file reads as empty.
class MappedFile {
  public:
    MappedFile() noexcept = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (map_ != nullptr) ::munmap(map_, size_);
    }

    bool open(const std::string& path, bool& missing) noexcept {
        missing = false;
        Fd fd(open_retry(path.c_str(), O_RDONLY));
        if (!fd.ok()) {
            missing = errno == ENOENT;
            return missing;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ == 0) return true;
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (p == MAP_FAILED) {
            size_ = 0;
            return false;
        }
        map_ = p;
        return true;
    }
    ByteView bytes() const noexcept {
        return map_ == nullptr ? ByteView()
                               : ByteView(static_cast<const std::uint8_t*>(map_), size_);
    }

  private:
    void* map_ = nullptr;
    std::size_t size_ = 0;
};

bool read_log(const std::string& path, MappedFile& log) noexcept {
    bool missing = false;
    return log.open(path, missing);
}

// Appends and ingests of one root take this lock: without it two writers can
// read the same counter and seal two blocks under one nonce. Readers of logs
// share it, so that no writer cuts back a failed entry of a log they have
// mapped (which would end the process with SIGBUS).
class RootLock {
  public:
    bool acquire(const std::string& root) noexcept { return take(root, O_RDWR, LOCK_EX); }
    // Readers go on without it when the root is not writable: nobody appends there then.
    void acquire_shared(const std::string& root) noexcept { (void)take(root, O_RDONLY, LOCK_SH); }

  private:
    bool take(const std::string& root, int mode, int operation) noexcept {
        fd_ =
            std::make_unique<Fd>(open_retry(join(root, kLock).c_str(), mode | O_CREAT, kFileMode));
        if (!fd_->ok()) return false;
        int rc;
        do {
            rc = ::flock(fd_->get(), operation);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    }

    std::unique_ptr<Fd> fd_;  // closing releases the lock
};

// Media are read, not mapped: a file cut short under a reader that has it
// mapped would end the process with SIGBUS. False for a missing file, a
// failed read, or one longer than `max`.
bool read_media(const std::string& path, std::size_t max, std::vector<std::uint8_t>& out) {
    Fd fd(open_retry(path.c_str(), O_RDONLY));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > max)
        return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // cut short since the stat: what is left is the file
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

// The next block_seq. Only a missing counter starts at 0: one that exists but
// cannot be read whole would restart the sequence and reuse nonces.
bool read_counter(const std::string& root, std::uint64_t& next) noexcept {
    Fd fd(open_retry(join(root, kSeq).c_str(), O_RDONLY));
    if (!fd.ok()) {
        next = 0;
        return errno == ENOENT;
    }
    std::uint8_t b[8];
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::read(fd.get(), b + got, sizeof b - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    ByteReader r(b);
    next = *r.u64le();
    return true;
}

// The new counter reaches stable storage, then replaces the old one, and the
// rename itself is made durable before any block uses the number.
bool write_counter(const std::string& root, std::uint64_t value) noexcept {
    const std::string tmp = join(root, kSeqTmp);
    std::uint8_t b[8];
    ByteWriter w(b);
    w.u64le(value);
    Fd fd(open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kFileMode));
    if (!fd.ok() || !write_all(fd.get(), b) || ::fsync(fd.get()) != 0 || !fd.close()) return false;
    if (::rename(tmp.c_str(), join(root, kSeq).c_str()) != 0) return false;
    return fsync_path(root);
}

std::array<std::uint8_t, 47> media_ad(Id32 vault_id) noexcept {
    std::array<std::uint8_t, 47> ad{};
    static_assert(identity::kMediaAdLabel.size() == 14);
    std::memcpy(ad.data(), identity::kMediaAdLabel.data(), 14);
    std::memcpy(ad.data() + 15, vault_id.data(), 32);
    return ad;
}

bool append_entry(const std::string& dir, ByteView entry) {
    if (!ensure_dir(dir)) return false;
    Fd fd(open_retry(join(dir, kLogName).c_str(), O_WRONLY | O_APPEND | O_CREAT, kFileMode));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return false;
    if (write_all(fd.get(), entry)) return fd.close();
    // A cut entry would swallow every entry appended after it; writers hold
    // the root's lock, so the size seen above is still the log's end.
    (void)::ftruncate(fd.get(), st.st_size);
    return false;
}

}  // namespace

Status append(const std::string& root, const std::string& conv_name, const ArchiveKeys& keys,
              std::span<const std::uint8_t, 16> writer_id, const Record& record) {
    if (!ensure_dir(chats_dir(root))) return Status::file;
    RootLock lock;
    if (!lock.acquire(root)) return Status::file;
    std::uint64_t seq = 0;
    if (!read_counter(root, seq)) return Status::file;
    if (seq == UINT64_MAX) return Status::file;  // block_seq overflow
    if (!write_counter(root, seq + 1)) return Status::file;
    const auto entry =
        seal_entry(keys.history_key, keys.archive_id, seq, writer_tag(writer_id), record);
    return append_entry(conv_dir(root, conv_name), entry) ? Status::ok : Status::file;
}

Status ingest(const std::string& root, const std::string& conv_name, const ArchiveKeys& keys,
              ByteView block, bool& appended) {
    appended = false;
    if (!ensure_dir(chats_dir(root))) return Status::file;
    if (block.size() > 0xFFFFFFFFull || !open_block(keys.history_key, keys.archive_id, block))
        return Status::malformed;  // sealed block does not authenticate
    const BlockHeader header = *read_header(block);
    RootLock lock;
    if (!lock.acquire(root)) return Status::file;
    const std::string dir = conv_dir(root, conv_name);
    {
        MappedFile log;
        if (!read_log(join(dir, kLogName), log)) return Status::file;
        bool present = false;
        for_each_block(log.bytes(), [&](ByteView b) {
            const auto h = read_header(b);
            if (h && h->seq == header.seq && h->tag == header.tag) present = true;
        });
        if (present) return Status::ok;
    }
    std::vector<std::uint8_t> entry(4 + block.size());
    ByteWriter w(entry);
    w.u32le(static_cast<std::uint32_t>(block.size()));
    w.bytes(block);
    if (!append_entry(dir, entry)) return Status::file;
    appended = true;
    return Status::ok;
}

Status export_blocks(const std::string& root, const std::string& conv_name,
                     std::uint32_t writer_tag, std::uint64_t from_seq, std::span<std::uint8_t> dst,
                     std::uint64_t& written) {
    written = 0;
    if (!ensure_dir(chats_dir(root))) return Status::file;
    RootLock lock;
    lock.acquire_shared(root);
    MappedFile log;
    if (!read_log(join(conv_dir(root, conv_name), kLogName), log)) return Status::file;
    auto wanted = [&](ByteView b) {
        const auto h = read_header(b);
        return h && tag_value(h->tag) == writer_tag && h->seq >= from_seq;
    };
    std::uint64_t total = 0;
    for_each_block(log.bytes(), [&](ByteView b) {
        if (wanted(b)) total += 4 + b.size();
    });
    if (total > kMaxResultLen || total > dst.size()) return Status::buffer;
    ByteWriter w(dst);
    for_each_block(log.bytes(), [&](ByteView b) {
        if (!wanted(b)) return;
        w.u32le(static_cast<std::uint32_t>(b.size()));
        w.bytes(b);
    });
    written = total;
    return Status::ok;
}

Status root_digest(const std::string& root, const ArchiveKeys& keys, Digest& out) {
    const std::string chats = chats_dir(root);
    if (!ensure_dir(chats)) return Status::file;
    RootLock lock;
    lock.acquire_shared(root);
    std::vector<Leaf> leaves;
    DIR* dir = ::opendir(chats.c_str());
    if (dir == nullptr) {
        if (errno != ENOENT) return Status::file;
    } else {
        Status status = Status::ok;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || !valid_utf8(name)) continue;
            // Only conversation directories hold logs; a stray file is not one.
            if (e->d_type != DT_DIR) {
                struct stat st;
                if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
                if (::stat(join(chats, name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            }
            MappedFile log;
            if (!read_log(join(join(chats, safe_name(name)), kLogName), log)) {
                status = Status::file;
                break;
            }
            for_each_block(log.bytes(), [&](ByteView b) {
                const auto opened = open_block(keys.history_key, keys.archive_id, b);
                if (!opened) return;
                const BlockHeader h = *read_header(b);
                const std::uint32_t tag_be = std::uint32_t{h.tag[0]} << 24 |
                                             std::uint32_t{h.tag[1]} << 16 |
                                             std::uint32_t{h.tag[2]} << 8 | h.tag[3];
                leaves.push_back(Leaf{tag_be, h.seq, sha256(opened->body.span())});
            });
        }
        ::closedir(dir);
        if (status != Status::ok) return status;
    }
    out = merkle_root(std::move(leaves));
    return Status::ok;
}

Status put_media(const std::string& root, const std::string& conv_name,
                 const std::string& media_name, Key32 media_key, Id32 vault_id, ByteView data) {
    if (!ensure_dir(chats_dir(root))) return Status::file;
    const std::string dir = join(conv_dir(root, conv_name), kMedia);
    if (!ensure_dir(dir)) return Status::file;
    std::vector<std::uint8_t> file(kAeadNonceLen + data.size() + kAeadTagLen);
    // A fresh nonce per put: the same name with new content must not reuse a keystream.
    if (zv_random_fast(file.data(), kAeadNonceLen) != 0) return Status::no_seed;
    const auto ad = media_ad(vault_id);
    aead_seal_into(media_key, Nonce12(file.data(), kAeadNonceLen), data, ad,
                   std::span<std::uint8_t>(file).subspan(kAeadNonceLen));
    // Written beside its name and renamed over it, so that a failed put keeps
    // the previous content and a reader never meets a half-written file. The
    // temporary name begins with a full stop, which no safe name does.
    std::uint8_t suffix[8];
    if (zv_random_fast(suffix, sizeof suffix) != 0) return Status::no_seed;
    std::string tmp_name = ".";
    for (const std::uint8_t b : suffix) {
        tmp_name += "0123456789abcdef"[b >> 4];
        tmp_name += "0123456789abcdef"[b & 15];
    }
    const std::string tmp = join(dir, tmp_name + ".tmp");
    Fd fd(open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, kFileMode));
    if (!fd.ok()) return Status::file;
    if (write_all(fd.get(), file) && ::fsync(fd.get()) == 0 && fd.close() &&
        ::rename(tmp.c_str(), join(dir, safe_name(media_name)).c_str()) == 0)
        return Status::ok;
    ::unlink(tmp.c_str());
    return Status::file;
}

Status get_media(const std::string& root, const std::string& conv_name,
                 const std::string& media_name, Key32 media_key, Id32 vault_id,
                 std::span<std::uint8_t> dst, std::uint64_t& length) {
    length = 0;
    if (!ensure_dir(chats_dir(root))) return Status::file;
    std::vector<std::uint8_t> file;
    // Media of 2^31 bytes or more cannot be reported as a length.
    if (!read_media(join(join(conv_dir(root, conv_name), kMedia), safe_name(media_name)),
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
