// Any bytes as a conversation log on disk, appended to, then damaged once
// from outside and appended to again: no append cuts a byte before the end
// of the last entry answered, one that refuses leaves the file as it is, and
// the readers answer only their documented codes.
#include <zavrona/archive.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/zv-messenger-e2e/archive.h"
#include "core/zv-messenger-e2e/archive_log.h"
#include "tests/support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const uint8_t kKey[32] = {1}, kArchiveId[32] = {2}, kWriter[16] = {3}, kConv[32] = {4};
constexpr size_t kEntry = 4 + ZV_ARCHIVE_BLOCK_OVERHEAD + 1;  // a one-byte body

const std::string& scratch() {
    static const std::string dir = [] {
        std::string t =
            (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
            "zv-fuzz-archive-log-XXXXXX";
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        return t;
    }();
    return dir;
}

using zv::test::read_file;
void write_file(const fs::path& p, const Bytes& b) {
    if (!zv::test::write_file(p, b)) std::abort();
}
bool same_prefix(const Bytes& a, const Bytes& b, size_t n) {
    return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + n, b.begin());
}

// Where the last whole entry ends, as every reader walks a log.
size_t whole_end(const Bytes& log) {
    size_t end = 0;
    zv::archive::for_each_block(
        log, [&](zv::ByteView b) { end = static_cast<size_t>(b.data() - log.data()) + b.size(); });
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Bytes 0 and 1 place the damage, byte 2 chooses it; the rest is the log.
    const size_t at = data[0] | size_t{data[1]} << 8;
    const uint8_t how = data[2];
    const Bytes initial(data + 3, data + size);

    const std::string root = scratch() + "/root";
    fs::remove_all(root);
    const fs::path dir = fs::path(root) / "Chats" / "c";
    fs::create_directories(dir);
    const fs::path log = dir / "conversation.zvlog";
    write_file(log, initial);
    zv::archive::log::forget_known_logs();  // a file reused under the same inode is a new one
    auto append = [&] {
        return zv_archive_append(root.c_str(), "c", kKey, kArchiveId, kWriter, kConv, 0, 0, data,
                                 1);
    };

    // Without a record the log is cut back to its last whole entry; a block
    // of the last number leaves none to hand out.
    const int32_t first = append();
    if (first == ZV_ERR_FILE && read_file(log) == initial) return 0;
    if (first != 0) std::abort();
    const Bytes answered = read_file(log);
    const size_t kept = whole_end(initial);
    if (answered.size() != kept + kEntry || !same_prefix(answered, initial, kept)) std::abort();

    Bytes damaged = answered;
    switch (how % 4) {
        case 0:
            damaged[at % damaged.size()] ^= static_cast<uint8_t>(1u << (how >> 5));
            break;
        case 1:
            damaged.resize(at % (damaged.size() + 1));
            break;
        case 2:
            damaged.insert(damaged.end(), data, data + std::min<size_t>(size, at % 64));
            break;
        default:
            damaged[at % damaged.size()] ^= static_cast<uint8_t>(1u << (how >> 5));
            damaged.insert(damaged.end(), data, data + std::min<size_t>(size, at % 64));
    }
    write_file(log, damaged);
    const int32_t second = append();
    const Bytes now = read_file(log);
    if (second == ZV_ERR_FILE) {
        if (now != damaged) std::abort();
    } else if (second != 0 ||
               !same_prefix(now, damaged, std::min(answered.size(), damaged.size()))) {
        std::abort();
    }

    uint8_t out[32];
    const int32_t r = zv_archive_root(root.c_str(), kKey, kArchiveId, out);
    if (r != 0 && r != ZV_ERR_FILE) std::abort();
    uint32_t tag = 0;
    if (zv_writer_tag(kWriter, &tag) != 0) std::abort();
    Bytes exported(now.size());
    const int64_t n =
        zv_archive_export(root.c_str(), "c", &tag, 0, exported.data(), exported.size());
    if (n < 0 && n != ZV_ERR_FILE) std::abort();
    return 0;
}
