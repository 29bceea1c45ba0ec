// A conversation's log on disk and the record of its durable end.
#include "archive_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "archive.h"
#include "archive_files.h"
#include "core/common/crypto.h"

namespace zv::archive::log {
namespace {

using files::Fd;
using files::join;

constexpr std::uint8_t kEndMagic[4] = {'Z', 'V', 'E', '1'};
constexpr std::size_t kEndCheckLen = 8;

// How far a log is known: the end of its last whole entry, the length and
// header of that entry (zero length when none is known), and the sequence
// floor of every block before `end`.
struct LogEnd {
    std::uint64_t end = 0;
    std::uint32_t last_len = 0;
    std::array<std::uint8_t, kHeaderLen> last_head{};
    std::uint64_t seq_floor = 0;
};

std::uint64_t floor_past(std::uint64_t seq) noexcept {
    return seq == UINT64_MAX ? UINT64_MAX : seq + 1;
}

std::array<std::uint8_t, kEndLen> encode_end(const LogEnd& e) noexcept {
    std::array<std::uint8_t, kEndLen> out{};
    ByteWriter w(out);
    w.bytes(kEndMagic);
    w.u64le(e.end);
    w.u32le(e.last_len);
    w.bytes(e.last_head);
    w.u64le(e.seq_floor);
    const Digest check = sha256(ByteView(out).first(kEndLen - kEndCheckLen));
    w.bytes(ByteView(check).first(kEndCheckLen));
    return out;
}

// Nothing for a record that is not one this code wrote whole.
std::optional<LogEnd> decode_end(ByteView in) noexcept {
    if (in.size() != kEndLen) return std::nullopt;
    const Digest check = sha256(in.first(kEndLen - kEndCheckLen));
    ByteReader r(in);
    if (!std::equal(kEndMagic, kEndMagic + 4, must(r.take(4)).begin())) return std::nullopt;
    LogEnd e;
    e.end = must(r.u64le());
    e.last_len = must(r.u32le());
    const ByteView head = must(r.take(kHeaderLen));
    std::copy(head.begin(), head.end(), e.last_head.begin());
    e.seq_floor = must(r.u64le());
    const ByteView stored = must(r.take(kEndCheckLen));
    if (!std::equal(stored.begin(), stored.end(), check.begin())) return std::nullopt;
    return e;
}

enum class Record { none, unusable, ok };

// The record beside a log. `unusable` for one that is not whole (cut, flipped
// or not a file): such a log is treated as one without a record.
Record read_end(const std::string& dir, LogEnd& out, bool& failed) {
    failed = false;
    Fd fd(files::open_retry(join(dir, kEndName).c_str(), O_RDONLY | O_NOFOLLOW));
    if (!fd.ok()) {
        failed = errno != ENOENT && errno != ELOOP;
        return errno == ENOENT ? Record::none : Record::unusable;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        failed = true;
        return Record::unusable;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kEndLen)) return Record::unusable;
    std::array<std::uint8_t, kEndLen> bytes;
    if (!files::pread_all(fd.get(), bytes.data(), bytes.size(), 0)) {
        failed = true;
        return Record::unusable;
    }
    const auto e = decode_end(bytes);
    if (!e) return Record::unusable;
    out = *e;
    return Record::ok;
}

// Written in place: a record is one short write, and the only readers are
// writers under the root's lock. It is not flushed: one lost or torn in a
// crash leaves an older record, which still ends at an answered entry, or
// one whose check fails, which counts as none.
bool write_end(const std::string& dir, const LogEnd& e) noexcept {
    const auto bytes = encode_end(e);
    Fd fd(files::open_retry(join(dir, kEndName).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW,
                            files::kFileMode));
    return fd.ok() &&
           ::pwrite(fd.get(), bytes.data(), bytes.size(), 0) ==
               static_cast<ssize_t>(bytes.size()) &&
           ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) == 0 && fd.close();
}

