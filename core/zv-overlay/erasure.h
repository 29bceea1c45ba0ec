// The systematic Reed-Solomon code that spreads one message over several
// postmans: GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, encoding matrix V * T^-1
// where V is the n x k Vandermonde matrix (row r holds r^c) and T its top
// k x k square, so the first k shards are the data itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zv::overlay {

inline constexpr std::size_t kMaxShards = 256;

// The n shards of one message, s bytes each, back to back in one buffer.
class ShardSet {
  public:
    ShardSet(std::size_t count, std::size_t len)
        : bytes_(new std::uint8_t[count * len]), count_(count), len_(len) {}
    std::size_t count() const noexcept { return count_; }
    std::size_t shard_len() const noexcept { return len_; }
    std::span<std::uint8_t> shard(std::size_t i) noexcept {
        return {bytes_.get() + i * len_, len_};
    }
    std::span<const std::uint8_t> shard(std::size_t i) const noexcept {
        return {bytes_.get() + i * len_, len_};
    }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;  // not zero-filled: every byte is written once
    std::size_t count_, len_;
};

class ErasureCoder {
  public:
    // Nothing unless 1 <= k < n <= 256.
    static std::optional<ErasureCoder> make(std::size_t k, std::size_t n);

    std::size_t data_shards() const noexcept { return k_; }
    std::size_t total_shards() const noexcept { return n_; }
    // Row r of the encoding matrix (k coefficients).
    std::span<const std::uint8_t> row(std::size_t r) const noexcept;

    // Shard length for a payload of `len` bytes: max(1, ceil(len / k)).
    std::size_t shard_len(std::size_t len) const noexcept;
    // All n shards of the payload: k zero-padded data shards, then parity.
    ShardSet encode(std::span<const std::uint8_t> payload) const;
    // Parity shards of k data shards of one length, written into `parity`
    // (n - k buffers of that length).
    void encode_parity(std::span<const std::uint8_t* const> data,
                       std::span<std::uint8_t* const> parity, std::size_t len) const;
    // The length of the k data shards joined (k * s bytes) from any k filled
    // slots of one length s >= 1; nothing when fewer than k are filled or the
    // lengths differ.
    std::optional<std::size_t> rebuilt_len(
        std::span<const std::optional<std::vector<std::uint8_t>>> slots) const;
    // Rebuilds the k data shards joined into `out`, which must be exactly
    // rebuilt_len(slots) bytes; false otherwise.
    bool rebuild_into(std::span<const std::optional<std::vector<std::uint8_t>>> slots,
                      std::span<std::uint8_t> out) const;
    // The same into a new buffer.
    std::optional<std::vector<std::uint8_t>> rebuild(
        std::span<const std::optional<std::vector<std::uint8_t>>> slots) const;

  private:
    ErasureCoder(std::size_t k, std::size_t n, std::vector<std::uint8_t> matrix);
    std::size_t k_, n_;
    std::vector<std::uint8_t> matrix_;         // n x k, row-major
    std::vector<std::uint8_t> parity_tables_;  // the library's expanded tables of the parity rows
};

namespace gf256 {
std::uint8_t mul(std::uint8_t a, std::uint8_t b) noexcept;
std::uint8_t inv(std::uint8_t a) noexcept;  // a != 0
// Inverts a k x k row-major matrix in place; false when it is singular.
bool invert(std::vector<std::uint8_t>& m, std::size_t k);
}  // namespace gf256

}  // namespace zv::overlay
