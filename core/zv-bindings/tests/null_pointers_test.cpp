// Every export that takes pointers answers its bad-argument code for each
// NULL pointer in turn, and touches none of the buffers it was given.
#include <gtest/gtest.h>

#include <zavrona/zavrona.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Ptrs = std::vector<std::uint8_t*>;

const char* kMnemonic =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful "
    "legal winner thank year wave sausage worth title";

const char* text(std::uint8_t* p) { return reinterpret_cast<const char*>(p); }
char* chars(std::uint8_t* p) { return reinterpret_cast<char*>(p); }
size_t* size_out(std::uint8_t* p) { return reinterpret_cast<size_t*>(p); }
std::uint8_t** ptr_out(std::uint8_t* p) { return reinterpret_cast<std::uint8_t**>(p); }
// Never dereferenced: in this table another argument is always NULL.
zv_postman* postman(std::uint8_t* p) { return reinterpret_cast<zv_postman*>(p); }
zv_client* client(std::uint8_t* p) { return reinterpret_cast<zv_client*>(p); }

struct Export {
    const char* name;
    int bad_argument;
    std::vector<bool> is_text;  // one per pointer argument: a mnemonic text, or a plain buffer
    std::function<int(const Ptrs&)> call;
};

const int kArg = ZV_ERR_ARG, kThin = ZV_PQ_INVALID_INPUT;
const bool T = true, B = false;

