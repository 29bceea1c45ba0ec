// The core's own road on one machine: two devices with accounts from fresh
// mnemonics, three postmans on loopback, a post-quantum session opened through
// a queue, ratchet messages both ways, one of them erasure-coded across the
// three postmans while one of them is down, and the safety number both sides
// compute. Only the public C interface is used, as the messenger would.
#include <openssl/sha.h>
#include <zavrona/zavrona.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kUsage =
    "usage: zavrona_core_road [--quiet]\n"
    "\n"
    "Runs the core road on loopback: two accounts, three postmans, a session,\n"
    "ratchet messages both ways (one erasure-coded with a postman down) and the\n"
    "safety number. Exit codes: 0 when every message arrived intact and both\n"
    "sides agree on the safety number, 1 otherwise.\n";

bool quiet = false;
__attribute__((format(printf, 1, 2))) void say(const char* fmt, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::fflush(stdout);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "core road: %s\n", what);
    std::exit(1);
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

Bytes take(uint8_t* p, size_t n) {
    Bytes b(p, p + n);
    zv_e2e_free(p, n);
    return b;
}

Bytes random_bytes(size_t n) {
    Bytes b(n);
    check(zv_random_fast(b.data(), n) == 0, "no random bytes");
    return b;
}

struct Device {
    const char* name;
    std::string mnemonic;
    uint8_t master[64];
    uint8_t identity_seed[32], identity_pk[1952], account_id[32];
    uint8_t kem_pk[1184], kem_sk[2400];
    uint8_t prekey_pk[1184], prekey_sk[2400];
    // One queue, registered at every postman.
    uint8_t queue_id[32], send_address[32], recv_pk[1952], recv_sk[4032], send_pk[1952],
        send_sk[4032];
    Bytes session;

    explicit Device(const char* n) : name(n) {
        char words[512];
        size_t len = 0;
        check(zv_generate_mnemonic(words, sizeof words, &len) == 0, "no mnemonic");
        mnemonic.assign(words, len);
        check(zv_mnemonic_to_master_seed(mnemonic.c_str(), master) == 0, "no master seed");
        static const char kAccount[] = "zv-account-key";
        check(zv_mldsa_seed_for_role(master, reinterpret_cast<const uint8_t*>(kAccount),
                                     sizeof kAccount - 1, identity_seed) == 0,
              "no identity seed");
        uint8_t sk[4032];
        check(zv_mldsa_keypair_from_seed(identity_seed, identity_pk, sk) == 0, "no identity");
        uint8_t pk_check[1952];
        check(zv_account_from_mnemonic(mnemonic.c_str(), pk_check, sk, account_id) == 0,
              "no account");
        check(std::memcmp(pk_check, identity_pk, sizeof pk_check) == 0,
              "identity differs from the account");
        check(zv_app_kem_from_mnemonic(mnemonic.c_str(), kem_pk, kem_sk) == 0, "no encryption key");
        const Bytes prekey_seed = random_bytes(64);
        check(zv_mlkem_keypair_from_seed(prekey_seed.data(), prekey_pk, prekey_sk) == 0,
              "no prekey");
        check(zv_muq_gen_queue_id(queue_id) == 0 && zv_muq_gen_queue_id(send_address) == 0,
              "no queue id");
        check(zv_muq_derive_queue_keys(master, 0, recv_pk, recv_sk, send_pk, send_sk) == 0,
              "no queue keys");
    }
    Bytes registration() const {
        Bytes r(ZV_QUEUE_REGISTRATION_LEN);
        check(zv_muq_queue_serialize(queue_id, send_address, recv_pk, send_pk, 1, 64, r.data(),
                                     r.size()) == r.size(),
              "no registration");
        return r;
    }
};

struct Postman {
    zv_postman* handle;
    std::string address;
    uint8_t key[ZV_POSTMAN_KEM_PUBKEY_LEN], route[32];
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--quiet")) {
            quiet = true;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    say("core: making two accounts from fresh 24-word mnemonics...\n");
    Device a("A"), b("B");
    say("core: A and B have their identities (ML-DSA-65) and encryption keys (ML-KEM-768)\n");

