#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/common/bytes.h"
#include "core/common/crypto.h"

namespace zv::names {

constexpr std::size_t kChainLinks = 129;
constexpr std::size_t kChainBytes = kChainLinks * 32;
constexpr std::size_t kMinNameLen = 4;
constexpr std::size_t kMaxNameLen = 32;

enum class NameStatus { ok, not_utf8, bad_form };

struct Normalized {
    NameStatus status;
    std::string form;  // the normal form when status is ok
};

// NFKC, then full case folding, then one leading "@" dropped, then the
// character rules of a directory name.
Normalized normalize(std::string_view utf8);

// The name must already be its own normal form.
NameStatus slot(std::string_view utf8, std::span<std::uint8_t, 32> out);

std::uint64_t bucket(std::span<const std::uint8_t, 8> slot_head, std::uint64_t entries) noexcept;

void chain(std::span<const std::uint8_t, 32> seed,
           std::span<std::uint8_t, kChainBytes> out) noexcept;
bool verify_link(std::span<const std::uint8_t, 32> link,
                 std::span<const std::uint8_t, 32> next) noexcept;

Digest commit(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b,
              std::span<const std::uint8_t, 32> c) noexcept;
// Writes the digest; true when its first 20 bits are zero.
bool puzzle(std::span<const std::uint8_t, 32> a, ByteView x, ByteView y,
            std::span<std::uint8_t, 32> out) noexcept;

void own(ByteView prk, std::span<const std::uint8_t, 32> x, std::span<std::uint8_t, 32> out);
void contact_seed(ByteView prk, std::span<const std::uint8_t, 32> x,
                  std::span<std::uint8_t, 64> out);
void first_secret(ByteView x, ByteView y, ByteView z, std::span<std::uint8_t, 32> out) noexcept;
void first_tag(ByteView data, std::uint64_t number, std::span<std::uint8_t, 16> out) noexcept;

// Takes the name as typed, without normalising it.
void req_key(std::string_view name, ByteView data, std::span<const std::uint8_t, 32> salt,
             std::span<std::uint8_t, 32> out);

}  // namespace zv::names
