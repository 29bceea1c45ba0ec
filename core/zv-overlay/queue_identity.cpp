#include "queue_identity.h"

#include "core/common/bytes.h"
#include "core/common/crypto.h"
#include "core/common/wipe.h"

namespace zv::overlay {

Secret<32> queue_seed(bool receive, std::span<const std::uint8_t, 32> master,
                      std::uint64_t index) noexcept {
    static constexpr Label kReceive{"zv-queue-recv"};
    static constexpr Label kSend{"zv-queue-send"};
    std::array<std::uint8_t, 8> le;
    ByteWriter(le).u64le(index);
    const Label label = receive ? kReceive : kSend;
    // The seed is a secret: no copy of it stays on the stack.
    Digest d = labelled_hash(label, {master, le});
    Secret<32> seed(d);
    secure_wipe(d.data(), d.size());
    return seed;
}

std::optional<QueueKeys> derive_queue_keys(std::span<const std::uint8_t, 32> master,
                                           std::uint64_t index) {
    const Secret<32> receive_seed = queue_seed(true, master, index);
    const Secret<32> send_seed = queue_seed(false, master, index);
    auto receive = mldsa_keypair_secure(receive_seed.span());
    if (!receive) return std::nullopt;
    auto send = mldsa_keypair_secure(send_seed.span());
    if (!send) return std::nullopt;
    return QueueKeys{std::move(*receive.value), std::move(*send.value)};
}

}  // namespace zv::overlay
