// Wake handles, inline wake records, the handle registry and the rung ladder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>

namespace zv::wake {

inline constexpr std::size_t kHandleIdLen = 16;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kHandleLen = kHandleIdLen + 8;
inline constexpr std::size_t kInlineLen = kKeyLen + 8;

using HandleId = std::array<std::uint8_t, kHandleIdLen>;
using Key = std::array<std::uint8_t, kKeyLen>;

struct Handle {
    HandleId id;
    std::uint64_t number;
};
struct Inline {
    Key key;
    std::uint64_t number;
};

std::array<std::uint8_t, kHandleLen> encode_handle(const Handle& h) noexcept;
std::optional<Handle> decode_handle(std::span<const std::uint8_t> in) noexcept;
std::array<std::uint8_t, kInlineLen> encode_inline(const Inline& r) noexcept;
std::optional<Inline> decode_inline(std::span<const std::uint8_t> in) noexcept;

// 1 for the first condition set, 2 for the second, 3 for the third, else 4.
int select_rung(bool first, bool second, bool third) noexcept;

// Hands out one random id per key for the registry's lifetime; ids are never
// derived from keys, so the pairing lives only here. Not thread-safe: the
// caller serialises calls on one registry.
class Registry {
  public:
    // Fills the span with random bytes; false when none could be drawn.
    using Draw = std::function<bool(std::span<std::uint8_t>)>;

    explicit Registry(Draw draw);

    // The key's id, drawing a fresh unused one the first time. Nothing when
    // the draw fails; the registry is then unchanged.
    std::optional<HandleId> register_key(const Key& key);
    std::optional<HandleId> handle_of(const Key& key) const;
    std::size_t size() const noexcept { return handles_.size(); }

  private:
    Draw draw_;
    std::map<Key, HandleId> handles_;
    std::map<HandleId, Key> keys_;
};

}  // namespace zv::wake