const Export kExports[] = {
    {"zv_e2e_seal_blob", kArg, {B, B, B, B, B},
     [](const Ptrs& p) { return zv_e2e_seal_blob(p[0], p[1], p[2], 16, ptr_out(p[3]), size_out(p[4])); }},
    {"zv_e2e_open_blob", kArg, {B, B, B, B},
     [](const Ptrs& p) { return zv_e2e_open_blob(p[0], p[1], 64, ptr_out(p[2]), size_out(p[3])); }},
    {"zv_e2e_blob_id", kArg, {B, B}, [](const Ptrs& p) { return zv_e2e_blob_id(p[0], 16, p[1]); }},
    {"zv_keypair_from_seed_mldsa", kThin, {B, B, B},
     [](const Ptrs& p) { return zv_keypair_from_seed_mldsa(p[0], p[1], p[2]); }},
    {"zv_keypair_from_seed_mlkem", kThin, {B, B, B},
     [](const Ptrs& p) { return zv_keypair_from_seed_mlkem(p[0], p[1], p[2]); }},
    {"zv_sign_mldsa", kThin, {B, B, B}, [](const Ptrs& p) { return zv_sign_mldsa(p[0], p[1], 8, p[2]); }},
    {"zv_sign_mldsa_ctx", kThin, {B, B, B, B},
     [](const Ptrs& p) { return zv_sign_mldsa_ctx(p[0], p[1], 8, p[2], 8, p[3]); }},
    {"zv_verify_mldsa", kThin, {B, B, B}, [](const Ptrs& p) { return zv_verify_mldsa(p[0], p[1], 8, p[2]); }},
    {"zv_mlkem_encapsulate", kThin, {B, B, B},
     [](const Ptrs& p) { return zv_mlkem_encapsulate(p[0], p[1], p[2]); }},
    {"zv_mlkem_decapsulate", kThin, {B, B, B},
     [](const Ptrs& p) { return zv_mlkem_decapsulate(p[0], p[1], p[2]); }},
    {"zv_mldsa_keypair_from_seed", kArg, {B, B, B},
     [](const Ptrs& p) { return zv_mldsa_keypair_from_seed(p[0], p[1], p[2]); }},
    {"zv_mlkem_keypair_from_seed", kArg, {B, B, B},
     [](const Ptrs& p) { return zv_mlkem_keypair_from_seed(p[0], p[1], p[2]); }},
    {"zv_mlkem_encaps", kArg, {B, B, B}, [](const Ptrs& p) { return zv_mlkem_encaps(p[0], p[1], p[2]); }},
    {"zv_mlkem_decaps", kArg, {B, B, B}, [](const Ptrs& p) { return zv_mlkem_decaps(p[0], p[1], p[2]); }},
    {"zv_sign", kArg, {B, B, B}, [](const Ptrs& p) { return zv_sign(p[0], p[1], 8, p[2]); }},
    {"zv_verify", kArg, {B, B, B}, [](const Ptrs& p) { return zv_verify(p[0], p[1], 8, p[2]); }},
    {"zv_random_fast", kArg, {B}, [](const Ptrs& p) { return zv_random_fast(p[0], 32); }},
    {"zv_entropy_sources", kArg, {B, B},
     [](const Ptrs& p) { return zv_entropy_sources(p[0], 64, size_out(p[1])); }},
    {"zv_entropy_last_report", kArg, {B}, [](const Ptrs& p) { return zv_entropy_last_report(p[0], 16); }},
    {"zv_generate_mnemonic", kArg, {B, B},
     [](const Ptrs& p) { return zv_generate_mnemonic(chars(p[0]), 256, size_out(p[1])); }},
    {"zv_mnemonic_to_entropy", kArg, {T, B},
     [](const Ptrs& p) { return zv_mnemonic_to_entropy(text(p[0]), p[1]); }},
    {"zv_mnemonic_to_master_seed", kArg, {T, B},
     [](const Ptrs& p) { return zv_mnemonic_to_master_seed(text(p[0]), p[1]); }},
    {"zv_mldsa_seed_for_role", kArg, {B, B, B},
     [](const Ptrs& p) { return zv_mldsa_seed_for_role(p[0], p[1], 4, p[2]); }},
    {"zv_mlkem_seed_for_role", kArg, {B, B, B},
     [](const Ptrs& p) { return zv_mlkem_seed_for_role(p[0], p[1], 4, p[2]); }},
    {"zv_seed_keys", kArg, {T, B, B}, [](const Ptrs& p) { return zv_seed_keys(text(p[0]), p[1], p[2]); }},
    {"zv_account_from_mnemonic", kArg, {T, B, B, B},
     [](const Ptrs& p) { return zv_account_from_mnemonic(text(p[0]), p[1], p[2], p[3]); }},
    {"zv_app_kem_from_mnemonic", kArg, {T, B, B},
     [](const Ptrs& p) { return zv_app_kem_from_mnemonic(text(p[0]), p[1], p[2]); }},
    {"zv_history_key", kArg, {B, B}, [](const Ptrs& p) { return zv_history_key(p[0], p[1]); }},
    {"zv_media_key", kArg, {B, B}, [](const Ptrs& p) { return zv_media_key(p[0], p[1]); }},
    {"zv_postman_start", kArg, {T},
     [](const Ptrs& p) { return zv_postman_start(text(p[0]), nullptr, 0) == nullptr ? kArg : 0; }},
    {"zv_postman_kem_pubkey", kArg, {B, B},
     [](const Ptrs& p) { return zv_postman_kem_pubkey(postman(p[0]), p[1], 1184) == 0 ? kArg : 0; }},
    {"zv_postman_add_route", kArg, {B, B, T},
     [](const Ptrs& p) { return zv_postman_add_route(postman(p[0]), p[1], text(p[2])); }},
    {"zv_client_connect", kArg, {T},
     [](const Ptrs& p) { return zv_client_connect(text(p[0])) == nullptr ? kArg : 0; }},
    {"zv_client_register", kArg, {B, B, B, B},
     [](const Ptrs& p) { return zv_client_register(client(p[0]), p[1], p[2], p[3], 3980); }},
    {"zv_client_register_direct", kArg, {B, B},
     [](const Ptrs& p) { return zv_client_register_direct(client(p[0]), p[1], 3980); }},
    {"zv_client_send", kArg, {B, B, B, B, B, B, B},
     [](const Ptrs& p) { return zv_client_send(client(p[0]), p[1], p[2], p[3], p[4], p[5], p[6], 8); }},
    {"zv_client_recv", kArg, {B, B, B, B, B, B},
     [](const Ptrs& p) { return zv_client_recv(client(p[0]), p[1], p[2], p[3], p[4], p[5], 64) == 0 ? kArg : 0; }},
    {"zv_client_ack", kArg, {B, B, B, B, B},
     [](const Ptrs& p) { return zv_client_ack(client(p[0]), p[1], p[2], p[3], p[4]); }},
};

TEST(NullPointers, EveryExportRefusesEachNullPointerAndWritesNothing) {
    constexpr std::size_t kBuf = 8192;
    for (const Export& e : kExports) {
        for (std::size_t null_at = 0; null_at < e.is_text.size(); ++null_at) {
            std::vector<std::vector<std::uint8_t>> bufs;
            for (bool is_text : e.is_text) {
                std::vector<std::uint8_t> b(kBuf, 0xA5);
                if (is_text) std::memcpy(b.data(), kMnemonic, std::strlen(kMnemonic) + 1);
                bufs.push_back(std::move(b));
            }
            const auto before = bufs;
            Ptrs p;
            for (std::size_t i = 0; i < bufs.size(); ++i) p.push_back(i == null_at ? nullptr : bufs[i].data());
            EXPECT_EQ(e.call(p), e.bad_argument) << e.name << " with argument " << null_at << " NULL";
            EXPECT_EQ(bufs, before) << e.name << " wrote with argument " << null_at << " NULL";
        }
    }
}

}  // namespace