// Whether the log still holds, ending at the recorded end, the entry the
// record names: a record left beside a log that was replaced, cut or
// damaged from outside does not.
bool fits(int fd, std::uint64_t size, const LogEnd& e) noexcept {
    if (e.last_len < kHeaderLen || e.end > size || e.end < 4 + std::uint64_t{e.last_len})
        return false;
    std::uint8_t at[4 + kHeaderLen];
    if (!files::pread_all(fd, at, sizeof at, static_cast<off_t>(e.end - 4 - e.last_len)))
        return false;
    ByteReader r(at);
    return must(r.u32le()) == e.last_len &&
           std::equal(e.last_head.begin(), e.last_head.end(), at + 4);
}

// Moves `state` over the whole entries after state.end, through a window of
// reads: only each entry's length and block header are needed. False when a
// read fails (a file cut short under the walk among them).
bool walk(int fd, std::uint64_t size, LogEnd& state) {
    constexpr std::size_t kWindow = 1 << 16;
    std::vector<std::uint8_t> window;  // most walks meet nothing past a recorded end
    std::uint64_t base = 0, have = 0;
    while (size - state.end >= 4) {
        const std::uint64_t at = state.end;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(16, size - at));
        if (at < base || at + want > base + have) {
            window.resize(kWindow);
            base = at;
            have = std::min<std::uint64_t>(kWindow, size - at);
            if (!files::pread_all(fd, window.data(), static_cast<std::size_t>(have),
                                  static_cast<off_t>(base)))
                return false;
        }
        ByteReader r(ByteView(window.data() + (at - base), want));
        const std::uint32_t len = must(r.u32le());
        if (len > size - at - 4) break;
        if (const auto h = read_header(r.rest().first(std::min<std::size_t>(len, want - 4))))
            state.seq_floor = std::max(state.seq_floor, floor_past(h->seq));
        state.end = at + 4 + len;
    }
    return true;
}

// The logs this process last saw whole, as they were then. A log found
// exactly so (same file, size and change time) needs neither its record nor
// a walk: nothing has written to it since. Any other writer, a cut or a
// restore changes the size or the change time.
struct KnownLog {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec ctime;
    LogEnd end;
};

class KnownLogs {
  public:
    std::optional<LogEnd> unchanged(const std::string& path, const struct stat& st) {
        const std::lock_guard<std::mutex> hold(mutex_);
        const auto it = logs_.find(path);
        if (it == logs_.end()) return std::nullopt;
        const KnownLog& k = it->second;
        if (k.dev != st.st_dev || k.ino != st.st_ino || k.size != st.st_size ||
            k.ctime.tv_sec != st.st_ctim.tv_sec || k.ctime.tv_nsec != st.st_ctim.tv_nsec)
            return std::nullopt;
        return k.end;
    }
    void remember(const std::string& path, const struct stat& st, const LogEnd& end) {
        const std::lock_guard<std::mutex> hold(mutex_);
        logs_[path] = KnownLog{st.st_dev, st.st_ino, st.st_size, st.st_ctim, end};
    }
    void forget(const std::string& path) {
        const std::lock_guard<std::mutex> hold(mutex_);
        logs_.erase(path);
    }
    void clear() {
        const std::lock_guard<std::mutex> hold(mutex_);
        logs_.clear();
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, KnownLog> logs_;
};

// Leaked on purpose: a thread may still append while the process ends.
KnownLogs& known_logs() {
    static auto* logs = new KnownLogs;
    return *logs;
}

enum class Found { whole, failed, damaged };

// Where the open log `fd` of `dir` ends whole, into `state`: with a record
// that fits, only what lies past the recorded end is walked; a log without
// a usable record is walked from its start. `damaged` when bytes would have
// to be cut from a log whose record does not fit it: its answered end is
// not known, so nothing may be cut.
Found find_end(int fd, const struct stat& st, const std::string& dir, const std::string& path,
               LogEnd& state) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (const auto known = known_logs().unchanged(path, st)) {
        state = *known;
        return Found::whole;
    }
    LogEnd recorded;
    bool failed = false;
    const Record record = read_end(dir, recorded, failed);
    if (failed) return Found::failed;
    const bool fitting = record == Record::ok && fits(fd, size, recorded);
    state = fitting ? recorded : LogEnd{};
    if (!walk(fd, size, state)) return Found::failed;
    if (record == Record::ok && !fitting) {
        // A log replaced or cut from outside: its blocks may be fewer now,
        // but the numbers the record saw were handed out all the same.
        state.seq_floor = std::max(state.seq_floor, recorded.seq_floor);
        if (state.end != size) return Found::damaged;
    }
    return Found::whole;
}

}  // namespace

