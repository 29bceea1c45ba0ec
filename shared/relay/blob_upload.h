#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay_context.h"

// Sealed chunks to the relay doors: three attempts per chunk, at most three
// chunks in flight per item, stopping at the first chunk no door takes.
namespace zv::relay {

constexpr std::size_t kUploadWindow = 3;
constexpr unsigned kBlobPutAttempts = 3;

// 5 s plus one second per 16 KiB of sealed bytes.
double blobPutTimeout(std::size_t sealed_bytes);

bool putBlob(const RelayContext& ctx, std::string_view blob_id,
             std::span<const std::uint8_t> sealed, const CancelFlag* cancel = nullptr);
bool uploadChunk(const RelayContext& ctx, std::string_view blob_id,
                 const CancelFlag* cancel = nullptr);
// One sealed chunk of an item: its blob id and the length of its file.
struct UploadChunk {
    std::string blobId;
    std::uint64_t sealedSize = 0;
};

// True when every chunk was delivered; false for an item without chunks.
bool uploadChunks(const RelayContext& ctx, std::span<const UploadChunk> chunks,
                  UploadProgressSink* sheet, std::size_t item_index, std::size_t item_count);
void logUploadStats(const RelayContext& ctx, clock::SteadyTime start, std::size_t chunks,
                    std::uint64_t bytes);

}  // namespace zv::relay
