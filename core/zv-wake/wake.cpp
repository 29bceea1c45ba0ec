#include "wake.h"

#include <cstring>

#include "core/common/bytes.h"
#include "core/common/wipe.h"

namespace zv::wake {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N + 8> with_number(std::span<const std::uint8_t, N> head,
                                            std::uint64_t number) noexcept {
    std::array<std::uint8_t, N + 8> out{};
    ByteWriter w(out);
    w.bytes(head);
    w.u64le(number);
    return out;
}

template <std::size_t N>
std::optional<std::pair<std::array<std::uint8_t, N>, std::uint64_t>> split_number(
    std::span<const std::uint8_t> in) noexcept {
    if (in.size() != N + 8) return std::nullopt;
    std::pair<std::array<std::uint8_t, N>, std::uint64_t> out{};
    std::memcpy(out.first.data(), in.data(), N);
    for (std::size_t i = 8; i-- > 0;) out.second = (out.second << 8) | in[N + i];
    return out;
}

}  // namespace

std::array<std::uint8_t, kHandleLen> encode_handle(const Handle& h) noexcept {
    return with_number<kHandleIdLen>(h.id, h.number);
}

std::optional<Handle> decode_handle(std::span<const std::uint8_t> in) noexcept {
    auto parts = split_number<kHandleIdLen>(in);
    if (!parts) return std::nullopt;
    return Handle{parts->first, parts->second};
}

std::array<std::uint8_t, kInlineLen> encode_inline(const Inline& r) noexcept {
    return with_number<kKeyLen>(r.key, r.number);
}

std::optional<Inline> decode_inline(std::span<const std::uint8_t> in) noexcept {
    auto parts = split_number<kKeyLen>(in);
    if (!parts) return std::nullopt;
    return Inline{parts->first, parts->second};
}

int select_rung(bool first, bool second, bool third) noexcept {
    if (first) return 1;
    if (second) return 2;
    if (third) return 3;
    return 4;
}

Registry::Registry(Draw draw) : draw_(std::move(draw)) {}

std::optional<HandleId> Registry::register_key(const Key& key) {
    if (auto found = handles_.find(key); found != handles_.end()) return found->second;
    HandleId id{};
    do {
        if (!draw_(id)) return std::nullopt;
    } while (keys_.contains(id));
    handles_.emplace(key, id);
    keys_.emplace(id, key);
    return id;
}

std::optional<HandleId> Registry::handle_of(const Key& key) const {
    if (auto found = handles_.find(key); found != handles_.end()) return found->second;
    return std::nullopt;
}

}  // namespace zv::wake
