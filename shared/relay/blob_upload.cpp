#include "blob_upload.h"

#include "platform/text/json.h"
#include "platform/text/text.h"
#include "relay_call.h"
#include "relay_list.h"
#include "relay_post.h"

namespace zv::relay {

double blobPutTimeout(std::size_t sealed_bytes) {
    return 5.0 + static_cast<double>(sealed_bytes) / 16384.0;
}

bool putBlob(const RelayContext& ctx, std::string_view blob_id,
             std::span<const std::uint8_t> sealed, const CancelFlag* cancel) {
    const json::Json body = {{"bid", std::string(blob_id)}, {"data", text::base64_encode(sealed)}};
    const Bases bases = relayDoorsOrBases(ctx);
    const PostResult r = postToRelays(ctx, "/blob-put", bases, kBlobPutAttempts, body,
                                      blobPutTimeout(sealed.size()), cancel);
    if (r.status != 200)
        ctx.log("blob code=" + std::to_string(r.status) + " bid=" + prefixChars(blob_id, 8));
    return r.status == 200;
}

bool uploadChunk(const RelayContext& ctx, std::string_view blob_id, const CancelFlag* cancel) {
    const auto sealed = ctx.read_chunk ? ctx.read_chunk(blob_id) : std::nullopt;
    if (!sealed) return false;
    return putBlob(ctx, blob_id, *sealed, cancel);
}

bool uploadChunks(const RelayContext& ctx, std::span<const UploadChunk> chunks,
                  UploadProgressSink* sheet, std::size_t item_index, std::size_t item_count) {
    if (chunks.empty()) return false;
    const auto start = ctx.clock->steady();
    std::uint64_t total = 0;
    for (const auto& c : chunks) total += c.sealedSize;
    const bool ok = dispatch::runWindow(
        chunks.size(), kUploadWindow,
        [&](std::size_t i, const CancelFlag& cancel) {
            return uploadChunk(ctx, chunks[i].blobId, &cancel);
        },
        [&](std::size_t, std::size_t done) {
            if (sheet != nullptr)
                sheet->reportUploadProgress(done, chunks.size(), item_index, item_count);
        });
    logUploadStats(ctx, start, chunks.size(), total);
    return ok;
}

void logUploadStats(const RelayContext& ctx, clock::SteadyTime start, std::size_t chunks,
                    std::uint64_t bytes) {
    const std::int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock->steady() - start).count();
    const std::uint64_t kbps = ms >= 1 ? bytes * 8 / static_cast<std::uint64_t>(ms) : 0;
    ctx.log("upload chunks=" + std::to_string(chunks) + " bytes=" + std::to_string(bytes) +
            " ms=" + std::to_string(ms) + " kbps=" + std::to_string(kbps) +
            " doors=" + std::to_string(relayDoorsOrBases(ctx).size()));
}

}  // namespace zv::relay
