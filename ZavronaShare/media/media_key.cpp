#include "media_key.h"

#include <zavrona/e2e.h>
#include <zavrona/random.h>

#include <cstdio>
#include <cstdlib>

#include "platform/text/text.h"
#include "shared/items.h"

namespace zv::share {

void randomSourceFailed() {
    std::fputs("zavrona: the random source failed\n", stderr);
    std::abort();
}

bool fillRandom(std::span<std::uint8_t> buffer, std::size_t n) {
    if (n == 0 || n > kFillRandomMax || n > buffer.size()) return false;
    return zv_random_fast(buffer.data(), n) == 0;
}

std::string randomHexId() {
    std::uint8_t bytes[8];
    if (!fillRandom(bytes, sizeof bytes)) randomSourceFailed();
    return text::hex_lower(bytes);
}

std::vector<std::optional<AlbumSlot>> albumGrouping(std::size_t count) {
    std::vector<std::optional<AlbumSlot>> slots;
    if (count == 0) return slots;
    if (count == 1) {
        slots.emplace_back();
        return slots;
    }
    const std::string base = randomHexId();
    slots.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t group = i / kAlbumSize;
        AlbumSlot slot;
        slot.groupKey = group == 0 ? base : base + "-" + std::to_string(group);
        slot.index = static_cast<int>(i % kAlbumSize);
        slot.size = static_cast<int>(std::min(count - kAlbumSize * group, kAlbumSize));
        slots.emplace_back(std::move(slot));
    }
    return slots;
}

crypto::SecretKey32 mediaKey(MediaEnv& env, std::string_view label) {
    crypto::SecretKey32 seed;
    {
        // Two first calls at once would otherwise each store a seed of their
        // own and hand out keys that the stored seed no longer gives.
        std::lock_guard lock(env.seedMutex);
        auto stored = shared::sharedItem(*env.ctx, shared::items::kBlobKeySeed);
        if (stored && stored->size() == seed.bytes.size()) {
            std::copy(stored->begin(), stored->end(), seed.bytes.begin());
        } else {
            if (!fillRandom(seed.bytes, seed.bytes.size())) randomSourceFailed();
            shared::setSharedItem(*env.ctx, shared::items::kBlobKeySeed, seed.bytes);
        }
        if (stored) crypto::wipe(stored->data(), stored->size());
    }
    crypto::SecretBytes input;
    input.reserve(kBlobKeyLabel.size() + label.size() + seed.bytes.size());
    input.insert(input.end(), kBlobKeyLabel.begin(), kBlobKeyLabel.end());
    input.insert(input.end(), label.begin(), label.end());
    input.insert(input.end(), seed.bytes.begin(), seed.bytes.end());
    crypto::SecretKey32 key;
    zv_e2e_blob_id(input.data(), input.size(), key.bytes.data());
    return key;
}

}  // namespace zv::share
