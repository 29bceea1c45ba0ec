#pragma once

// Frames of the queue protocol: a 4-byte big-endian length, then that many
// payload bytes (at most kFrameMax), and raw units of sizes both sides know.
// Works over any stream with read_exact and write_all; every write is on the
// wire when it returns.

#include <algorithm>
#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/common/bytes.h"
#include "core/zv-overlay/muq.h"
#include "tls_stream.h"

namespace zv::postman {

using overlay::kFrameMax;
constexpr std::size_t kFrameHeadLen = 4;
// Payloads up to this size go out in one write with their length.
constexpr std::size_t kCoalesceMax = 16 * 1024;

struct WireError {
    enum class Kind { Io, FrameTooLarge } kind = Kind::Io;
    std::error_code io;
    std::uint64_t length = 0;  // the refused length of FrameTooLarge
};
using WireStatus = std::optional<WireError>;  // empty: done

// The bytes one postman holds in frame buffers at once, over all its
// connections. A frame is charged as its bytes arrive, never by its announced
// length, and the first `share` bytes of each frame a connection reads are
// its own: others filling the budget cannot shut it out of small requests.
class ByteBudget {
  public:
    explicit ByteBudget(std::uint64_t limit, std::size_t share = 0)
        : limit_(limit), share_(share) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Gives its bytes back when it ends.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), bytes_(o.bytes_) {}
        Hold& operator=(Hold&& o) noexcept {
            if (this != &o) {
                release();
                budget_ = std::exchange(o.budget_, nullptr);
                bytes_ = o.bytes_;
            }
            return *this;
        }
        ~Hold() { release(); }
        std::uint64_t bytes() const noexcept { return budget_ != nullptr ? bytes_ : 0; }
        // Takes over what `more` holds of the same budget.
        void absorb(Hold&& more) noexcept {
            if (budget_ == nullptr) {
                *this = std::move(more);
                return;
            }
            bytes_ += more.bytes();
            more.budget_ = nullptr;
        }
        // Gives back what is held beyond n bytes.
        void shrink(std::uint64_t n) noexcept {
            if (budget_ == nullptr || n >= bytes_) return;
            budget_->used_.fetch_sub(bytes_ - n, std::memory_order_relaxed);
            bytes_ = n;
        }

      private:
        friend class ByteBudget;
        Hold(ByteBudget* b, std::uint64_t n) : budget_(b), bytes_(n) {}
        void release() noexcept {
            if (budget_ != nullptr) budget_->used_.fetch_sub(bytes_, std::memory_order_relaxed);
            budget_ = nullptr;
        }
        ByteBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    std::optional<Hold> take(std::uint64_t n) noexcept {
        std::uint64_t used = used_.load(std::memory_order_relaxed);
        do {
            if (n > limit_ - std::min(used, limit_)) return std::nullopt;
        } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
        return Hold(this, n);
    }
    // As much of n as is free, possibly nothing.
    Hold take_up_to(std::uint64_t n) noexcept {
        std::uint64_t used = used_.load(std::memory_order_relaxed);
        std::uint64_t got = 0;
        do {
            got = std::min(n, limit_ - std::min(used, limit_));
        } while (!used_.compare_exchange_weak(used, used + got, std::memory_order_relaxed));
        return Hold(this, got);
    }
    std::uint64_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
    std::size_t share() const noexcept { return share_; }

  private:
    std::uint64_t limit_;
    std::size_t share_;
    std::atomic<std::uint64_t> used_{0};
};

struct FrameRead {
    std::vector<std::uint8_t> payload;
    WireStatus error;
    ByteBudget::Hold hold;  // the payload's part of the budget, when read against one
    // Charges the part the connection's own share covered, for a payload that
    // is kept beyond the read; false when the budget has no room for it.
    bool charge_whole(ByteBudget& budget) {
        if (payload.size() <= hold.bytes()) return true;
        auto more = budget.take(payload.size() - hold.bytes());
        if (!more) return false;
        hold.absorb(std::move(*more));
        return true;
    }
};

// The first piece of a frame read against a budget with no share of its own.
constexpr std::size_t kFirstFramePiece = 4096;

inline WireStatus io_error(std::error_code ec) {
    if (!ec) return std::nullopt;
    return WireError{WireError::Kind::Io, ec, 0};
}

template <typename Stream>
asio::awaitable<WireStatus> read_raw(Stream& stream, std::span<std::uint8_t> out) {
    co_return io_error(co_await stream.read_exact(out));
}

template <typename Stream>
asio::awaitable<WireStatus> write_raw(Stream& stream, ByteView bytes) {
    co_return io_error(co_await stream.write_all(bytes));
}

template <typename Stream>
asio::awaitable<FrameRead> read_frame(Stream& stream, ByteBudget* budget = nullptr) {
    FrameRead r;
    std::array<std::uint8_t, kFrameHeadLen> head;
    if (const auto ec = co_await stream.read_exact(head)) {
        r.error = io_error(ec);
        co_return r;
    }
    ByteReader h(head);
    const std::uint32_t len = must(h.u32be());
    // Refused before a byte of it is read or allocated.
    if (len > kFrameMax) {
        r.error = WireError{WireError::Kind::FrameTooLarge,
                            make_error_code(WireErrc::frame_too_large), len};
        co_return r;
    }
    if (budget == nullptr) {
        r.payload.resize(len);
        if (const auto ec = co_await stream.read_exact(r.payload)) {
            r.payload = {};
            r.error = io_error(ec);
        }
        co_return r;
    }
    // In pieces: the buffer at most doubles what has arrived, and every byte
    // past the share is charged before it is allocated.
    const std::size_t share = budget->share();
    std::size_t have = 0;
    std::size_t size = std::min<std::size_t>(len, std::max(share, kFirstFramePiece));
    for (;;) {
        const std::size_t charged = have > share ? have - share : 0;
        const std::size_t needed = size > share ? size - share : 0;
        if (needed > charged) {
            auto more = budget->take(needed - charged);
            if (!more) {
                r.payload = {};
                r.hold = {};
                r.error =
                    WireError{WireError::Kind::Io, make_error_code(WireErrc::over_budget), len};
                co_return r;
            }
            r.hold.absorb(std::move(*more));
        }
        r.payload.reserve(size);
        r.payload.resize(size);
        if (const auto ec =
                co_await stream.read_exact(std::span<std::uint8_t>(r.payload).subspan(have))) {
            r.payload = {};
            r.hold = {};
            r.error = io_error(ec);
            co_return r;
        }
        have = size;
        if (have == len) co_return r;
        size = std::min<std::size_t>(len, 2 * have);
    }
}

template <typename Stream>
asio::awaitable<WireStatus> write_frame(Stream& stream, ByteView payload) {
    if (payload.size() > kFrameMax)
        co_return WireError{WireError::Kind::FrameTooLarge,
                            make_error_code(WireErrc::frame_too_large), payload.size()};
    if (payload.size() <= kCoalesceMax) {
        std::vector<std::uint8_t> one(kFrameHeadLen + payload.size());
        ByteWriter w(one);
        w.u32be(static_cast<std::uint32_t>(payload.size()));
        w.bytes(payload);
        co_return io_error(co_await stream.write_all(one));
    }
    std::array<std::uint8_t, kFrameHeadLen> head;
    ByteWriter w(head);
    w.u32be(static_cast<std::uint32_t>(payload.size()));
    if (const auto ec = co_await stream.write_all(head)) co_return io_error(ec);
    co_return io_error(co_await stream.write_all(payload));
}

}  // namespace zv::postman
