#include "erasure_exchange.h"

#include <cstring>
#include <map>

#include "core/zv-entropy/entropy_sources.h"
#include "core/zv-messenger-e2e/kem_box.h"
#include "core/zv-overlay/erasure.h"
#include "watchdog.h"
#include "wire.h"

namespace zv::postman {

namespace {

std::uint8_t count_byte(std::size_t n) noexcept {
    return static_cast<std::uint8_t>(n == 256 ? 0 : n);
}

}  // namespace

std::optional<std::size_t> send_erasure(QueueClient& client, std::span<const ShardPostman> postmans,
                                        std::size_t k, const overlay::Id32& send_address,
                                        SigningKey send_key, const overlay::Id16& message_id,
                                        ByteView payload) {
    const std::size_t n = postmans.size();
    const auto coder = overlay::ErasureCoder::make(k, n);
    if (!coder) return std::nullopt;
    const auto shards = coder->encode(payload);
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        overlay::QueueEnvelope e;
        e.send_address = send_address;
        e.message_id = message_id;
        e.lifetime_minutes = overlay::kDefaultLifetimeMinutes;
        e.shard_index = static_cast<std::uint8_t>(i);
        e.shard_count = count_byte(n);
        if (!entropy::os_random(e.sender_nonce)) return std::nullopt;
        const auto sig = sign_queue_request(send_key, send_address, message_id, e.sender_nonce);
        if (!sig) return std::nullopt;
        e.signature = *sig;
        const auto shard = shards.shard(i);
        e.payload.assign(shard.begin(), shard.end());
        auto box = kem_box_seal(postmans[i].key, overlay::encode_queue_envelope(e));
        if (!box) return std::nullopt;
        // An unreachable or refusing postman only costs its shard.
        const auto answer = run_blocking(
            client.runtime(),
            within(client.limits().request_timeout,
                   send_exchange(client.target(), postmans[i].route_key, std::move(*box.box))));
        if (answer && *answer == std::optional<std::uint8_t>(kAnswerYes)) ++accepted;
    }
    return accepted;
}

std::vector<std::optional<std::vector<std::uint8_t>>> shard_slots(
    std::span<std::optional<overlay::QueueMessage>> firsts, std::size_t n) {
    // Group the candidates by message id; each group fills its own slots.
    std::map<overlay::Id16, std::vector<std::optional<std::vector<std::uint8_t>>>> groups;
    for (auto& m : firsts) {
        if (!m || m->shard_count != count_byte(n) || m->shard_index >= n) continue;
        auto& slots = groups[m->message_id];
        if (slots.empty()) slots.resize(n);
        if (!slots[m->shard_index]) slots[m->shard_index] = std::move(m->payload);
    }
    std::vector<std::optional<std::vector<std::uint8_t>>> best(n);
    std::size_t best_filled = 0;
    for (auto& [id, slots] : groups) {
        const auto filled = static_cast<std::size_t>(
            std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); }));
        if (filled > best_filled) {
            best_filled = filled;
            best = std::move(slots);
        }
    }
    return best;
}

std::optional<std::size_t> recv_erasure(QueueClient& client, std::span<const ShardPostman> postmans,
                                        std::size_t k, const overlay::Id32& queue_id,
                                        std::shared_ptr<const SecretBuffer> receive_key,
                                        std::span<std::uint8_t> out) {
    const std::size_t n = postmans.size();
    const auto coder = overlay::ErasureCoder::make(k, n);
    if (!coder) return std::nullopt;
    std::vector<std::optional<overlay::QueueMessage>> firsts(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto list = run_blocking(client.runtime(),
                                 within(client.limits().request_timeout,
                                        recv_exchange(client.target(), postmans[i].route_key,
                                                      postmans[i].key, queue_id, receive_key)));
        if (list && *list && !(*list)->empty()) firsts[i] = std::move((**list)[0]);
    }
    const auto slots = shard_slots(firsts, n);
    const auto len = coder->rebuilt_len(slots);
    if (!len) return std::nullopt;
    if (*len <= out.size() && !coder->rebuild_into(slots, out.first(*len))) return std::nullopt;
    return len;
}

namespace {

asio::awaitable<std::optional<Hello>> hello_exchange(PostmanTarget target) {
    auto s = co_await open_request(target, RequestKind::Hello);
    if (!s) co_return std::nullopt;
    Hello h;
    if (co_await read_raw(*s, std::span<std::uint8_t>(h.postman_key))) co_return std::nullopt;
    if (co_await read_raw(*s, std::span<std::uint8_t>(h.send_address))) co_return std::nullopt;
    co_return h;
}

}  // namespace

std::optional<Hello> node_hello(Runtime& runtime, const asio::ip::tcp::endpoint& address,
                                const ClientLimits& limits) {
    PostmanTarget target;
    target.address = address;
    target.tls = rendezvous::rendezvous_tls_client_config();
    if (!target.tls) return std::nullopt;
    auto r =
        run_blocking(runtime, within(limits.request_timeout, hello_exchange(std::move(target))));
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
}

}  // namespace zv::postman
