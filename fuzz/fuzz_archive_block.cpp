// Any bytes as an archive block: opening never crashes and answers only the
// documented codes. Half the inputs are first sealed as a block body under
// the fixed key, so the body parser behind the seal is reached as well. The
// input is also walked as a conversation log.
#include <zavrona/archive.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common/crypto.h"
#include "core/zv-messenger-e2e/archive.h"

namespace {

const uint8_t kKey[32] = {1};
const uint8_t kArchiveId[32] = {2};

std::vector<uint8_t> seal_as_block(const uint8_t* data, size_t size) {
    uint8_t header[12] = {};
    const size_t h = size < 8 ? size : 8;
    std::memcpy(header, data, h);  // the seq the body may or may not repeat
    uint8_t ad[43] = {'z', 'v', '-', 'h', 'i', 's', 't', 'o', 'r', 'y', 0};
    std::memcpy(ad + 11, kArchiveId, 32);
    std::vector<uint8_t> block(12 + size + 16);
    std::memcpy(block.data(), header, 12);
    zv::aead_seal_into(zv::Key32(kKey, 32), zv::Nonce12(header, 12), zv::ByteView(data, size), ad,
                       std::span<uint8_t>(block).subspan(12));
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(data, data + size);
    if (size > 0 && (data[0] & 1)) block = seal_as_block(data + 1, size - 1);
    const uint8_t* b = block.empty() ? kKey : block.data();

    std::vector<uint8_t> dst(block.size() + 1, 0xEE);
    const int64_t n =
        zv_archive_open_block(kKey, kArchiveId, b, block.size(), dst.data(), dst.size());
    if (n >= 0) {
        if (block.size() < 28 || static_cast<size_t>(n) != block.size() - 28 || n < 12)
            std::abort();
        if (std::memcmp(dst.data(), block.data(), 8) != 0)
            std::abort();  // body seq equals header seq
    } else if (n != ZV_ERR_MALFORMED) {
        std::abort();
    } else if (dst[0] != 0xEE) {
        std::abort();
    }
    uint8_t conv[32];
    const int32_t p = zv_archive_peek_conv(kKey, kArchiveId, b, block.size(), conv);
    if (p != 0 && p != ZV_ERR_MALFORMED) std::abort();
    if (p == 0 && n < 12 + 45) std::abort();
    uint32_t tag;
    uint64_t seq;
    const int32_t id = zv_archive_block_id(b, block.size(), &tag, &seq);
    if ((id == 0) != (block.size() >= 12)) std::abort();

    // The same bytes as a conversation log: every entry lies inside it, in order.
    size_t at = 0;
    zv::archive::for_each_block(zv::ByteView(data, size), [&](zv::ByteView entry) {
        if (entry.data() != data + at + 4 || at + 4 + entry.size() > size) std::abort();
        at += 4 + entry.size();
    });
    return 0;
}
