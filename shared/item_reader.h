#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/store/item_store.h"

// The names of the shared items, and the one way the extension layer reads
// them.
namespace zv::shared {

namespace items {
inline constexpr std::string_view kShareChats = "shareChats";
inline constexpr std::string_view kAppLanguage = "AppLanguage";
inline constexpr std::string_view kDiagId = "diagId";
inline constexpr std::string_view kWakeBases = "wakeBases";
inline constexpr std::string_view kWakeBase = "wakeBase";
inline constexpr std::string_view kWakeElected = "wakeElected";
inline constexpr std::string_view kWakeMyAddr = "wakeMyAddr";
inline constexpr std::string_view kWakeMyName = "wakeMyName";
inline constexpr std::string_view kWakeMyGlyph = "wakeMyGlyph";
inline constexpr std::string_view kWakeMyAuthor = "wakeMyAuthor";
inline constexpr std::string_view kNsePipeSecrets = "nsePipeSecrets";
inline constexpr std::string_view kNsePipeAlias = "nsePipeAlias";
inline constexpr std::string_view kWakeOwnToken = "wakeOwnToken";
inline constexpr std::string_view kPendingShare = "pendingShare";
inline constexpr std::string_view kPendingWall = "pendingWall";
inline constexpr std::string_view kBlobKeySeed = "blobKeySeed";
inline constexpr std::string_view kShareDiag = "shareDiag";
inline constexpr std::string_view kDiagSalt = "diagSalt";
inline constexpr std::string_view kNseLog = "nseLog";
inline constexpr std::string_view kNoticeAliases = "noticeAliases";
inline constexpr std::string_view kNseInbox = "nseInbox";
}  // namespace items

using Bytes = std::vector<std::uint8_t>;
using SecretBytes = store::SecretBytes;

// What a piece of the layer that only reads items is given instead of the
// whole context: a view of the item store, which must outlive it. An empty
// reader reads every item as absent. Every failure to read is "absent".
class ItemReader {
  public:
    ItemReader() = default;
    explicit ItemReader(const store::ItemStore& store) noexcept : store_(&store) {}
    // Only while bench_letters still hands in a lookup function: it reads
    // from a store it owns and can pass that instead.
    using Lookup = std::function<std::optional<Bytes>(std::string_view name)>;
    template <typename F>
    requires std::is_invocable_r_v<std::optional<Bytes>, F, std::string_view> ItemReader(F lookup)
        : lookup_(std::move(lookup)) {}
    explicit operator bool() const noexcept { return store_ != nullptr || lookup_ != nullptr; }

    std::optional<Bytes> bytes(std::string_view name) const;
    // Items that hold secrets, in a buffer that is wiped when released.
    std::optional<SecretBytes> secret(std::string_view name) const;
    // The item as UTF-8 text; absent when missing or not UTF-8.
    std::optional<std::string> text(std::string_view name) const;

  private:
    const store::ItemStore* store_ = nullptr;
    Lookup lookup_;
};

}  // namespace zv::shared
