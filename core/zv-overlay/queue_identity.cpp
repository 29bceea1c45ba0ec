#include "zv-overlay/queue_identity.h"

#include "common/bytes.h"
#include "common/crypto.h"

namespace zv::overlay {

Digest queue_seed(bool receive, std::span<const std::uint8_t, 32> master, std::uint64_t index) noexcept {
    static constexpr char kReceive[] = "zv-queue-recv";
    static constexpr char kSend[] = "zv-queue-send";
    std::array<std::uint8_t, 8> le;
    ByteWriter(le).u64le(index);
    const ByteView label = receive ? as_bytes(kReceive, sizeof kReceive - 1) : as_bytes(kSend, sizeof kSend - 1);
    return labelled_hash(label, {master, le});
}

std::optional<QueueKeys> derive_queue_keys(std::span<const std::uint8_t, 32> master, std::uint64_t index) {
    Secret<32> receive_seed(queue_seed(true, master, index));
    Secret<32> send_seed(queue_seed(false, master, index));
    auto receive = mldsa_keypair_secure(receive_seed.span());
    if (!receive) return std::nullopt;
    auto send = mldsa_keypair_secure(send_seed.span());
    if (!send) return std::nullopt;
    return QueueKeys{std::move(*receive.value), std::move(*send.value)};
}

}  // namespace zv::overlay
