#include "dht_node.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/kademlia/ed25519.hpp>
#include <libtorrent/kademlia/item.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <list>
#include <mutex>
#include <thread>

namespace zv::rendezvous {

namespace {

constexpr const char* kDefaultBootstrap = "dht.libtorrent.org:25401";
constexpr const char* kDefaultListen = "0.0.0.0:0,[::]:0";
// Our own bound on one lookup or put, in case the node never reports an end.
constexpr auto kOperationGuard = std::chrono::seconds(120);
// For test networks where every node shares one address: the packets per
// second that address may send before the node bans it (the default, 5,
// suits one node per address), and the bytes per second the node may send
// (the default, 8000, suits the internet's round trips; lookups over loopback
// run a thousand times faster, and a node out of budget drops queries, its
// own to itself included, which then end only at their 15 s time-out).
constexpr int kOneAddressPacketRate = 100000;
constexpr int kLoopbackUploadRate = 16 << 20;

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

template <std::size_t N>
std::array<char, N> chars(std::span<const std::uint8_t, N> b) {
    std::array<char, N> out;
    std::memcpy(out.data(), b.data(), N);
    return out;
}

struct Lookup {
    std::array<char, 32> key;
    std::string salt;
    std::vector<DhtItem> items;
    bool done = false;
};

struct Put {
    std::array<char, 32> key;
    std::string salt;
    bool done = false;
    bool stored = false;
};

class LibtorrentNode final : public DhtNode {
  public:
    explicit LibtorrentNode(const lt::settings_pack& pack) : session_(lt::session_params(pack)) {}

    ~LibtorrentNode() override {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        if (pump_.joinable()) pump_.join();
    }

    bool wait_listening() {
        // The node reports its sockets first; the UDP one (reported as uTP, which
        // shares it) opening means the DHT can run. The DHT itself starts a
        // moment later, and a lookup asked of the node before that is dropped
        // without an answer: the start waits for it too.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            session_.wait_for_alert(std::chrono::milliseconds(port_ != 0 ? 5 : 100));
            std::vector<lt::alert*> alerts;
            session_.pop_alerts(&alerts);
            for (lt::alert* a : alerts) {
                if (auto* ok = lt::alert_cast<lt::listen_succeeded_alert>(a))
                    if (ok->socket_type == lt::socket_type_t::utp) port_ = ok->port;
                // One listen address that fails (its TCP or its UDP socket)
                // leaves the others: the node gives up only when no socket
                // has opened shortly after the last failure.
                if (port_ == 0 && lt::alert_cast<lt::listen_failed_alert>(a) != nullptr)
                    deadline = std::min(deadline,
                                        std::chrono::steady_clock::now() + std::chrono::seconds(1));
            }
            if (port_ != 0 && session_.is_dht_running()) {
                pump_ = std::thread([this] { run(); });
                return true;
            }
        }
        return false;
    }

    std::vector<DhtItem> get_items(std::span<const std::uint8_t, kItemKeyLen> key,
                                   std::span<const std::uint8_t, kSaltLen> salt) override {
        auto it = [&] {
            std::lock_guard lock(mu_);
            lookups_.push_back(
                Lookup{chars(key),
                       std::string(reinterpret_cast<const char*>(salt.data()), kSaltLen),
                       {},
                       false});
            return std::prev(lookups_.end());
        }();
        session_.dht_get_item(it->key, it->salt);
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, kOperationGuard, [&] { return it->done || stopping_; });
        std::vector<DhtItem> items = std::move(it->items);
        lookups_.erase(it);
        return items;
    }

