#include "session.h"

#include "core/common/crypto.h"
#include "core/zv-messenger-e2e/account_id.h"
#include "core/zv-pq/openssl_layer.h"

namespace zv::overlay {

Id32 overlay_tag(const Id32& account) noexcept {
    static constexpr Label kLabel{"zv-overlay"};
    return labelled_hash(kLabel, {ByteView(account)});
}

std::vector<std::uint8_t> registration_text(const Id32& tag, const Id16& server_random,
                                            const Id32& channel_binding) {
    return queue_sig_message(kRegistrationLabel, tag, server_random, channel_binding);
}

std::optional<Id32> account_registration_check(SessionTables& tables, SessionNumber session,
                                               const MldsaPublicKey& public_key,
                                               const Id16& server_random,
                                               const Id32& channel_binding,
                                               const MldsaSignature& signature) {
    const Id32 tag = overlay_tag(e2e::account_id(public_key));
    const auto text = registration_text(tag, server_random, channel_binding);
    if (pq::verify_mldsa(public_key, text, signature) != pq::kOk) return std::nullopt;
    if (const auto old = tables.owner_table.find(session); old != tables.owner_table.end()) {
        const auto held = tables.tag_table.find(old->second);
        if (held != tables.tag_table.end() && held->second == session) tables.tag_table.erase(held);
    }
    tables.owner_table[session] = tag;
    tables.tag_table[tag] = session;
    return tag;
}

void session_unregister(SessionTables& tables, SessionNumber session) {
    const auto owner = tables.owner_table.find(session);
    if (owner == tables.owner_table.end()) return;
    const auto held = tables.tag_table.find(owner->second);
    if (held != tables.tag_table.end() && held->second == session) tables.tag_table.erase(held);
    tables.owner_table.erase(owner);
}

std::optional<SessionMessageView> parse_session_message(ByteView frame) noexcept {
    ByteReader r(frame);
    if (frame.size() < kSessionHeadLen) return std::nullopt;
    const std::uint8_t version = must(r.u8());
    const std::uint8_t cls = must(r.u8());
    SessionMessageView v{SessionClass::Forward, {}};
    const ByteView dest = must(r.take(32));
    std::copy(dest.begin(), dest.end(), v.destination.begin());
    must(r.skip(32 + 16));
    const std::uint32_t len = must(r.u32le());
    if (version != kSessionVersion || cls < 1 || cls > 3) return std::nullopt;
    if (len > kMaxPayload || r.remaining() != len) return std::nullopt;
    v.message_class = static_cast<SessionClass>(cls);
    return v;
}

std::optional<Delivery> route_session_message(const SessionTables& tables,
                                              const SessionMessageView& m) {
    if (m.message_class == SessionClass::Delivered) return std::nullopt;
    const auto it = tables.tag_table.find(m.destination);
    if (it == tables.tag_table.end()) return std::nullopt;
    const SessionClass out =
        m.message_class == SessionClass::Forward ? SessionClass::Delivered : SessionClass::Direct;
    return Delivery{out, it->second};
}

void set_session_class(std::span<std::uint8_t> frame, SessionClass message_class) noexcept {
    frame[1] = static_cast<std::uint8_t>(message_class);
}

}  // namespace zv::overlay
