// Exports of the conversation archive.
#include "core/zv-messenger-e2e/archive.h"

#include <zavrona/archive.h>

#include <cstring>
#include <string>

#include "core/common/secure_bytes.h"
#include "core/common/utf8.h"
#include "views.h"

static_assert(ZV_ARCHIVE_BLOCK_OVERHEAD == zv::archive::kBlockOverhead);
static_assert(ZV_ARCHIVE_MAX_BODY_LEN == zv::archive::kMaxBodyLen);

namespace {

namespace ar = zv::archive;
using Id32 = std::span<const uint8_t, 32>;

// An empty root would join to the file-system root.
bool no_root(const char* root) noexcept {
    return root == nullptr || *root == '\0';
}

bool utf8(const char* s) noexcept {
    return zv::valid_utf8(std::string_view(s));
}

int32_t map(ar::Status s) noexcept {
    switch (s) {
        case ar::Status::ok:
            return ZV_OK;
        case ar::Status::file:
            return ZV_ERR_FILE;
        case ar::Status::malformed:
            return ZV_ERR_MALFORMED;
        case ar::Status::buffer:
            return ZV_ERR_BUFFER;
        case ar::Status::no_seed:
            return ZV_ERR_NO_SEED;
    }
    return ZV_ERR_FILE;
}

using zv::bindings::out_view;
using zv::bindings::view;

struct Copied {
    zv::Secret<ZV_ARCHIVE_KEY_LEN> key;
    std::array<uint8_t, ZV_ARCHIVE_ID_LEN> id;
    Copied(const uint8_t* k, const uint8_t* i) noexcept
        : key(zv::bindings::in<ZV_ARCHIVE_KEY_LEN>(k)) {
        std::memcpy(id.data(), i, ZV_ARCHIVE_ID_LEN);
    }
    ar::ArchiveKeys keys() const noexcept { return {key.span(), Id32(id)}; }
};

}  // namespace