    std::vector<Postman> postmans(3);
    for (auto& p : postmans) {
        char addr[ZV_POSTMAN_ADDR_TEXT_MAX];
        p.handle = zv_postman_start("127.0.0.1:0", addr, sizeof addr);
        check(p.handle != nullptr, "a postman did not start");
        p.address = addr;
        zv_postman_kem_pubkey(p.handle, p.key, sizeof p.key);
        SHA256(p.key, sizeof p.key, p.route);
    }
    for (auto& p : postmans)
        check(zv_postman_add_route(postmans[0].handle, p.route, p.address.c_str()) == 0, "route");
    say("core: three postmans on %s, %s, %s\n", postmans[0].address.c_str(),
        postmans[1].address.c_str(), postmans[2].address.c_str());
    zv_client* ca = zv_client_connect(postmans[0].address.c_str());
    zv_client* cb = zv_client_connect(postmans[0].address.c_str());
    check(ca && cb, "no client");
    for (Device* d : {&a, &b}) {
        const Bytes reg = d->registration();
        for (auto& p : postmans)
            check(
                zv_client_register(d == &a ? ca : cb, p.route, p.key, reg.data(), reg.size()) == 0,
                "registration refused");
    }
    say("core: A and B registered a queue at each postman\n");

    auto send_to = [&](zv_client* c, const Device& to, const Device& from, const Bytes& payload) {
        const Bytes mid = random_bytes(16);
        check(zv_client_send(c, postmans[0].route, postmans[0].key, to.send_address, from.send_sk,
                             mid.data(), payload.data(), payload.size()) == 0,
              "send refused");
    };
    // Senders sign with the queue's send key: in this demo each side holds
    // the other's, as the contact exchange would hand it over.
    auto fetch = [&](zv_client* c, const Device& own) {
        Bytes out(ZV_E2E_MAX_MESSAGE_LEN + 16);
        const size_t n = zv_client_recv(c, postmans[0].route, postmans[0].key, own.queue_id,
                                        own.recv_sk, out.data(), out.size());
        check(n > 0, "nothing in the queue");
        check(zv_client_ack(c, postmans[0].route, postmans[0].key, own.queue_id, own.recv_sk) == 0,
              "ack refused");
        out.resize(n);
        return out;
    };

    // A opens the session to B.
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    uint8_t *msg = nullptr, *sess = nullptr;
    size_t msg_len = 0, sess_len = 0;
    const Bytes ephemeral = random_bytes(64);
    check(zv_e2e_build_handshake(a.identity_pk, a.identity_seed, b.identity_pk, b.kem_pk,
                                 b.prekey_pk, 1, 0, 0, nullptr, ephemeral.data(), now, &msg,
                                 &msg_len, &sess, &sess_len) == 0,
          "handshake not built");
    a.session = take(sess, sess_len);
    send_to(ca, b, b, take(msg, msg_len));
    const Bytes hs = fetch(cb, b);
    check(std::memcmp(hs.data() + 1, a.identity_pk, 1952) == 0, "the handshake is not from A");
    check(zv_e2e_process_handshake(hs.data(), hs.size(), b.account_id, b.kem_pk, b.kem_sk,
                                   b.prekey_pk, b.prekey_sk, 0, nullptr, nullptr, now, 300, &sess,
                                   &sess_len) == 0,
          "handshake refused");
    b.session = take(sess, sess_len);
    say("core: A opened a post-quantum session to B (handshake of %zu bytes through B's queue)\n",
        hs.size());

