// The frame reader over a stream a peer controls: it ends with a frame, the
// end of the stream or a refused length, never reading past what it announced.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdint>

#include "core/zv-postman/memory_stream.h"
#include "core/zv-postman/wire.h"
#include "e2e_fuzz_support.h"

namespace {

asio::awaitable<bool> read_all(zv::ByteView in, std::size_t chunk) {
    zv::postman::MemoryStream s(in, chunk);
    for (;;) {
        const std::size_t before = s.consumed();
        auto f = co_await zv::postman::read_frame(s);
        if (f.error) {
            if (f.error->kind == zv::postman::WireError::Kind::FrameTooLarge)
                zvfuzz::check(f.error->length > zv::postman::kFrameMax &&
                              s.consumed() == before + 4);
            co_return true;
        }
        zvfuzz::check(s.consumed() == before + 4 + f.payload.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    asio::io_context io;
    const std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 7;
    auto done = asio::co_spawn(io, read_all(zv::ByteView(data, size), chunk), asio::use_future);
    io.run();
    zvfuzz::check(done.get());
    return 0;
}
