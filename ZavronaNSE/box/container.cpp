#include "container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "shared/diary.h"
#include "shared/identity.h"
#include "shared/items.h"

namespace zv::nse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShownMids = "nseShownMids";

bool fallbackClaim(shared::Context& ctx, std::string_view id) {
    bool fresh = true;
    ctx.store().update(
        kShownMids, [&](const std::optional<shared::Bytes>& old) -> std::optional<shared::Bytes> {
            std::vector<std::string> list;
            if (old)
                if (auto parsed = json::parse(*old))
                    list = json::string_array(*parsed).value_or(list);
            for (const auto& m : list)
                if (m == id) {
                    fresh = false;
                    return std::nullopt;
                }
            if (list.size() >= kShownMidsCap)
                list.erase(list.begin(), list.end() - (kShownMidsCap - 1));
            list.emplace_back(id);
            auto encoded = json::dump(json::Json(list));
            if (!encoded) return std::nullopt;
            return shared::Bytes(encoded->begin(), encoded->end());
        });
    return fresh;
}

std::string oneLine(std::string_view line) {
    // A bad UTF-8 sequence or a control character from a relay or a peer
    // must not split the line or forge another one.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const std::string valid = text::repair_utf8(line);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto b = static_cast<unsigned char>(valid[i]);
        const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0;
        const auto third = i + 2 < valid.size() ? static_cast<unsigned char>(valid[i + 2]) : 0;
        if (b < 0x20 || b == 0x7F) {
            out += kReplacement;
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += kReplacement;  // C1 controls
            ++i;
        } else if (b == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            out += kReplacement;  // line and paragraph separators
            i += 2;
        } else {
            out += valid[i];
        }
    }
    return out;
}

}  // namespace

std::string_view withoutMidPrefix(std::string_view mid) noexcept {
    if (mid.starts_with("mid:")) mid.remove_prefix(4);
    return mid;
}

bool isPieceName(std::string_view name) noexcept {
    if (name.size() != 64) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::optional<fs::path> blobFileURL(const shared::Context& ctx, std::string_view id) {
    if (!isPieceName(id)) return std::nullopt;
    auto folder = shared::appGroupBlobsFolder(ctx);
    if (!folder) return std::nullopt;
    return *folder / std::string(id);
}

std::optional<fs::path> shownMarkURL(const shared::Context& ctx, std::string_view mid) {
    const std::string_view id = withoutMidPrefix(mid);
    if (id.empty()) return std::nullopt;
    auto folder = shared::appGroupFolder(ctx, "shown");
    if (!folder) return std::nullopt;
    return *folder / text::hex_lower(crypto::sha256(text::as_bytes(id)));
}

bool claimMid(shared::Context& ctx, std::string_view mid) {
    const std::string_view id = withoutMidPrefix(mid);
    if (id.empty()) return true;
    const auto mark = shownMarkURL(ctx, id);
    if (!mark) return fallbackClaim(ctx, id);
    const int fd =
        ::open(mark->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return false;
    return fallbackClaim(ctx, id);
}

void sweepShownMarks(const shared::Context& ctx) {
    const auto folder = shared::appGroupFolder(ctx, "shown");
    if (!folder) return;
    const files::Fd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dir.ok()) return;
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return;
    const std::int64_t cutoff = clock::unix_seconds(ctx.clock().wall()) - kShownMarkLifetimeSeconds;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        // Only what this code makes: a regular file named by a digest.
        if (!isPieceName(name)) continue;
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        if (static_cast<std::int64_t>(st.st_mtim.tv_sec) < cutoff)
            ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

void diary(const shared::Context& ctx, std::string_view line) {
    const auto folder = shared::appGroupFolder(ctx, "diary");
    if (!folder) return;
    const fs::path log = *folder / "nse.log";
    struct stat st {};
    if (::lstat(log.c_str(), &st) == 0 &&
        static_cast<std::uintmax_t>(st.st_size) > kDiaryRotateBytes)
        ::rename(log.c_str(), (*folder / "nse.old.log").c_str());
    // Without O_NONBLOCK a FIFO nobody reads would hold the opening thread
    // (the push road, or the expiry) for ever; only a regular file is written.
    const files::Fd fd(::open(
        log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
        0600));
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string bytes = oneLine(line);
    bytes.push_back('\n');
    [[maybe_unused]] const auto n = ::write(fd.get(), bytes.data(), bytes.size());
}

void nseLog(const shared::Context& ctx, std::string_view event) {
    diary(ctx, "t=" + shared::logTimeString(ctx) + " " + std::string(event));
}

}  // namespace zv::nse
