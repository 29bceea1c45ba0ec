// Exports of the name directory.
#include "core/zv-names/names.h"

#include <zavrona/names.h>

#include <cstring>
#include <string_view>

#include "core/common/secure_bytes.h"
#include "core/common/utf8.h"
#include "views.h"

namespace {

using Span32 = std::span<const uint8_t, 32>;
using Out32 = std::span<uint8_t, 32>;

int32_t map(zv::names::NameStatus s) noexcept {
    switch (s) {
        case zv::names::NameStatus::ok:
            return ZV_OK;
        case zv::names::NameStatus::not_utf8:
            return ZV_ERR_UTF8;
        case zv::names::NameStatus::bad_form:
            return ZV_ERR_NAME_FORM;
    }
    return ZV_ERR_NAME_FORM;
}

using zv::bindings::view;

}  // namespace

extern "C" {

int32_t zv_name_normalize(const char* name, uint8_t* dst, size_t dst_len,
                          uint64_t* name_len) noexcept {
    if (name == nullptr || dst == nullptr || name_len == nullptr) return ZV_ERR_ARG;
    const zv::names::Normalized n = zv::names::normalize(std::string_view(name));
    if (n.status != zv::names::NameStatus::ok) return map(n.status);
    if (dst_len < n.form.size()) return ZV_ERR_NAME_BUFFER;
    std::memcpy(dst, n.form.data(), n.form.size());
    *name_len = n.form.size();
    return ZV_OK;
}

int32_t zv_name_slot(const char* name, uint8_t* dst) noexcept {
    if (name == nullptr || dst == nullptr) return ZV_ERR_ARG;
    uint8_t out[ZV_NAME_SLOT_LEN];
    const int32_t rc = map(zv::names::slot(std::string_view(name), Out32(out)));
    if (rc == ZV_OK) std::memcpy(dst, out, sizeof out);
    return rc;
}

int32_t zv_name_bucket(const uint8_t* slot, uint64_t entries, uint64_t* out_bucket) noexcept {
    if (slot == nullptr || out_bucket == nullptr) return ZV_ERR_ARG;
    *out_bucket = zv::names::bucket(std::span<const uint8_t, 8>(slot, 8), entries);
    return ZV_OK;
}

int32_t zv_name_chain(const uint8_t* seed, uint8_t* dst, size_t dst_len) noexcept {
    if (seed == nullptr || dst == nullptr) return ZV_ERR_ARG;
    if (dst_len < ZV_NAME_CHAIN_LEN) return ZV_ERR_NAME_BUFFER;
    uint8_t s[ZV_NAME_CHAIN_LINK_LEN];
    std::memcpy(s, seed, sizeof s);  // the seed may lie inside dst
    zv::names::chain(Span32(s), std::span<uint8_t, ZV_NAME_CHAIN_LEN>(dst, ZV_NAME_CHAIN_LEN));
    return ZV_OK;
}

int32_t zv_name_verify_link(const uint8_t* link, const uint8_t* next) noexcept {
    if (link == nullptr || next == nullptr) return ZV_ERR_ARG;
    return zv::names::verify_link(zv::bindings::in<ZV_NAME_CHAIN_LINK_LEN>(link),
                                  zv::bindings::in<ZV_NAME_CHAIN_LINK_LEN>(next))
               ? 1
               : 0;
}

int32_t zv_name_commit(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                       uint8_t* dst) noexcept {
    if (a == nullptr || b == nullptr || c == nullptr || dst == nullptr) return ZV_ERR_ARG;
    const zv::Digest d = zv::names::commit(zv::bindings::in<ZV_NAME_DIGEST_LEN>(a),
                                           zv::bindings::in<ZV_NAME_DIGEST_LEN>(b),
                                           zv::bindings::in<ZV_NAME_DIGEST_LEN>(c));
    std::memcpy(dst, d.data(), d.size());
    return ZV_OK;
}

int32_t zv_name_puzzle(const uint8_t* a, const uint8_t* x, size_t x_len, const uint8_t* y,
                       size_t y_len, uint8_t* dst) noexcept {
    if (a == nullptr || x == nullptr || y == nullptr || dst == nullptr) return ZV_ERR_ARG;
    uint8_t out[ZV_NAME_DIGEST_LEN];
    const bool solved = zv::names::puzzle(zv::bindings::in<ZV_NAME_DIGEST_LEN>(a), view(x, x_len),
                                          view(y, y_len), Out32(out));
    std::memcpy(dst, out, sizeof out);
    return solved ? 1 : 0;
}

int32_t zv_name_own(const uint8_t* prk, size_t prk_len, const uint8_t* x, uint8_t* dst) noexcept {
    if (prk == nullptr || x == nullptr || dst == nullptr) return ZV_ERR_ARG;
    zv::Secret<ZV_NAME_DIGEST_LEN> out;
    zv::names::own(view(prk, prk_len), zv::bindings::in<ZV_NAME_DIGEST_LEN>(x), out.span());
    std::memcpy(dst, out.data(), out.size());
    return ZV_OK;
}

int32_t zv_name_contact_seed(const uint8_t* prk, size_t prk_len, const uint8_t* x,
                             uint8_t* dst) noexcept {
    if (prk == nullptr || x == nullptr || dst == nullptr) return ZV_ERR_ARG;
    zv::Secret<ZV_NAME_CONTACT_SEED_LEN> out;
    zv::names::contact_seed(view(prk, prk_len), zv::bindings::in<ZV_NAME_DIGEST_LEN>(x),
                            out.span());
    std::memcpy(dst, out.data(), out.size());
    return ZV_OK;
}

int32_t zv_name_first_secret(const uint8_t* x, size_t x_len, const uint8_t* y, size_t y_len,
                             const uint8_t* z, size_t z_len, uint8_t* dst) noexcept {
    if (x == nullptr || y == nullptr || z == nullptr || dst == nullptr) return ZV_ERR_ARG;
    zv::Secret<ZV_NAME_DIGEST_LEN> out;
    zv::names::first_secret(view(x, x_len), view(y, y_len), view(z, z_len), out.span());
    std::memcpy(dst, out.data(), out.size());
    return ZV_OK;
}

int32_t zv_name_first_tag(const uint8_t* data, size_t data_len, uint64_t number,
                          uint8_t* dst) noexcept {
    if (data == nullptr || dst == nullptr) return ZV_ERR_ARG;
    uint8_t out[ZV_NAME_TAG_LEN];
    zv::names::first_tag(view(data, data_len), number, std::span<uint8_t, ZV_NAME_TAG_LEN>(out));
    std::memcpy(dst, out, sizeof out);
    return ZV_OK;
}

int32_t zv_name_req_key(const char* name, const uint8_t* data, size_t data_len, const uint8_t* s,
                        uint8_t* dst) noexcept {
    if (name == nullptr || data == nullptr || s == nullptr || dst == nullptr) return ZV_ERR_ARG;
    const std::string_view typed(name);
    if (!zv::valid_utf8(typed)) return ZV_ERR_UTF8;
    zv::Secret<ZV_NAME_DIGEST_LEN> out;
    zv::names::req_key(typed, view(data, data_len), zv::bindings::in<ZV_NAME_DIGEST_LEN>(s),
                       out.span());
    std::memcpy(dst, out.data(), out.size());
    return ZV_OK;
}

}  // extern "C"
