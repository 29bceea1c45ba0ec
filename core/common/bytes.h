#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "fatal.h"

namespace zv {

using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(const char* s, std::size_t n) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s), n};
}

// A domain-separation label: fixed ASCII text without a zero byte. Labelled
// bytes are label || 0x00 || parts.
class Label {
  public:
    constexpr Label(std::string_view text) noexcept : text_(text) {}
    constexpr std::size_t size() const noexcept { return text_.size(); }
    constexpr std::string_view text() const noexcept { return text_; }
    ByteView bytes() const noexcept { return as_bytes(text_.data(), text_.size()); }
    // The length of label || 0x00 || parts of `parts_len` bytes.
    constexpr std::size_t labelled_size(std::size_t parts_len) const noexcept {
        return text_.size() + 1 + parts_len;
    }

  private:
    std::string_view text_;
};

// The value of a read whose length was checked beforehand: an empty one is a
// broken invariant and ends the process.
template <typename T>
T must(std::optional<T> v) noexcept {
    if (!v) fatal("a read of bytes whose length was checked came back short");
    return *v;
}
inline void must(bool ok) noexcept {
    if (!ok) fatal("a read of bytes whose length was checked came back short");
}

// Bounds-checked reading of outside bytes: every read either succeeds whole or
// answers nothing, and a failed read leaves the position unchanged. A result
// cannot be dropped: check it, or take it through must() where the length was
// checked before.
class ByteReader {
  public:
    explicit ByteReader(ByteView in) noexcept : in_(in) {}

    std::size_t remaining() const noexcept { return in_.size() - pos_; }
    std::size_t position() const noexcept { return pos_; }
    bool empty() const noexcept { return remaining() == 0; }

    [[nodiscard]] std::optional<ByteView> take(std::size_t n) noexcept {
        if (n > remaining()) return std::nullopt;
        ByteView v = in_.subspan(pos_, n);
        pos_ += n;
        return v;
    }
    ByteView rest() noexcept { return must(take(remaining())); }
    [[nodiscard]] bool skip(std::size_t n) noexcept { return take(n).has_value(); }

    [[nodiscard]] std::optional<std::uint8_t> u8() noexcept {
        auto v = take(1);
        if (!v) return std::nullopt;
        return (*v)[0];
    }
    [[nodiscard]] std::optional<std::uint16_t> u16be() noexcept { return uint_be<std::uint16_t>(); }
    [[nodiscard]] std::optional<std::uint32_t> u32be() noexcept { return uint_be<std::uint32_t>(); }
    [[nodiscard]] std::optional<std::uint64_t> u64be() noexcept { return uint_be<std::uint64_t>(); }
    [[nodiscard]] std::optional<std::uint16_t> u16le() noexcept { return uint_le<std::uint16_t>(); }
    [[nodiscard]] std::optional<std::uint32_t> u32le() noexcept { return uint_le<std::uint32_t>(); }
    [[nodiscard]] std::optional<std::uint64_t> u64le() noexcept { return uint_le<std::uint64_t>(); }

  private:
    template <typename T>
    std::optional<T> uint_be() noexcept {
        auto v = take(sizeof(T));
        if (!v) return std::nullopt;
        T x = 0;
        for (std::uint8_t b : *v) x = static_cast<T>((x << 8) | b);
        return x;
    }
    template <typename T>
    std::optional<T> uint_le() noexcept {
        auto v = take(sizeof(T));
        if (!v) return std::nullopt;
        T x = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) x = static_cast<T>((x << 8) | (*v)[i]);
        return x;
    }

    ByteView in_;
    std::size_t pos_ = 0;
};

// Writes into a buffer whose exact size was computed beforehand; writing past
// its end is a broken invariant, not an input error.
class ByteWriter {
  public:
    explicit ByteWriter(std::span<std::uint8_t> out) noexcept : out_(out) {}

    std::size_t written() const noexcept { return pos_; }
    bool full() const noexcept { return pos_ == out_.size(); }

    void bytes(ByteView b) noexcept {
        reserve(b.size());
        if (!b.empty()) std::memcpy(out_.data() + pos_, b.data(), b.size());
        pos_ += b.size();
    }
    void u8(std::uint8_t v) noexcept {
        reserve(1);
        out_[pos_++] = v;
    }
    // label || 0x00 || parts
    void labelled(Label label, std::initializer_list<ByteView> parts = {}) noexcept {
        bytes(label.bytes());
        u8(0);
        for (ByteView p : parts) bytes(p);
    }
    void u16be(std::uint16_t v) noexcept { uint_be(v); }
    void u32be(std::uint32_t v) noexcept { uint_be(v); }
    void u64be(std::uint64_t v) noexcept { uint_be(v); }
    void u16le(std::uint16_t v) noexcept { uint_le(v); }
    void u32le(std::uint32_t v) noexcept { uint_le(v); }
    void u64le(std::uint64_t v) noexcept { uint_le(v); }

  private:
    void reserve(std::size_t n) noexcept {
        if (n > out_.size() - pos_) fatal("byte writer overflow");
    }
    template <typename T>
    void uint_be(T v) noexcept {
        reserve(sizeof(T));
        for (std::size_t i = sizeof(T); i-- > 0;)
            out_[pos_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    template <typename T>
    void uint_le(T v) noexcept {
        reserve(sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i)
            out_[pos_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
};

// label || 0x00 || parts in a buffer of exactly N bytes; any other length is a
// broken invariant.
template <std::size_t N>
std::array<std::uint8_t, N> labelled_bytes(Label label,
                                           std::initializer_list<ByteView> parts) noexcept {
    std::array<std::uint8_t, N> out{};
    ByteWriter w(out);
    w.labelled(label, parts);
    if (!w.full()) fatal("labelled bytes shorter than their buffer");
    return out;
}

}  // namespace zv
