#pragma once

// A stream over bytes in memory with the operations the frame codec needs:
// reads come from the input in chunks of at most `chunk` bytes, and the end
// of the input is the end of the stream. For tests and fuzzing.

#include <algorithm>
#include <asio/awaitable.hpp>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/common/bytes.h"
#include "tls_stream.h"

namespace zv::postman {

class MemoryStream {
  public:
    explicit MemoryStream(ByteView input, std::size_t chunk = 1 << 16)
        : input_(input), chunk_(chunk) {}

    asio::awaitable<std::error_code> read_exact(std::span<std::uint8_t> out) {
        std::size_t got = 0;
        while (got < out.size()) {
            const std::size_t n = std::min({chunk_, out.size() - got, input_.size() - pos_});
            if (n == 0) co_return WireErrc::early_eof;
            std::memcpy(out.data() + got, input_.data() + pos_, n);
            pos_ += n;
            got += n;
        }
        co_return std::error_code{};
    }
    asio::awaitable<std::error_code> write_all(ByteView bytes) {
        written_.insert(written_.end(), bytes.begin(), bytes.end());
        co_return std::error_code{};
    }
    const std::vector<std::uint8_t>& written() const noexcept { return written_; }
    std::size_t consumed() const noexcept { return pos_; }

  private:
    ByteView input_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
    std::vector<std::uint8_t> written_;
};

}  // namespace zv::postman
