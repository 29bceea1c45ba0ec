#include "letter_keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/text/text.h"

namespace zv::letters {
namespace {

ByteView text_bytes(std::string_view s) {
    return text::as_bytes(s);
}

std::array<std::uint8_t, 8> le64(std::int64_t v) {
    std::array<std::uint8_t, 8> out;
    const auto u = static_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return out;
}

constexpr std::uint8_t kZero[1] = {0};
constexpr ByteView kSep{kZero, 1};

// The label with its one zero byte, as every derivation starts.
crypto::Digest labelled(std::string_view label, std::initializer_list<ByteView> parts) {
    // One context per thread: the minute search hashes up to 1,442 times a letter.
    thread_local crypto::Sha256 h;
    h.update(text_bytes(label)).update(kSep);
    for (ByteView p : parts) h.update(p);
    return h.finalize();
}

}  // namespace

bool RatchetMemo::Less::operator()(ByteView a, ByteView b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

SecretBytes RatchetMemo::dayKey(ByteView secret, std::int64_t day) {
    // Days before the cut-over, 1970 and earlier included, use the secret as it is.
    if (day < kCutOverDay) return SecretBytes(secret.begin(), secret.end());
    const auto d = static_cast<std::uint64_t>(day);
    const std::uint64_t n = std::min<std::uint64_t>(d - (kCutOverDay - 1), kRatchetCap);

    std::lock_guard lock(mu_);
    std::uint64_t steps = 0;
    SecretBytes value(secret.begin(), secret.end());
    if (auto it = entries_.find(secret); it != entries_.end() && it->second.steps <= n) {
        steps = it->second.steps;
        value = it->second.value;
    }
    if (steps < n) {
        static constexpr std::string_view kLabel = "zv-pipe-ratchet";
        crypto::Sha256 h;
        crypto::SecretKey32 next;
        for (; steps < n; ++steps) {
            h.update(text_bytes(kLabel)).update(kSep).update(value);
            next.bytes = h.finalize();
            value.assign(next.bytes.begin(), next.bytes.end());
        }
    }
    if (entries_.size() >= kRatchetMemoLimit) entries_.clear();
    auto [it, inserted] =
        entries_.try_emplace(SecretBytes(secret.begin(), secret.end()), Entry{n, value});
    if (!inserted) it->second = Entry{n, value};
    return value;
}

void RatchetMemo::clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
}

std::size_t RatchetMemo::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

RatchetMemo& processRatchetMemo() {
    static RatchetMemo* memo = new RatchetMemo();
    return *memo;
}

SecretKey32 convRoot(ByteView secret) {
    return SecretKey32(labelled("zv-conv-root", {secret}));
}

SecretBytes pipeRatchet(ByteView secret, std::int64_t day) {
    return processRatchetMemo().dayKey(secret, day);
}

SecretBytes pipeRatchet(RatchetMemo& memo, ByteView secret, std::int64_t day) {
    return memo.dayKey(secret, day);
}

std::string sha256Hex(const crypto::Digest& digest) {
    return text::hex_lower(digest);
}

std::string labelledDayTag(ByteView root, std::int64_t day, std::string_view label) {
    const auto d = le64(day);
    return sha256Hex(labelled(label, {root, d}));
}

std::string wakeConvTag(ByteView root, std::int64_t day) {
    return labelledDayTag(root, day, "zv-wake-conv");
}

std::string rendezvousWakeTag(ByteView rendezvous_id, std::int64_t day) {
    return labelledDayTag(rendezvous_id, day, "zv-rdv-wake");
}

std::string wakeSubTag(std::string_view conv_tag, std::string_view own_address) {
    return sha256Hex(
        labelled("zv-wake-sub", {text_bytes(conv_tag), kSep, text_bytes(own_address)}));
}

SecretKey32 pipeKey(ByteView dayKey, std::int64_t minute) {
    const auto m = le64(minute);
    return SecretKey32(labelled("zv-pipe-key", {dayKey, m}));
}

std::array<std::uint8_t, kAuthorTagBytes> authorMac(ByteView author_key, ByteView root,
                                                    std::string_view message_id,
                                                    std::string_view letter_text) {
    crypto::SecretKey32 mac(
        crypto::hmac_sha256(author_key, {text_bytes(kAuthorTagLabel), kSep, root,
                                         text_bytes(message_id), kSep, text_bytes(letter_text)}));
    std::array<std::uint8_t, kAuthorTagBytes> tag;
    std::memcpy(tag.data(), mac.bytes.data(), tag.size());
    return tag;
}

Bytes letterAuthorTag(ByteView body, std::optional<ByteView> author_key, ByteView secret,
                      std::string_view message_id, std::string_view letter_text, std::int64_t day) {
    Bytes given(body.begin(), body.end());
    if (!author_key || author_key->size() != kAuthorKeyLen) return given;
    Bytes out = given;
    if (!out.empty() && out.back() != 0) out.push_back(0);
    const auto zeros =
        static_cast<std::size_t>(std::count(out.begin(), out.end(), std::uint8_t{0}));
    if (zeros > kWakeFields - 1) return given;
    out.resize(out.size() + (kWakeFields - 1 - zeros), 0);

    std::array<std::uint8_t, kAuthorTagBytes> tag;
    if (day >= kCutOverDay) {
        const SecretKey32 root = convRoot(secret);
        tag = authorMac(*author_key, root.bytes, message_id, letter_text);
    } else {
        tag = authorMac(*author_key, secret, message_id, letter_text);
    }
    const std::string b64 = text::base64_encode(tag);
    out.insert(out.end(), b64.begin(), b64.end());
    out.push_back(0);
    if (out.size() > kWakePayloadLen) return given;
    return out;
}

std::optional<SecretKey32> myAuthorKey(const ItemReader& reader) {
    const auto value = reader.secret(shared::items::kWakeMyAuthor);
    if (!value || value->size() != kAuthorKeyLen) return std::nullopt;
    std::optional<SecretKey32> key(std::in_place);
    std::memcpy(key->bytes.data(), value->data(), kAuthorKeyLen);
    return key;
}

}  // namespace zv::letters