extern "C" {

int32_t zv_archive_append(const char* root, const char* conv_name, const uint8_t* history_key,
                          const uint8_t* archive_id, const uint8_t* writer_id,
                          const uint8_t* conv_id, uint8_t kind, uint64_t stamp, const uint8_t* body,
                          size_t body_len) noexcept {
    if (no_root(root) || conv_name == nullptr || history_key == nullptr || archive_id == nullptr ||
        writer_id == nullptr || conv_id == nullptr || (body == nullptr && body_len != 0) ||
        body_len > ZV_ARCHIVE_MAX_BODY_LEN)
        return ZV_ERR_ARG;
    if (!utf8(root) || !utf8(conv_name)) return ZV_ERR_UTF8;
    const Copied k(history_key, archive_id);
    uint8_t writer[ZV_ARCHIVE_WRITER_ID_LEN], conv[ZV_ARCHIVE_CONV_ID_LEN];
    std::memcpy(writer, writer_id, sizeof writer);
    std::memcpy(conv, conv_id, sizeof conv);
    const ar::Record record{Id32(conv), kind, stamp, view(body, body_len)};
    return map(ar::append(root, conv_name, k.keys(),
                          std::span<const uint8_t, ZV_ARCHIVE_WRITER_ID_LEN>(writer), record));
}

int32_t zv_archive_block_id(const uint8_t* block, size_t block_len, uint32_t* out_tag,
                            uint64_t* out_seq) noexcept {
    if (block == nullptr || out_tag == nullptr || out_seq == nullptr) return ZV_ERR_ARG;
    const auto header = ar::read_header(zv::ByteView(block, block_len));
    if (!header) return ZV_ERR_MALFORMED;
    *out_tag = ar::tag_value(header->tag);
    *out_seq = header->seq;
    return ZV_OK;
}

int64_t zv_archive_open_block(const uint8_t* history_key, const uint8_t* archive_id,
                              const uint8_t* block, size_t block_len, uint8_t* dst,
                              size_t dst_len) noexcept {
    if (history_key == nullptr || archive_id == nullptr || block == nullptr ||
        (dst == nullptr && dst_len != 0))
        return ZV_ERR_ARG;
    const Copied k(history_key, archive_id);
    const auto opened = ar::open_block(k.key.span(), Id32(k.id), zv::ByteView(block, block_len));
    if (!opened) return ZV_ERR_MALFORMED;
    const size_t n = opened->body.size();
    if (n > ar::kMaxResultLen || n > dst_len) return ZV_ERR_BUFFER;
    std::memcpy(dst, opened->body.data(), n);
    return static_cast<int64_t>(n);
}

int32_t zv_archive_peek_conv(const uint8_t* history_key, const uint8_t* archive_id,
                             const uint8_t* block, size_t block_len, uint8_t* out_conv) noexcept {
    if (history_key == nullptr || archive_id == nullptr || block == nullptr || out_conv == nullptr)
        return ZV_ERR_ARG;
    const Copied k(history_key, archive_id);
    const auto opened = ar::open_block(k.key.span(), Id32(k.id), zv::ByteView(block, block_len));
    if (!opened) return ZV_ERR_MALFORMED;
    const auto conv = ar::first_conv(*opened);
    if (!conv) return ZV_ERR_MALFORMED;
    std::memcpy(out_conv, conv->data(), conv->size());
    return ZV_OK;
}

int64_t zv_archive_export(const char* root, const char* conv_name, const uint32_t* writer_tag,
                          uint64_t from_seq, uint8_t* dst, size_t dst_len) noexcept {
    if (no_root(root) || conv_name == nullptr || writer_tag == nullptr ||
        (dst == nullptr && dst_len != 0))
        return ZV_ERR_ARG;
    if (!utf8(root) || !utf8(conv_name)) return ZV_ERR_UTF8;
    uint64_t written = 0;
    const ar::Status s =
        ar::export_blocks(root, conv_name, *writer_tag, from_seq, out_view(dst, dst_len), written);
    return s == ar::Status::ok ? static_cast<int64_t>(written) : map(s);
}

int32_t zv_archive_ingest(const char* root, const char* conv_name, const uint8_t* history_key,
                          const uint8_t* archive_id, const uint8_t* block,
                          size_t block_len) noexcept {
    if (no_root(root) || conv_name == nullptr || history_key == nullptr || archive_id == nullptr ||
        block == nullptr)
        return ZV_ERR_ARG;
    if (!utf8(root) || !utf8(conv_name)) return ZV_ERR_UTF8;
    const Copied k(history_key, archive_id);
    bool appended = false;
    const ar::Status s =
        ar::ingest(root, conv_name, k.keys(), zv::ByteView(block, block_len), appended);
    return s == ar::Status::ok ? (appended ? 1 : 0) : map(s);
}

int32_t zv_archive_root(const char* root, const uint8_t* history_key, const uint8_t* archive_id,
                        uint8_t* out_root) noexcept {
    if (no_root(root) || history_key == nullptr || archive_id == nullptr || out_root == nullptr)
        return ZV_ERR_ARG;
    if (!utf8(root)) return ZV_ERR_UTF8;
    const Copied k(history_key, archive_id);
    zv::Digest d{};
    const ar::Status s = ar::root_digest(root, k.keys(), d);
    if (s == ar::Status::ok) std::memcpy(out_root, d.data(), d.size());
    return map(s);
}

int32_t zv_archive_put_media(const char* root, const char* conv_name, const char* media_name,
                             const uint8_t* media_key, const uint8_t* vault_id, const uint8_t* data,
                             size_t data_len) noexcept {
    if (no_root(root) || conv_name == nullptr || media_name == nullptr || media_key == nullptr ||
        vault_id == nullptr || (data == nullptr && data_len != 0))
        return ZV_ERR_ARG;
    if (!utf8(root) || !utf8(conv_name) || !utf8(media_name)) return ZV_ERR_UTF8;
    const Copied k(media_key, vault_id);
    return map(
        ar::put_media(root, conv_name, media_name, k.key.span(), Id32(k.id), view(data, data_len)));
}

int64_t zv_archive_get_media(const char* root, const char* conv_name, const char* media_name,
                             const uint8_t* media_key, const uint8_t* vault_id, uint8_t* dst,
                             size_t dst_len) noexcept {
    if (no_root(root) || conv_name == nullptr || media_name == nullptr || media_key == nullptr ||
        vault_id == nullptr || (dst == nullptr && dst_len != 0))
        return ZV_ERR_ARG;
    if (!utf8(root) || !utf8(conv_name) || !utf8(media_name)) return ZV_ERR_UTF8;
    const Copied k(media_key, vault_id);
    uint64_t length = 0;
    const ar::Status s = ar::get_media(root, conv_name, media_name, k.key.span(), Id32(k.id),
                                       out_view(dst, dst_len), length);
    return s == ar::Status::ok ? static_cast<int64_t>(length) : map(s);
}

int32_t zv_writer_tag(const uint8_t* writer_id, uint32_t* out_tag) noexcept {
    if (writer_id == nullptr || out_tag == nullptr) return ZV_ERR_ARG;
    *out_tag = ar::tag_value(ar::writer_tag(zv::bindings::in<ZV_ARCHIVE_WRITER_ID_LEN>(writer_id)));
    return ZV_OK;
}

}  // extern "C"
