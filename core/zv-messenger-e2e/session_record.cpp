#include "session_record.h"

#include <cstring>

namespace zv::e2e {
namespace {

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& dst, ByteView src) noexcept {
    std::memcpy(dst.data(), src.data(), N);
}

template <std::size_t N>
void copy_to(Secret<N>& dst, ByteView src) noexcept {
    std::memcpy(dst.data(), src.data(), N);
}

template <typename T>
struct FixedLen;
template <std::size_t N>
struct FixedLen<std::array<std::uint8_t, N>> {
    static constexpr std::size_t value = N;
};
template <std::size_t N>
struct FixedLen<Secret<N>> {
    static constexpr std::size_t value = N;
};

// Reads one optional field: presence byte 0 or 1, then the bytes when present.
template <typename T>
bool read_optional(ByteReader& r, std::optional<T>& field) {
    const auto present = r.u8();
    if (!present || *present > 1) return false;
    if (*present == 0) return true;
    const auto bytes = r.take(FixedLen<T>::value);
    if (!bytes) return false;
    copy_to(field.emplace(), *bytes);
    return true;
}

template <typename T>
void write_optional(ByteWriter& w, const std::optional<T>& field) noexcept {
    w.u8(field ? 1 : 0);
    if (field) w.bytes(ByteView(field->data(), FixedLen<T>::value));
}

template <typename T>
constexpr std::size_t optional_size(const std::optional<T>& field) noexcept {
    return 1 + (field ? FixedLen<T>::value : 0);
}

}  // namespace

std::size_t session_record_size(const SessionState& s) noexcept {
    return kRecordFixedLen + optional_size(s.remote_ratchet_public) +
           optional_size(s.sending_chain_key) + optional_size(s.pending_kem_ciphertext) +
           optional_size(s.receiving_chain_key) + 12 + 1 + 4 +
           s.skipped_keys.size() * kSkippedEntryLen;
}

void session_write_into(const SessionState& s, std::span<std::uint8_t> out) noexcept {
    if (out.size() != session_record_size(s)) fatal("session record size mismatch");
    if (s.own_ratchet_private.size() != kMlkemPrivateLen)
        fatal("ratchet private key of the wrong size");
    if (s.skipped_keys.size() > kMaxSkippedKeys) fatal("too many kept keys");
    ByteWriter w(out);
    w.bytes(s.session_id);
    w.bytes(s.root_key.span());
    w.bytes(s.own_ratchet_public);
    w.u32le(static_cast<std::uint32_t>(kMlkemPrivateLen));
    w.bytes(s.own_ratchet_private.span());
    write_optional(w, s.remote_ratchet_public);
    write_optional(w, s.sending_chain_key);
    write_optional(w, s.pending_kem_ciphertext);
    write_optional(w, s.receiving_chain_key);
    w.u32le(s.send_count);
    w.u32le(s.receive_count);
    w.u32le(s.previous_send_count);
    w.u8(s.ratchet_due ? 1 : 0);
    w.u32le(static_cast<std::uint32_t>(s.skipped_keys.size()));
    for (const SkippedKey& k : s.skipped_keys) {
        w.bytes(k.ratchet_public);
        w.u32le(k.number);
        w.bytes(k.seed.span());
    }
    if (!w.full()) fatal("session record left unfilled");
}

SecureBytes session_write(const SessionState& s) {
    SecureBytes out(session_record_size(s));
    session_write_into(s, out.span());
    return out;
}

RecordRead session_read(ByteView record) {
    RecordRead result;
    ByteReader r(record);
    SessionState s;
    const auto id = r.take(kSessionIdLen);
    const auto root = r.take(32);
    const auto own_public = r.take(kMlkemPublicLen);
    const auto private_len = r.u32le();
    if (!private_len || *private_len != kMlkemPrivateLen) return result;
    const auto own_private = r.take(kMlkemPrivateLen);
    if (!own_private) return result;
    copy_to(s.session_id, *id);
    copy_to(s.root_key, *root);
    copy_to(s.own_ratchet_public, *own_public);
    std::memcpy(s.own_ratchet_private.data(), own_private->data(), kMlkemPrivateLen);

    if (!read_optional(r, s.remote_ratchet_public) || !read_optional(r, s.sending_chain_key) ||
        !read_optional(r, s.pending_kem_ciphertext) || !read_optional(r, s.receiving_chain_key))
        return result;
    const auto send_count = r.u32le();
    const auto receive_count = r.u32le();
    const auto previous_send_count = r.u32le();
    const auto due = r.u8();
    if (!send_count || !receive_count || !previous_send_count || !due || *due > 1) return result;
    s.send_count = *send_count;
    s.receive_count = *receive_count;
    s.previous_send_count = *previous_send_count;
    s.ratchet_due = *due == 1;

    const auto count = r.u32le();
    if (!count) return result;
    if (*count > kMaxSkippedKeys) {
        result.error = RecordError::TooManyEntries;
        return result;
    }
    if (r.remaining() != std::size_t{*count} * kSkippedEntryLen) return result;
    s.skipped_keys.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        SkippedKey& k = s.skipped_keys.emplace_back();
        copy_to(k.ratchet_public, must(r.take(kMlkemPublicLen)));
        k.number = must(r.u32le());
        copy_to(k.seed, must(r.take(32)));
    }
    result.state.emplace(std::move(s));
    return result;
}

SkippedKey skipped_key_take(std::vector<SkippedKey>& list, std::size_t index) noexcept {
    if (index >= list.size()) fatal("kept key index out of range");
    SkippedKey taken = list[index];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return taken;
}

void skipped_keys_append(std::vector<SkippedKey>& list, std::vector<SkippedKey>&& fresh) {
    if (fresh.empty()) return;
    const std::size_t total = list.size() + fresh.size();
    if (total > kMaxSkippedKeys) {
        const std::size_t drop = total - kMaxSkippedKeys;
        if (drop >= list.size()) {
            const std::size_t from_fresh = drop - list.size();
            list.clear();
            fresh.erase(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(from_fresh));
        } else {
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
        }
    }
    list.insert(list.end(), fresh.begin(), fresh.end());
    fresh.clear();
}

}  // namespace zv::e2e
