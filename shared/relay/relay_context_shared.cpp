#include "relay_context_shared.h"

#include "platform/files/files.h"
#include "shared/blob_shelf.h"
#include "shared/diary.h"
#include "shared/items.h"

namespace zv::relay {

RelayContext relayContext(shared::Context& ctx) {
    RelayContext r;
    r.items = shared::itemReader(ctx);
    r.diary = [&ctx](std::string_view text) { shared::diagLog(ctx, text); };
    r.clock = &ctx.clock();
    r.http = &ctx.http();
    r.read_chunk = [&ctx](std::string_view blob_id) -> std::optional<Bytes> {
        // A manifest's id becomes a file name only in its one proper form.
        if (!shared::isBlobId(blob_id)) return std::nullopt;
        const auto shelf = shared::blobShelf(ctx);
        if (!shelf) return std::nullopt;
        return files::read_regular_file(*shelf / std::string(blob_id), kMaxChunkFileBytes);
    };
    return r;
}

}  // namespace zv::relay
