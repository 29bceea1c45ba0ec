#include "media_env.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "shared/blob_shelf.h"
#include "shared/relay/blob_upload.h"
#include "shared/relay/relay_context_shared.h"

namespace zv::share {

bool isSafeExtension(std::string_view ext) {
    return !ext.empty() && ext.size() <= 10 &&
           std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); });
}

void MediaEnv::log(std::string_view line) const {
    if (systemLog) {
        systemLog(line);
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

bool MediaEnv::upload(std::string_view blobId, std::span<const std::uint8_t> sealed) const {
    if (putBlob) return putBlob(blobId, sealed);
    if (!ctx) return false;
    return relay::putBlob(relay::relayContext(*ctx), blobId, sealed);
}

bool MediaEnv::store(std::string_view blobId, std::span<const std::uint8_t> sealed) const {
    if (storeChunk) return storeChunk(blobId, sealed);
    if (!ctx) return false;
    return shared::storeSealedChunk(*ctx, blobId, sealed);
}

MediaEnv& MediaEnv::process() {
    static auto* env = [] {
        auto* e = new MediaEnv();
        e->ctx = &shared::Context::process();
        e->engine = &media::ffmpeg_engine();
        return e;
    }();
    return *env;
}

}  // namespace zv::share