    auto encrypt = [&](Device& d, const std::string& text) {
        const Bytes seed = random_bytes(64);
        uint8_t *s = nullptr, *m = nullptr;
        size_t sl = 0, ml = 0;
        check(zv_e2e_encrypt(d.session.data(), d.session.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             seed.data(), &s, &sl, &m, &ml) == 0,
              "encrypt failed");
        d.session = take(s, sl);  // stored before the message leaves
        return take(m, ml);
    };
    auto decrypt = [&](Device& d, const Bytes& message) {
        uint8_t *s = nullptr, *p = nullptr;
        size_t sl = 0, pl = 0;
        check(zv_e2e_decrypt(d.session.data(), d.session.size(), message.data(), message.size(), &s,
                             &sl, &p, &pl) == 0,
              "decrypt failed");
        d.session = take(s, sl);
        const Bytes plain = take(p, pl);
        return std::string(plain.begin(), plain.end());
    };

    int delivered = 0;
    const std::vector<std::pair<bool, std::string>> script = {{true, "Hello B, this is A."},
                                                              {true, "The photo is on its way."},
                                                              {false, "Got it, thanks A!"},
                                                              {false, "Talk tomorrow."}};
    for (const auto& [from_a, text] : script) {
        Device& from = from_a ? a : b;
        Device& to = from_a ? b : a;
        send_to(from_a ? ca : cb, to, to, encrypt(from, text));
        const std::string got = decrypt(to, fetch(from_a ? cb : ca, to));
        check(got == text, "a message arrived changed");
        ++delivered;
        say("core: %s -> %s: \"%s\"\n", from.name, to.name, got.c_str());
    }

    // One message spread over the three postmans (any two rebuild it), with one down.
    const std::string spread = "This one travelled in three shards; any two are enough.";
    const Bytes sealed = encrypt(a, spread);
    Bytes routes, keys;
    for (auto& p : postmans) {
        routes.insert(routes.end(), p.route, p.route + 32);
        keys.insert(keys.end(), p.key, p.key + sizeof p.key);
    }
    // The receiver gets the shards' padding too, so the message carries its
    // own length (4 bytes, little-endian) in front.
    Bytes framed(4);
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<uint8_t>(sealed.size() >> (8 * i));
    framed.insert(framed.end(), sealed.begin(), sealed.end());
    const Bytes mid = random_bytes(16);
    check(zv_client_send_erasure(ca, routes.data(), keys.data(), 3, 2, b.send_address, b.send_sk,
                                 mid.data(), framed.data(), framed.size()) == 0,
          "erasure send refused");
    zv_postman_stop(postmans[2].handle);
    postmans[2].handle = nullptr;
    say("core: A sent one message erasure-coded 2 of 3; the third postman is now stopped\n");
    Bytes out(framed.size() + 64);
    const size_t n = zv_client_recv_erasure(cb, routes.data(), keys.data(), 3, 2, b.queue_id,
                                            b.recv_sk, out.data(), out.size());
    check(n >= 4 && n <= out.size(), "the erasure-coded message did not come back whole");
    size_t len = 0;
    for (int i = 0; i < 4; ++i) len |= static_cast<size_t>(out[i]) << (8 * i);
    check(len <= n - 4, "the erasure-coded message did not come back whole");
    const std::string got = decrypt(b, Bytes(out.begin() + 4, out.begin() + 4 + len));
    check(got == spread, "the erasure-coded message arrived changed");
    ++delivered;
    say("core: A -> B (from two of three postmans): \"%s\"\n", got.c_str());

    uint8_t *sa = nullptr, *sb = nullptr;
    size_t la = 0, lb = 0;
    check(zv_e2e_safety_number(a.account_id, b.account_id, &sa, &la) == 0 &&
              zv_e2e_safety_number(b.account_id, a.account_id, &sb, &lb) == 0,
          "no safety number");
    const Bytes na = take(sa, la), nb = take(sb, lb);
    check(na == nb, "the two sides see different safety numbers");
    std::string digits(na.begin(), na.end());
    for (size_t i = 5; i < digits.size(); i += 6) digits.insert(i, " ");
    say("core: safety number on both sides: %s\n", digits.c_str());
    zv_client_free(ca);
    zv_client_free(cb);
    for (auto& p : postmans) zv_postman_stop(p.handle);
    say("core: %d of %zu messages delivered intact in %.1f s\n", delivered, script.size() + 1,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return delivered == static_cast<int>(script.size()) + 1 ? 0 : 1;
}
