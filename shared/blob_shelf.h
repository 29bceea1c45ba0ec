#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "context.h"

// Sealed chunk files named by their blob ids: on the app-group shelf that
// both extensions read, or in the documents folder without a container.
namespace zv::shared {

// 64 lowercase hexadecimal digits.
bool isBlobId(std::string_view id) noexcept;

// <documents>/Zavrona/Blobs; absent without a documents directory.
std::optional<std::filesystem::path> blobFolder(const Context& ctx);
// Chooses the shelf and moves the documents folder's chunk files onto it.
std::optional<std::filesystem::path> moveBlobsToShelf(Context& ctx);
// The shelf, chosen (and filled) once per context.
std::optional<std::filesystem::path> blobShelf(Context& ctx);
// Writes the chunk file unless one exists. Only a proper blob id whose
// SHA-256 matches the bytes is stored; the first file of an id is never
// replaced. True when the shelf holds a file of that id afterwards.
bool storeSealedChunk(Context& ctx, std::string_view blob_id, std::span<const std::uint8_t> sealed);

}  // namespace zv::shared
