#include "blob_shelf.h"

#include <zavrona/e2e.h>

#include "diagnostics.h"
#include "identity.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace zv::shared {
namespace {

namespace fs = std::filesystem;

bool id_matches(std::string_view id, std::span<const std::uint8_t> bytes) {
    std::uint8_t digest[ZV_E2E_BLOB_ID_LEN];
    static const std::uint8_t kEmpty = 0;
    if (zv_e2e_blob_id(bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), digest) != ZV_OK)
        return false;
    return text::hex_lower(digest) == id;
}

}  // namespace

bool isBlobId(std::string_view id) noexcept {
    return id.size() == 64 && text::is_lower_hex(id);
}

std::optional<fs::path> blobFolder(const Context& ctx) {
    if (!ctx.documents_dir()) return std::nullopt;
    return *ctx.documents_dir() / "Zavrona" / "Blobs";
}

std::optional<fs::path> moveBlobsToShelf(Context& ctx) {
    const auto shelf = appGroupBlobsFolder(ctx);
    const auto folder = blobFolder(ctx);
    if (!shelf) {
        if (folder) files::make_private_directories(*folder);
        return folder;
    }
    if (!folder) return shelf;
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return shelf;
    std::size_t moved = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const fs::path target = *shelf / name;
        if (fs::exists(fs::symlink_status(target, ec))) {
            fs::remove(entry.path(), ec);
            continue;
        }
        // Never over a file another process laid on the shelf meanwhile.
        if (files::rename_no_replace(entry.path(), target)) ++moved;
    }
    if (moved > 0)
        logEvent(ctx, "blob_shelf", std::nullopt,
                 "moved=" + std::to_string(moved) +
                     " pieces from the app's folder onto the contour's shelf");
    return shelf;
}

std::optional<fs::path> blobShelf(Context& ctx) {
    std::call_once(ctx.shelf.once, [&ctx] { ctx.shelf.shelf = moveBlobsToShelf(ctx); });
    return ctx.shelf.shelf;
}

bool storeSealedChunk(Context& ctx, std::string_view blob_id,
                      std::span<const std::uint8_t> sealed) {
    if (!isBlobId(blob_id) || !id_matches(blob_id, sealed)) return false;
    const auto shelf = blobShelf(ctx);
    if (!shelf) return false;
    const fs::path target = *shelf / std::string(blob_id);
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(target, ec))) return true;
    // An equal file may land first from another writer; the no-replace
    // rename then keeps it.
    if (files::write_file_atomic(target, sealed, files::Replace::no)) return true;
    return fs::is_regular_file(fs::symlink_status(target, ec));
}

}  // namespace zv::shared
