#include "muq_client.h"

#include <cstring>

#include "core/zv-entropy/entropy_sources.h"
#include "core/zv-messenger-e2e/kem_box.h"
#include "core/zv-pq/openssl_layer.h"
#include "core/zv-pq/pq.h"
#include "watchdog.h"
#include "wire.h"

namespace zv::postman {

using overlay::Id16;
using overlay::Id32;
using KemKey = std::array<std::uint8_t, kMlkemPublicKeyLen>;

namespace {

std::optional<std::vector<std::uint8_t>> sealed_item(const Id32& route_key,
                                                     const KemKey& postman_key,
                                                     ByteView plaintext) {
    auto box = kem_box_seal(postman_key, plaintext);
    if (!box) return std::nullopt;
    return overlay::encode_queue_item(route_key, *box.box);
}

// Nonce, then the signed queue request sealed into an item; shared by the
// subscription and the acknowledgement, which sign the same text.
asio::awaitable<std::optional<std::vector<std::uint8_t>>> signed_queue_request(
    PostmanTarget target, Id32 route_key, KemKey postman_key, Id32 queue_id,
    std::shared_ptr<const SecretBuffer> key) {
    const auto nonce = co_await nonce_exchange(target, route_key, postman_key, queue_id);
    if (!nonce) co_return std::nullopt;
    overlay::QueueRequest q;
    q.queue_id = queue_id;
    q.nonce = *nonce;
    const auto text = overlay::subscribe_text(queue_id, *nonce);
    if (pq::sign_mldsa(mldsa_secret_key_view(*key), text, std::nullopt, q.signature) != pq::kOk)
        co_return std::nullopt;
    co_return sealed_item(route_key, postman_key, overlay::encode_queue_request(q));
}

}  // namespace

asio::awaitable<std::unique_ptr<TlsStream>> open_request(const PostmanTarget& target,
                                                         RequestKind kind) {
    auto stream = co_await dial_postman(target.address, target.tls.get());
    if (!stream) co_return nullptr;
    const std::uint8_t k[1] = {kind_byte(kind)};
    if (co_await write_raw(*stream, k)) co_return nullptr;
    co_return stream;
}

asio::awaitable<std::optional<std::uint8_t>> byte_exchange(PostmanTarget target, RequestKind kind,
                                                           std::vector<std::uint8_t> frame) {
    auto s = co_await open_request(target, kind);
    if (!s) co_return std::nullopt;
    if (co_await write_frame(*s, frame)) co_return std::nullopt;
    std::uint8_t answer = 0;
    if (co_await read_raw(*s, std::span<std::uint8_t>(&answer, 1))) co_return std::nullopt;
    co_return answer;
}

asio::awaitable<std::optional<std::uint8_t>> send_exchange(PostmanTarget target, Id32 route_key,
                                                           std::vector<std::uint8_t> box) {
    co_return co_await byte_exchange(std::move(target), RequestKind::RelaySend,
                                     overlay::encode_queue_item(route_key, box));
}

asio::awaitable<std::optional<Id16>> nonce_exchange(PostmanTarget target, Id32 route_key,
                                                    KemKey postman_key, Id32 queue_id) {
    const auto item = sealed_item(route_key, postman_key, queue_id);
    if (!item) co_return std::nullopt;
    auto s = co_await open_request(target, RequestKind::RelayNonce);
    if (!s) co_return std::nullopt;
    if (co_await write_frame(*s, *item)) co_return std::nullopt;
    Id16 nonce;
    if (co_await read_raw(*s, nonce)) co_return std::nullopt;
    co_return nonce;
}

asio::awaitable<std::optional<std::vector<overlay::QueueMessage>>> recv_exchange(
    PostmanTarget target, Id32 route_key, KemKey postman_key, Id32 queue_id,
    std::shared_ptr<const SecretBuffer> key) {
    const auto item =
        co_await signed_queue_request(target, route_key, postman_key, queue_id, std::move(key));
    if (!item) co_return std::nullopt;
    auto s = co_await open_request(target, RequestKind::RelaySubscribe);
    if (!s) co_return std::nullopt;
    if (co_await write_frame(*s, *item)) co_return std::nullopt;
    FrameRead f = co_await read_frame(*s);
    if (f.error) co_return std::nullopt;
    auto list = overlay::decode_u16_list(f.payload);
    if (!list) co_return std::nullopt;
    co_return std::move(*list.value);
}

asio::awaitable<std::optional<std::uint8_t>> ack_exchange(PostmanTarget target, Id32 route_key,
                                                          KemKey postman_key, Id32 queue_id,
                                                          std::shared_ptr<const SecretBuffer> key) {
    auto item =
        co_await signed_queue_request(target, route_key, postman_key, queue_id, std::move(key));
    if (!item) co_return std::nullopt;
    co_return co_await byte_exchange(std::move(target), RequestKind::RelayAck, std::move(*item));
}

std::optional<overlay::MldsaSignature> sign_queue_request(SigningKey key, const Id32& send_address,
                                                          const Id16& message_id,
                                                          const Id16& sender_nonce) {
    overlay::MldsaSignature sig;
    const auto text = overlay::send_text(send_address, message_id, sender_nonce);
    if (pq::sign_mldsa(key, text, std::nullopt, sig) != pq::kOk) return std::nullopt;
    return sig;
}

namespace {

asio::awaitable<std::optional<bool>> connect_exchange(PostmanTarget target) {
    auto s = co_await dial_postman(target.address, target.tls.get());
    co_return s ? std::optional<bool>(true) : std::nullopt;
}

KemKey key_copy(PostmanKey k) {
    KemKey out;
    std::memcpy(out.data(), k.data(), out.size());
    return out;
}

}  // namespace

template <typename T>
std::optional<T> QueueClient::run(asio::awaitable<std::optional<T>> exchange) {
    auto r = run_blocking(*runtime_, within(limits_.request_timeout, std::move(exchange)));
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::unique_ptr<QueueClient> QueueClient::connect(Runtime& runtime,
                                                  const asio::ip::tcp::endpoint& address,
                                                  const ClientLimits& limits) {
    std::unique_ptr<QueueClient> c(new QueueClient());
    c->runtime_ = &runtime;
    c->limits_ = limits;
    c->target_.address = address;
    c->target_.tls = rendezvous::rendezvous_tls_client_config();
    if (!c->target_.tls) return nullptr;
    if (!c->run(connect_exchange(c->target_))) return nullptr;
    return c;
}

bool QueueClient::register_queue(const Id32& route_key, PostmanKey postman_key,
                                 const overlay::QueueRegistration& registration) {
    const auto bytes = overlay::encode_queue_registration(registration);
    const auto item = sealed_item(route_key, key_copy(postman_key), bytes);
    if (!item) return false;
    return run(byte_exchange(target_, RequestKind::RelayRegister, *item)) ==
           std::optional<std::uint8_t>(kAnswerYes);
}

namespace {

asio::awaitable<std::optional<std::uint8_t>> register_direct_exchange(
    PostmanTarget target, std::array<std::uint8_t, overlay::kRegistrationLen> bytes) {
    auto s = co_await open_request(target, RequestKind::RegisterDirect);
    if (!s) co_return std::nullopt;
    if (co_await write_raw(*s, bytes)) co_return std::nullopt;
    std::uint8_t answer = 0;
    if (co_await read_raw(*s, std::span<std::uint8_t>(&answer, 1))) co_return std::nullopt;
    co_return answer;
}

}  // namespace

bool QueueClient::register_direct(const overlay::QueueRegistration& registration) {
    return run(register_direct_exchange(target_,
                                        overlay::encode_queue_registration(registration))) ==
           std::optional<std::uint8_t>(kAnswerYes);
}

bool QueueClient::send(const Id32& route_key, PostmanKey postman_key, const Id32& send_address,
                       SigningKey send_key, const Id16& message_id, ByteView payload) {
    overlay::QueueEnvelope e;
    e.send_address = send_address;
    e.message_id = message_id;
    e.lifetime_minutes = overlay::kDefaultLifetimeMinutes;
    e.shard_index = 0;
    e.shard_count = 1;
    if (!entropy::os_random(e.sender_nonce)) return false;
    const auto sig = sign_queue_request(send_key, send_address, message_id, e.sender_nonce);
    if (!sig) return false;
    e.signature = *sig;
    e.payload.assign(payload.begin(), payload.end());
    auto box = kem_box_seal(key_copy(postman_key), overlay::encode_queue_envelope(e));
    if (!box) return false;
    return run(send_exchange(target_, route_key, std::move(*box.box))) ==
           std::optional<std::uint8_t>(kAnswerYes);
}

QueueClient::InboxKey QueueClient::inbox_key(const Id32& route_key, const Id32& queue_id) noexcept {
    InboxKey k;
    std::memcpy(k.data(), route_key.data(), 32);
    std::memcpy(k.data() + 32, queue_id.data(), 32);
    return k;
}

std::size_t QueueClient::serve(std::deque<overlay::QueueMessage>& inbox,
                               std::span<std::uint8_t> out) {
    const std::size_t len = inbox.front().payload.size();
    if (len <= out.size()) {
        if (len != 0) std::memcpy(out.data(), inbox.front().payload.data(), len);
        inbox.pop_front();
    }
    return len;
}

std::size_t QueueClient::recv(const Id32& route_key, PostmanKey postman_key, const Id32& queue_id,
                              std::shared_ptr<const SecretBuffer> receive_key,
                              std::span<std::uint8_t> out) {
    const InboxKey key = inbox_key(route_key, queue_id);
    {
        std::lock_guard lock(inbox_mutex_);
        const auto it = inboxes_.find(key);
        if (it != inboxes_.end() && !it->second.empty()) return serve(it->second, out);
    }
    auto got = run(
        recv_exchange(target_, route_key, key_copy(postman_key), queue_id, std::move(receive_key)));
    if (!got || got->empty()) return 0;
    std::lock_guard lock(inbox_mutex_);
    auto& inbox = inboxes_[key];
    for (auto& m : *got) inbox.push_back(std::move(m));
    const std::size_t len = serve(inbox, out);
    if (inbox.empty()) inboxes_.erase(key);
    return len;
}

bool QueueClient::ack(const Id32& route_key, PostmanKey postman_key, const Id32& queue_id,
                      std::shared_ptr<const SecretBuffer> receive_key) {
    return run(ack_exchange(target_, route_key, key_copy(postman_key), queue_id,
                            std::move(receive_key))) == std::optional<std::uint8_t>(kAnswerYes);
}

std::size_t QueueClient::inbox_size(const Id32& route_key, const Id32& queue_id) {
    std::lock_guard lock(inbox_mutex_);
    const auto it = inboxes_.find(inbox_key(route_key, queue_id));
    return it == inboxes_.end() ? 0 : it->second.size();
}

}  // namespace zv::postman