Read read_whole_log(const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    Fd fd(files::open_retry(path.c_str(), O_RDONLY));
    if (!fd.ok()) return errno == ENOENT ? Read::ok : Read::failed;
    struct stat before, after;
    if (::fstat(fd.get(), &before) != 0) return Read::failed;
    if (!S_ISREG(before.st_mode)) return Read::stray;
    out.resize(static_cast<std::size_t>(before.st_size));
    if (!files::pread_all(fd.get(), out.data(), out.size(), 0) || ::fstat(fd.get(), &after) != 0 ||
        after.st_size != before.st_size || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
        out.clear();
        return Read::failed;
    }
    return Read::ok;
}

bool seq_floor(const std::string& dir, std::uint64_t& floor) {
    floor = 0;
    const std::string path = join(dir, kLogName);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (const auto known = known_logs().unchanged(path, st)) {
            floor = known->seq_floor;
            return true;
        }
    }
    Fd fd(files::open_retry(path.c_str(), O_RDONLY));
    if (!fd.ok()) return errno == ENOENT;
    if (::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;  // no conversation: nothing numbered there
    LogEnd state;
    // A damaged log still counts up to where it can be read, and its
    // record's numbers count whatever the log holds now.
    if (find_end(fd.get(), st, dir, path, state) == Found::failed) return false;
    floor = state.seq_floor;
    if (state.end == static_cast<std::uint64_t>(st.st_size)) known_logs().remember(path, st, state);
    return true;
}

bool append_entry(const std::string& dir, ByteView entry) {
    const std::string path = join(dir, kLogName);
    const auto header = entry.size() >= 4 ? read_header(entry.subspan(4)) : std::nullopt;
    if (!header) fatal("a log entry without a block header");
    Fd fd(files::open_retry(path.c_str(), O_RDWR | O_CREAT, files::kFileMode));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    LogEnd state;
    if (find_end(fd.get(), st, dir, path, state) != Found::whole) return false;
    known_logs().forget(path);
    const auto end = static_cast<off_t>(state.end);
    if (end != st.st_size && ::ftruncate(fd.get(), end) != 0) return false;
    if (::lseek(fd.get(), end, SEEK_SET) != end) return false;
    if (!files::write_all(fd.get(), entry) || ::fdatasync(fd.get()) != 0) {
        // Writers hold the root's lock, so `end` is still the end of the last whole entry.
        (void)::ftruncate(fd.get(), end);
        return false;
    }
    struct stat after;
    const bool known = ::fstat(fd.get(), &after) == 0;
    if (!fd.close()) return false;
    // A new log is made durable in its folder too.
    if (st.st_size == 0) {
        const auto parent = std::filesystem::path(dir);
        if (!files::fsync_path(parent.string()) ||
            !files::fsync_path(parent.parent_path().string()))
            return false;
    }
    LogEnd now;
    now.end = state.end + entry.size();
    now.last_len = static_cast<std::uint32_t>(entry.size() - 4);
    std::copy(entry.begin() + 4, entry.begin() + 4 + kHeaderLen, now.last_head.begin());
    now.seq_floor = std::max(state.seq_floor, floor_past(header->seq));
    // The entry is answered for whether or not its record lands: a log whose
    // record ends earlier is walked from there.
    if (write_end(dir, now) && known) known_logs().remember(path, after, now);
    return true;
}

void forget_known_logs() {
    known_logs().clear();
}

}  // namespace zv::archive::log
