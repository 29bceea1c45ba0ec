#pragma once

// Frames of the queue protocol: a 4-byte big-endian length, then that many
// payload bytes (at most kFrameMax), and raw units of sizes both sides know.
// Works over any stream with read_exact and write_all; every write is on the
// wire when it returns.

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "common/bytes.h"
#include "zv-overlay/muq.h"
#include "zv-postman/tls_stream.h"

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

struct FrameRead {
    std::vector<std::uint8_t> payload;
    WireStatus error;
};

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
asio::awaitable<FrameRead> read_frame(Stream& stream) {
    FrameRead r;
    std::array<std::uint8_t, kFrameHeadLen> head;
    if (const auto ec = co_await stream.read_exact(head)) {
        r.error = io_error(ec);
        co_return r;
    }
    ByteReader h(head);
    const std::uint32_t len = *h.u32be();
    // Refused before a byte of it is read or allocated.
    if (len > kFrameMax) {
        r.error = WireError{WireError::Kind::FrameTooLarge,
                            make_error_code(WireErrc::frame_too_large), len};
        co_return r;
    }
    r.payload.resize(len);
    if (const auto ec = co_await stream.read_exact(r.payload)) {
        r.payload = {};
        r.error = io_error(ec);
    }
    co_return r;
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
