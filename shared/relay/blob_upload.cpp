#include "shared/relay/blob_upload.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "shared/relay/relay_call.h"
#include "shared/relay/relay_list.h"
#include "shared/relay/relay_post.h"
#include "text/text.h"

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

std::vector<std::string> manifestChunkIds(const json::Json& manifest) {
    std::vector<std::string> ids;
    const json::Json* chunks = json::member(manifest, "chunks");
    if (chunks == nullptr || !chunks->is_array()) return ids;
    for (const auto& c : *chunks)
        if (!c.is_object()) return {};
    for (const auto& c : *chunks)
        if (auto bid = json::string_member(c, "bid")) ids.push_back(std::move(*bid));
    return ids;
}

bool uploadChunks(const RelayContext& ctx, const json::Json& manifest, UploadProgressSink* sheet,
                  std::size_t item_index, std::size_t item_count) {
    const std::vector<std::string> ids = manifestChunkIds(manifest);
    if (ids.empty()) return false;
    const auto start = ctx.clock->steady();
    std::uint64_t total = 0;
    for (const auto& id : ids)
        if (ctx.read_chunk)
            if (auto b = ctx.read_chunk(id)) total += b->size();

    CancelFlag cancel;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<bool> results;
    std::vector<std::thread> children;
    auto start_child = [&](const std::string& id) {
        children.emplace_back([&, id] {
            const bool ok = uploadChunk(ctx, id, &cancel);
            {
                std::lock_guard lock(mu);
                results.push_back(ok);
            }
            cv.notify_one();
        });
    };
    std::size_t next = std::min(ids.size(), kUploadWindow);
    for (std::size_t i = 0; i < next; ++i) start_child(ids[i]);
    std::size_t done = 0, running = next;
    bool failed = false;
    while (running > 0) {
        bool ok;
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return !results.empty(); });
            ok = results.front();
            results.pop_front();
        }
        --running;
        if (failed) continue;
        if (!ok) {
            failed = true;
            cancel.cancel();
            continue;
        }
        ++done;
        if (sheet != nullptr) sheet->reportUploadProgress(done, ids.size(), item_index, item_count);
        if (next < ids.size()) {
            start_child(ids[next++]);
            ++running;
        }
    }
    for (auto& c : children) c.join();
    logUploadStats(ctx, start, ids.size(), total);
    return !failed && done == ids.size();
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
