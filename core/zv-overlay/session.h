#pragma once

// The overlay switch's logic: who a peer is (account id, overlay tag), the
// registration check that ties a peer's key to one TLS session, and where a
// session message goes. The connections themselves live in the postman.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "muq.h"
#include "queue_host.h"

namespace zv::overlay {

constexpr std::size_t kServerRandomLen = 16;
constexpr std::size_t kChannelBindingLen = 32;
constexpr std::size_t kSessionHeadLen = 86;
constexpr std::uint8_t kSessionVersion = 1;
constexpr std::string_view kRegistrationLabel = "zv-reg";

enum class SessionClass : std::uint8_t { Forward = 1, Delivered = 2, Direct = 3 };

// labelled_hash("zv-overlay", [account id]); the account id is e2e::account_id.
Id32 overlay_tag(const Id32& account) noexcept;

// "zv-reg" || 0 || tag || server random || channel binding: 87 bytes.
std::vector<std::uint8_t> registration_text(const Id32& tag, const Id16& server_random,
                                            const Id32& channel_binding);

using SessionNumber = std::uint64_t;

struct SessionTables {
    std::unordered_map<Id32, SessionNumber, Id32Hash> tag_table;
    std::unordered_map<SessionNumber, Id32> owner_table;
};

// Verifies the peer's signature over this session's registration text and,
// when it holds, records the session under the peer's tag (taking the tag
// over from an older session).
std::optional<Id32> account_registration_check(SessionTables& tables, SessionNumber session,
                                               const MldsaPublicKey& public_key,
                                               const Id16& server_random,
                                               const Id32& channel_binding,
                                               const MldsaSignature& signature);

// Forgets a session that ended; a newer session holding the same tag keeps it.
void session_unregister(SessionTables& tables, SessionNumber session);

// A session message that passed every check of its form.
struct SessionMessageView {
    SessionClass message_class;
    Id32 destination{};
};
std::optional<SessionMessageView> parse_session_message(ByteView frame) noexcept;

struct Delivery {
    SessionClass message_class;
    SessionNumber session;
};
std::optional<Delivery> route_session_message(const SessionTables& tables,
                                              const SessionMessageView& message);

// Replaces the class byte of a message that parse_session_message accepted.
void set_session_class(std::span<std::uint8_t> frame, SessionClass message_class) noexcept;

}  // namespace zv::overlay
