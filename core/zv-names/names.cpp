#include "names.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <bit>
#include <cstring>
#include <initializer_list>

#include "core/common/fatal.h"
#include "core/common/pbkdf2.h"
#include "core/common/secure_bytes.h"
#include "core/common/utf8.h"
#include "names_constants.h"

namespace zv::names {
namespace {

// SHA-256 over a label, one zero byte and the parts: the labelled-hash layout,
// for the digests here that take three parts.
void label_digest(Label label, std::initializer_list<ByteView> parts,
                  std::span<std::uint8_t, 32> out) noexcept {
    Sha256 h;
    h.labelled(label);
    for (ByteView p : parts) h.update(p);
    h.finalize(out);
}

constexpr std::size_t kMaxTypedBytes = 65536;

bool is_separator(char c) noexcept {
    return c == '_' || c == '-';
}

bool obeys_name_rules(std::string_view s) noexcept {
    if (s.size() < kMinNameLen || s.size() > kMaxNameLen) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || is_separator(c))) return false;
    if (!(s.front() >= 'a' && s.front() <= 'z')) return false;
    if (is_separator(s.back())) return false;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (is_separator(s[i - 1]) && is_separator(s[i])) return false;
    return true;
}

void expand(ByteView prk, Label info_label, std::span<const std::uint8_t, 32> x,
            std::span<std::uint8_t> out) {
    std::uint8_t info[64];
    const std::size_t n = info_label.labelled_size(x.size());
    if (n > sizeof info) fatal("HKDF info label too long");
    ByteWriter w(std::span<std::uint8_t>(info, n));
    w.labelled(info_label, {x});
    auto okm = hkdf_expand(prk, ByteView(info, n), out.size());
    if (!okm) fatal("HKDF-Expand failed");
    std::memcpy(out.data(), okm->data(), out.size());
}

}  // namespace

Normalized normalize(std::string_view utf8) {
    if (!valid_utf8(utf8)) return {NameStatus::not_utf8, {}};
    // NFKC and folding never shrink a text to fewer characters than it had
    // scalars, so a long input cannot reach 32 characters; spare ICU the work.
    if (utf8.size() > kMaxTypedBytes) return {NameStatus::bad_form, {}};
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
    if (U_FAILURE(err) || nfkc == nullptr) fatal("ICU NFKC data is not available");
    const icu::UnicodeString typed = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    icu::UnicodeString folded = nfkc->normalize(typed, err);
    if (U_FAILURE(err)) fatal("ICU NFKC normalisation failed");
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    folded.toUTF8String(out);
    if (!out.empty() && out.front() == '@') out.erase(0, 1);
    if (!obeys_name_rules(out)) return {NameStatus::bad_form, {}};
    return {NameStatus::ok, std::move(out)};
}

NameStatus slot(std::string_view utf8, std::span<std::uint8_t, 32> out) {
    Normalized n = normalize(utf8);
    if (n.status != NameStatus::ok) return n.status;
    if (n.form != utf8) return NameStatus::bad_form;
    const Digest d = labelled_hash(kNameSlotLabel, {as_bytes(n.form.data(), n.form.size())});
    std::memcpy(out.data(), d.data(), 32);
    return NameStatus::ok;
}

std::uint64_t bucket(std::span<const std::uint8_t, 8> slot_head, std::uint64_t entries) noexcept {
    if (entries < 256) return 0;
    const int k = 63 - std::countl_zero(entries >> 8);
    if (k == 0) return 0;
    std::uint64_t v = 0;
    for (std::uint8_t b : slot_head) v = (v << 8) | b;
    return v >> (64 - k);
}

void chain(std::span<const std::uint8_t, 32> seed,
           std::span<std::uint8_t, kChainBytes> out) noexcept {
    std::memcpy(out.data() + (kChainLinks - 1) * 32, seed.data(), 32);
    for (std::size_t k = kChainLinks - 1; k-- > 0;) {
        const Digest d = labelled_hash(kNameChainLabel, {out.subspan((k + 1) * 32, 32)});
        std::memcpy(out.data() + k * 32, d.data(), 32);
    }
}

bool verify_link(std::span<const std::uint8_t, 32> link,
                 std::span<const std::uint8_t, 32> next) noexcept {
    const Digest d = labelled_hash(kNameChainLabel, {next});
    return equal_ct(d, link);
}

Digest commit(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b,
              std::span<const std::uint8_t, 32> c) noexcept {
    Digest d;
    label_digest(kNameCommitLabel, {a, b, c}, d);
    return d;
}

bool puzzle(std::span<const std::uint8_t, 32> a, ByteView x, ByteView y,
            std::span<std::uint8_t, 32> out) noexcept {
    label_digest(kNamePuzzleLabel, {a, x, y}, out);
    return out[0] == 0 && out[1] == 0 && out[2] < 16;
}

void own(ByteView prk, std::span<const std::uint8_t, 32> x, std::span<std::uint8_t, 32> out) {
    expand(prk, kNameOwnLabel, x, out);
}

void contact_seed(ByteView prk, std::span<const std::uint8_t, 32> x,
                  std::span<std::uint8_t, 64> out) {
    expand(prk, kNameContactLabel, x, out);
}

void first_secret(ByteView x, ByteView y, ByteView z, std::span<std::uint8_t, 32> out) noexcept {
    label_digest(kNameFirstLabel, {x, y, z}, out);
}

void first_tag(ByteView data, std::uint64_t number, std::span<std::uint8_t, 16> out) noexcept {
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(number >> (8 * i));
    const Digest d = labelled_hash(kNameTagLabel, {data, le});
    std::memcpy(out.data(), d.data(), 16);
}

void req_key(std::string_view name, ByteView data, std::span<const std::uint8_t, 32> salt,
             std::span<std::uint8_t, 32> out) {
    SecureBytes password(name.size() + data.size());
    if (!name.empty()) std::memcpy(password.data(), name.data(), name.size());
    if (!data.empty()) std::memcpy(password.data() + name.size(), data.data(), data.size());
    pbkdf2_sha256(password.span(), salt, kNameReqKeyIterations, out);
}

}  // namespace zv::names