    bool put_item(std::span<const std::uint8_t, 32> seed,
                  std::span<const std::uint8_t, kSaltLen> salt, std::span<const std::uint8_t> value,
                  std::int64_t seq) override {
        const auto keypair = lt::dht::ed25519_create_keypair(chars(seed));
        const lt::dht::public_key pk = std::get<0>(keypair);
        const lt::dht::secret_key sk = std::get<1>(keypair);
        const std::string salt_text(reinterpret_cast<const char*>(salt.data()), kSaltLen);
        const std::string bytes(reinterpret_cast<const char*>(value.data()), value.size());
        auto it = [&] {
            std::lock_guard lock(mu_);
            puts_.push_back(Put{pk.bytes, salt_text, false, false});
            return std::prev(puts_.end());
        }();
        session_.dht_put_item(
            pk.bytes,
            [pk, sk, bytes, seq](lt::entry& v, std::array<char, 64>& sig, std::int64_t& s,
                                 std::string const& salt_in) {
                v = lt::entry(bytes);
                std::vector<char> encoded;
                lt::bencode(std::back_inserter(encoded), v);
                s = seq;
                sig = lt::dht::sign_mutable_item(encoded, salt_in, lt::dht::sequence_number(seq),
                                                 pk, sk)
                          .bytes;
            },
            salt_text);
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, kOperationGuard, [&] { return it->done || stopping_; });
        const bool stored = it->stored;
        puts_.erase(it);
        return stored;
    }

    void add_node(const std::string& host, std::uint16_t port) override {
        session_.add_dht_node({host, port});
    }

    std::uint16_t port() const override { return static_cast<std::uint16_t>(port_); }

    int routing_nodes() override {
        session_.post_dht_stats();
        std::unique_lock lock(mu_);
        const int seen = stats_generation_;
        cv_.wait_for(lock, std::chrono::seconds(5),
                     [&] { return stats_generation_ != seen || stopping_; });
        return routing_nodes_;
    }

  private:
    void run() {
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (stopping_) break;
            }
            session_.wait_for_alert(std::chrono::milliseconds(100));
            std::vector<lt::alert*> alerts;
            session_.pop_alerts(&alerts);
            std::lock_guard lock(mu_);
            for (lt::alert* a : alerts) handle(a);
            cv_.notify_all();
        }
        cv_.notify_all();
    }

    // Called with mu_ held.
    void handle(lt::alert* a) {
        if (auto* m = lt::alert_cast<lt::dht_mutable_item_alert>(a)) {
            for (Lookup& l : lookups_) {
                if (l.done || l.key != m->key || l.salt != m->salt) continue;
                if (m->item.type() == lt::entry::string_t && verified(*m)) {
                    const std::string& v = m->item.string();
                    l.items.push_back({m->seq, std::vector<std::uint8_t>(v.begin(), v.end())});
                }
                if (m->authoritative) l.done = true;
            }
        } else if (auto* p = lt::alert_cast<lt::dht_put_alert>(a)) {
            for (Put& put : puts_) {
                if (put.done || put.key != p->public_key || put.salt != p->salt) continue;
                put.done = true;
                put.stored = p->num_success > 0;
            }
        } else if (auto* s = lt::alert_cast<lt::dht_stats_alert>(a)) {
            int n = 0;
            for (const auto& bucket : s->routing_table) n += bucket.num_nodes;
            routing_nodes_ = n;
            ++stats_generation_;
        }
    }

    // The node checks signatures itself; checking again costs little and
    // keeps a forged item out whatever the node does.
    static bool verified(const lt::dht_mutable_item_alert& m) {
        std::string value;
        lt::bencode(std::back_inserter(value), m.item);
        return mutable_item_signed(
            std::span<const std::uint8_t, kItemKeyLen>(
                reinterpret_cast<const std::uint8_t*>(m.key.data()), kItemKeyLen),
            m.salt, m.seq, value,
            std::span<const std::uint8_t, 64>(
                reinterpret_cast<const std::uint8_t*>(m.signature.data()), 64));
    }

    lt::session session_;
    std::thread pump_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::list<Lookup> lookups_;
    std::list<Put> puts_;
    bool stopping_ = false;
    int port_ = 0;
    int routing_nodes_ = 0;
    int stats_generation_ = 0;
};

}  // namespace

bool mutable_item_signed(std::span<const std::uint8_t, kItemKeyLen> key, std::string_view salt,
                         std::int64_t seq, std::string_view bencoded_value,
                         std::span<const std::uint8_t, 64> signature) {
    std::string text;
    if (!salt.empty()) {
        text += "4:salt" + std::to_string(salt.size()) + ":";
        text += salt;
    }
    text += "3:seqi" + std::to_string(seq) + "e1:v";
    text += bencoded_value;
    return lt::dht::ed25519_verify(
        lt::dht::signature(reinterpret_cast<const char*>(signature.data())), text,
        lt::dht::public_key(reinterpret_cast<const char*>(key.data())));
}

DhtSettings DhtSettings::from_environment() {
    DhtSettings s;
    s.bootstrap_nodes = env_or("ZAVRONA_DHT_BOOTSTRAP", kDefaultBootstrap);
    s.listen_interfaces = env_or("ZAVRONA_DHT_LISTEN", kDefaultListen);
    s.restrict_routing = env_or("ZAVRONA_DHT_OPEN_ROUTING", "0") != "1";
    return s;
}

std::unique_ptr<DhtNode> DhtNode::start(const DhtSettings& settings) {
    lt::settings_pack p;
    p.set_bool(lt::settings_pack::enable_dht, true);
    p.set_bool(lt::settings_pack::enable_lsd, false);
    p.set_bool(lt::settings_pack::enable_upnp, false);
    p.set_bool(lt::settings_pack::enable_natpmp, false);
    p.set_bool(lt::settings_pack::enable_incoming_tcp, false);
    p.set_bool(lt::settings_pack::enable_outgoing_tcp, false);
    p.set_str(lt::settings_pack::listen_interfaces, settings.listen_interfaces);
    p.set_str(lt::settings_pack::dht_bootstrap_nodes, settings.bootstrap_nodes);
    p.set_int(lt::settings_pack::alert_mask,
              lt::alert_category::dht | lt::alert_category::dht_operation |
                  lt::alert_category::status | lt::alert_category::error);
    if (!settings.restrict_routing) {
        p.set_bool(lt::settings_pack::dht_restrict_routing_ips, false);
        p.set_bool(lt::settings_pack::dht_restrict_search_ips, false);
        p.set_bool(lt::settings_pack::dht_enforce_node_id, false);
        p.set_bool(lt::settings_pack::dht_ignore_dark_internet, false);
        p.set_bool(lt::settings_pack::dht_prefer_verified_node_ids, false);
        // Otherwise a few quick lookups' answers, all from the one address,
        // get it banned for minutes.
        p.set_int(lt::settings_pack::dht_block_ratelimit, kOneAddressPacketRate);
        p.set_int(lt::settings_pack::dht_upload_rate_limit, kLoopbackUploadRate);
    }
    try {
        auto node = std::make_unique<LibtorrentNode>(p);
        if (!node->wait_listening()) return nullptr;
        return node;
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::array<std::uint8_t, kItemKeyLen> DhtNode::public_key_of(
    std::span<const std::uint8_t, 32> seed) {
    const lt::dht::public_key pk = std::get<0>(lt::dht::ed25519_create_keypair(chars(seed)));
    std::array<std::uint8_t, kItemKeyLen> out;
    std::memcpy(out.data(), pk.bytes.data(), kItemKeyLen);
    return out;
}

}  // namespace zv::rendezvous
