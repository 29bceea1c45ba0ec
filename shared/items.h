#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "item_reader.h"

// The shared item store as the extensions use it.
namespace zv::shared {

// Absent for a missing item and for any failure to read.
std::optional<Bytes> sharedItem(Context& ctx, std::string_view name);
// Replaces the value whole; true when the new value is stored. On failure
// the old value stays.
bool setSharedItem(Context& ctx, std::string_view name, std::span<const std::uint8_t> value);
bool setSharedItem(Context& ctx, std::string_view name, std::string_view text);
// The item as UTF-8 text; absent when missing or not UTF-8.
std::optional<std::string> sharedText(Context& ctx, std::string_view name);

// The reader of the context's store.
ItemReader itemReader(Context& ctx);

// The relay bases as stored: the non-empty JSON array of texts `wakeBases`,
// else the non-empty UTF-8 text `wakeBase`, else none; nothing is built in.
std::vector<std::string> relayBases(const ItemReader& reader);
std::vector<std::string> relayBases(Context& ctx);

// alias -> conversation id; empty unless the item is a JSON object of texts.
std::map<std::string, std::string> loadNoticeAliases(Context& ctx);
std::optional<std::string> resolveAlias(Context& ctx, std::string_view alias);

}  // namespace zv::shared
