// Every export that takes pointers answers its bad-argument code for each
// NULL pointer in turn, and touches none of the buffers it was given.
#include <gtest/gtest.h>
#include <zavrona/zavrona.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using Ptrs = std::vector<std::uint8_t*>;

const char* kMnemonic =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
    "useful "
    "legal winner thank year wave sausage worth title";

const char* text(std::uint8_t* p) {
    return reinterpret_cast<const char*>(p);
}
char* chars(std::uint8_t* p) {
    return reinterpret_cast<char*>(p);
}
size_t* size_out(std::uint8_t* p) {
    return reinterpret_cast<size_t*>(p);
}
std::uint8_t** ptr_out(std::uint8_t* p) {
    return reinterpret_cast<std::uint8_t**>(p);
}
// Never dereferenced: in this table another argument is always NULL.
zv_postman* postman(std::uint8_t* p) {
    return reinterpret_cast<zv_postman*>(p);
}
zv_client* client(std::uint8_t* p) {
    return reinterpret_cast<zv_client*>(p);
}

// One row per export. `args` has one letter per pointer argument: 'T' a text
// (the mnemonic, which is valid UTF-8), 'B' a buffer (NULL is refused even
// where its length is 0), 'O' a buffer that may be
// NULL by contract and so is never nulled. An export without pointers has
// an empty `args` and no call. A new export costs one row: the coverage test
// below fails for any ZV_EXPORT without one.
struct Export {
    const char* name;
    int bad_argument;
    std::string args;
    std::function<int64_t(const Ptrs&)> call;
};

const int kArg = ZV_ERR_ARG, kThin = ZV_PQ_INVALID_INPUT;
using P = const Ptrs&;

const Export kExports[] = {
    {"zv_e2e_seal_blob", kArg, "BBBBB",
     [](P p) { return zv_e2e_seal_blob(p[0], p[1], p[2], 16, ptr_out(p[3]), size_out(p[4])); }},
    {"zv_e2e_open_blob", kArg, "BBBB",
     [](P p) { return zv_e2e_open_blob(p[0], p[1], 64, ptr_out(p[2]), size_out(p[3])); }},
    {"zv_e2e_blob_id", kArg, "BB", [](P p) { return zv_e2e_blob_id(p[0], 16, p[1]); }},
    {"zv_e2e_pad_len", 0, "", nullptr},
    {"zv_e2e_free", 0, "", nullptr},
    {"zv_e2e_free_ciphertext", 0, "", nullptr},
    {"zv_e2e_build_handshake", kArg, "BBBBBBBBBBB",
     [](P p) {
         return zv_e2e_build_handshake(p[0], p[1], p[2], p[3], p[4], 1, 1, 2, p[5], p[6], 1000,
                                       ptr_out(p[7]), size_out(p[8]), ptr_out(p[9]),
                                       size_out(p[10]));
     }},
    {"zv_e2e_process_handshake", kArg, "BBBBBBBBBB",
     [](P p) {
         return zv_e2e_process_handshake(p[0], 64, p[1], p[2], p[3], p[4], p[5], 1, p[6], p[7],
                                         1000, 10, ptr_out(p[8]), size_out(p[9]));
     }},
    {"zv_e2e_encrypt", kArg, "BBBBBBB",
     [](P p) {
         return zv_e2e_encrypt(p[0], 64, p[1], 8, p[2], ptr_out(p[3]), size_out(p[4]),
                               ptr_out(p[5]), size_out(p[6]));
     }},
    {"zv_e2e_decrypt", kArg, "BBBBBB",
     [](P p) {
         return zv_e2e_decrypt(p[0], 64, p[1], 64, ptr_out(p[2]), size_out(p[3]), ptr_out(p[4]),
                               size_out(p[5]));
     }},
    {"zv_e2e_party_code", kArg, "BBB",
     [](P p) { return zv_e2e_party_code(p[0], ptr_out(p[1]), size_out(p[2])); }},
    {"zv_e2e_safety_number", kArg, "BBBB",
     [](P p) { return zv_e2e_safety_number(p[0], p[1], ptr_out(p[2]), size_out(p[3])); }},
    {"zv_e2e_call_key", kArg, "BB", [](P p) { return zv_e2e_call_key(p[0], p[1]); }},
    {"zv_keypair_from_seed_mldsa", kThin, "BBB",
     [](P p) { return zv_keypair_from_seed_mldsa(p[0], p[1], p[2]); }},
    {"zv_keypair_from_seed_mlkem", kThin, "BBB",
     [](P p) { return zv_keypair_from_seed_mlkem(p[0], p[1], p[2]); }},
    {"zv_sign_mldsa", kThin, "BBB", [](P p) { return zv_sign_mldsa(p[0], p[1], 8, p[2]); }},
    {"zv_sign_mldsa_ctx", kThin, "BBBB",
     [](P p) { return zv_sign_mldsa_ctx(p[0], p[1], 8, p[2], 8, p[3]); }},
    {"zv_verify_mldsa", kThin, "BBB", [](P p) { return zv_verify_mldsa(p[0], p[1], 8, p[2]); }},
    {"zv_mlkem_encapsulate", kThin, "BBB",
     [](P p) { return zv_mlkem_encapsulate(p[0], p[1], p[2]); }},
    {"zv_mlkem_decapsulate", kThin, "BBB",
     [](P p) { return zv_mlkem_decapsulate(p[0], p[1], p[2]); }},
    {"zv_self_test", 0, "", nullptr},
    {"zv_mldsa_keypair_from_seed", kArg, "BBB",
     [](P p) { return zv_mldsa_keypair_from_seed(p[0], p[1], p[2]); }},
    {"zv_mlkem_keypair_from_seed", kArg, "BBB",
     [](P p) { return zv_mlkem_keypair_from_seed(p[0], p[1], p[2]); }},
    {"zv_mlkem_encaps", kArg, "BBB", [](P p) { return zv_mlkem_encaps(p[0], p[1], p[2]); }},
    {"zv_mlkem_decaps", kArg, "BBB", [](P p) { return zv_mlkem_decaps(p[0], p[1], p[2]); }},
    {"zv_sign", kArg, "BBB", [](P p) { return zv_sign(p[0], p[1], 8, p[2]); }},
    {"zv_verify", kArg, "BBB", [](P p) { return zv_verify(p[0], p[1], 8, p[2]); }},
    {"zv_random_fast", kArg, "B", [](P p) { return zv_random_fast(p[0], 32); }},
    {"zv_entropy_sources", kArg, "BB",
     [](P p) { return zv_entropy_sources(p[0], 64, size_out(p[1])); }},
    {"zv_entropy_last_report", kArg, "B", [](P p) { return zv_entropy_last_report(p[0], 16); }},
    {"zv_entropy_min_live", 0, "", nullptr},
    {"zv_generate_mnemonic", kArg, "BB",
     [](P p) { return zv_generate_mnemonic(chars(p[0]), 256, size_out(p[1])); }},
    {"zv_mnemonic_to_entropy", kArg, "TB",
     [](P p) { return zv_mnemonic_to_entropy(text(p[0]), p[1]); }},
    {"zv_mnemonic_to_master_seed", kArg, "TB",
     [](P p) { return zv_mnemonic_to_master_seed(text(p[0]), p[1]); }},
    {"zv_abi_version", 0, "", nullptr},
    {"zv_mldsa_seed_for_role", kArg, "BBB",
     [](P p) { return zv_mldsa_seed_for_role(p[0], p[1], 0, p[2]); }},
    {"zv_mlkem_seed_for_role", kArg, "BBB",
     [](P p) { return zv_mlkem_seed_for_role(p[0], p[1], 0, p[2]); }},
    {"zv_seed_keys", kArg, "TBB", [](P p) { return zv_seed_keys(text(p[0]), p[1], p[2]); }},
    {"zv_account_from_mnemonic", kArg, "TBBB",
     [](P p) { return zv_account_from_mnemonic(text(p[0]), p[1], p[2], p[3]); }},
    {"zv_app_kem_from_mnemonic", kArg, "TBB",
     [](P p) { return zv_app_kem_from_mnemonic(text(p[0]), p[1], p[2]); }},
    {"zv_history_key", kArg, "BB", [](P p) { return zv_history_key(p[0], p[1]); }},
    {"zv_media_key", kArg, "BB", [](P p) { return zv_media_key(p[0], p[1]); }},
    {"zv_archive_append", kArg, "TTBBBBB",
     [](P p) {
         return zv_archive_append(text(p[0]), text(p[1]), p[2], p[3], p[4], p[5], 7, 1, p[6], 8);
     }},
    {"zv_archive_block_id", kArg, "BBB",
     [](P p) {
         return zv_archive_block_id(p[0], 64, reinterpret_cast<uint32_t*>(p[1]),
                                    reinterpret_cast<uint64_t*>(p[2]));
     }},
    {"zv_archive_open_block", kArg, "BBBB",
     [](P p) { return zv_archive_open_block(p[0], p[1], p[2], 64, p[3], 64); }},
    {"zv_archive_peek_conv", kArg, "BBBB",
     [](P p) { return zv_archive_peek_conv(p[0], p[1], p[2], 64, p[3]); }},
    {"zv_archive_export", kArg, "TTBB",
     [](P p) {
         return zv_archive_export(text(p[0]), text(p[1]), reinterpret_cast<const uint32_t*>(p[2]),
                                  0, p[3], 64);
     }},
    {"zv_archive_ingest", kArg, "TTBBB",
     [](P p) { return zv_archive_ingest(text(p[0]), text(p[1]), p[2], p[3], p[4], 64); }},
    {"zv_archive_root", kArg, "TBBB",
     [](P p) { return zv_archive_root(text(p[0]), p[1], p[2], p[3]); }},
    {"zv_archive_put_media", kArg, "TTTBBB",
     [](P p) {
         return zv_archive_put_media(text(p[0]), text(p[1]), text(p[2]), p[3], p[4], p[5], 8);
     }},
    {"zv_archive_get_media", kArg, "TTTBBB",
     [](P p) {
         return zv_archive_get_media(text(p[0]), text(p[1]), text(p[2]), p[3], p[4], p[5], 64);
     }},
    {"zv_writer_tag", kArg, "BB",
     [](P p) { return zv_writer_tag(p[0], reinterpret_cast<uint32_t*>(p[1])); }},
    {"zv_coin_step", kArg, "BBOBBB",
     [](P p) {
         return zv_coin_step(p[0], p[1], 64, 1, p[2], 0, p[3], reinterpret_cast<uint64_t*>(p[4]),
                             p[5]);
     }},
    {"zv_coin_at_now", kArg, "BB", [](P p) { return zv_coin_at_now(p[0], 1, p[1]); }},
    {"zv_coin_refusal", kArg, "B", [](P p) { return zv_coin_refusal(1, p[0], 64); }},
    {"zv_coin_fold", kArg, "B", [](P p) { return zv_coin_fold(p[0], 64); }},
    {"zv_name_normalize", kArg, "TBB",
     [](P p) {
         return zv_name_normalize(text(p[0]), p[1], 64, reinterpret_cast<uint64_t*>(p[2]));
     }},
    {"zv_name_slot", kArg, "TB", [](P p) { return zv_name_slot(text(p[0]), p[1]); }},
    {"zv_name_bucket", kArg, "BB",
     [](P p) { return zv_name_bucket(p[0], 1024, reinterpret_cast<uint64_t*>(p[1])); }},
    {"zv_name_chain", kArg, "BB", [](P p) { return zv_name_chain(p[0], p[1], ZV_NAME_CHAIN_LEN); }},
    {"zv_name_verify_link", kArg, "BB", [](P p) { return zv_name_verify_link(p[0], p[1]); }},
    {"zv_name_commit", kArg, "BBBB", [](P p) { return zv_name_commit(p[0], p[1], p[2], p[3]); }},
    {"zv_name_puzzle", kArg, "BBBB",
     [](P p) { return zv_name_puzzle(p[0], p[1], 0, p[2], 0, p[3]); }},
    {"zv_name_own", kArg, "BBB", [](P p) { return zv_name_own(p[0], 0, p[1], p[2]); }},
    {"zv_name_contact_seed", kArg, "BBB",
     [](P p) { return zv_name_contact_seed(p[0], 0, p[1], p[2]); }},
    {"zv_name_first_secret", kArg, "BBBB",
     [](P p) { return zv_name_first_secret(p[0], 0, p[1], 0, p[2], 0, p[3]); }},
    {"zv_name_first_tag", kArg, "BB", [](P p) { return zv_name_first_tag(p[0], 0, 1, p[1]); }},
    {"zv_name_req_key", kArg, "TBBB",
     [](P p) { return zv_name_req_key(text(p[0]), p[1], 0, p[2], p[3]); }},
    {"zv_postman_start", kArg, "T",
     [](P p) { return zv_postman_start(text(p[0]), nullptr, 0) == nullptr ? kArg : 0; }},
    {"zv_postman_kem_pubkey", kArg, "BB",
     [](P p) { return zv_postman_kem_pubkey(postman(p[0]), p[1], 1184) == 0 ? kArg : 0; }},
    {"zv_postman_add_route", kArg, "BBT",
     [](P p) { return zv_postman_add_route(postman(p[0]), p[1], text(p[2])); }},
    {"zv_client_connect", kArg, "T",
     [](P p) { return zv_client_connect(text(p[0])) == nullptr ? kArg : 0; }},
    {"zv_client_register", kArg, "BBBB",
     [](P p) { return zv_client_register(client(p[0]), p[1], p[2], p[3], 3980); }},
    {"zv_client_register_direct", kArg, "BB",
     [](P p) { return zv_client_register_direct(client(p[0]), p[1], 3980); }},
    {"zv_client_send", kArg, "BBBBBBB",
     [](P p) { return zv_client_send(client(p[0]), p[1], p[2], p[3], p[4], p[5], p[6], 8); }},
    {"zv_client_recv", kArg, "BBBBBB",
     [](P p) {
         return zv_client_recv(client(p[0]), p[1], p[2], p[3], p[4], p[5], 64) == 0 ? kArg : 0;
     }},
    {"zv_client_ack", kArg, "BBBBB",
     [](P p) { return zv_client_ack(client(p[0]), p[1], p[2], p[3], p[4]); }},
    {"zv_postman_stop", 0, "", nullptr},
    {"zv_postman_port", kArg, "B",
     [](P p) { return zv_postman_port(postman(p[0])) == 0 ? kArg : 0; }},
    {"zv_client_free", 0, "", nullptr},
    // With n = 3, k = 2; every pointer is checked before the shard count or the runtime.
    {"zv_client_send_erasure", -1, "BBBBBBB",
     [](P p) {
         return zv_client_send_erasure(client(p[0]), p[1], p[2], 3, 2, p[3], p[4], p[5], p[6], 8);
     }},
    {"zv_client_recv_erasure", kArg, "BBBBBB",
     [](P p) {
         return zv_client_recv_erasure(client(p[0]), p[1], p[2], 3, 2, p[3], p[4], p[5], 64) == 0
                    ? kArg
                    : 0;
     }},
    {"zv_wake_handle_encode", 0, "BB", [](P p) { return zv_wake_handle_encode(p[0], 7, p[1]); }},
    {"zv_wake_handle_decode", 0, "BBB",
     [](P p) {
         return zv_wake_handle_decode(p[0], ZV_WAKE_HANDLE_LEN, p[1],
                                      reinterpret_cast<uint64_t*>(p[2]));
     }},
    {"zv_wake_inline_encode", 0, "BB", [](P p) { return zv_wake_inline_encode(p[0], 7, p[1]); }},
    {"zv_wake_inline_decode", 0, "BBB",
     [](P p) {
         return zv_wake_inline_decode(p[0], ZV_WAKE_INLINE_LEN, p[1],
                                      reinterpret_cast<uint64_t*>(p[2]));
     }},
    {"zv_wake_registry_new", 0, "", nullptr},
    {"zv_wake_registry_free", 0, "", nullptr},
    {"zv_wake_register", 0, "BBB",
     [](P p) { return zv_wake_register(reinterpret_cast<WakeRegistry*>(p[0]), p[1], p[2]); }},
    {"zv_wake_handle_of", 0, "BBB",
     [](P p) {
         return zv_wake_handle_of(reinterpret_cast<const WakeRegistry*>(p[0]), p[1], p[2]);
     }},
    {"zv_wake_select_rung", 0, "", nullptr},
    {"zv_deeplink_kind", ZV_DEEPLINK_INVALID, "T",
     [](P p) { return zv_deeplink_kind(text(p[0])); }},
    {"zv_deeplink_bootstrap_endpoint", kArg, "TB",
     [](P p) {
         return zv_deeplink_bootstrap_endpoint(text(p[0]), 1, chars(p[1]), 64) == 0 ? kArg : 0;
     }},
    {"zv_noise_initiator_msg1", kArg, "BBBB",
     [](P p) {
         return zv_noise_initiator_msg1(p[0], p[1], p[2],
                                        reinterpret_cast<NoiseInitiatorState1**>(p[3]));
     }},
    {"zv_noise_responder_msg1", kArg, "BBBBB",
     [](P p) {
         return zv_noise_responder_msg1(p[0], p[1], p[2], p[3],
                                        reinterpret_cast<NoiseResponderState**>(p[4]));
     }},
    {"zv_noise_initiator_msg2", kArg, "BBB",
     [](P p) {
         return zv_noise_initiator_msg2(reinterpret_cast<NoiseInitiatorState1**>(p[0]), p[1],
                                        reinterpret_cast<NoiseInitiatorState2**>(p[2]));
     }},
    {"zv_noise_initiator_msg3", kArg, "BBBBB",
     [](P p) {
         return zv_noise_initiator_msg3(reinterpret_cast<NoiseInitiatorState2**>(p[0]), p[1], p[2],
                                        p[3], p[4]);
     }},
    {"zv_noise_responder_msg3", kArg, "BBBBB",
     [](P p) {
         return zv_noise_responder_msg3(reinterpret_cast<NoiseResponderState**>(p[0]), p[1], p[2],
                                        p[3], p[4]);
     }},
    {"zv_noise_state_free_initiator1", 0, "", nullptr},
    {"zv_noise_state_free_initiator2", 0, "", nullptr},
    {"zv_noise_state_free_responder", 0, "", nullptr},
    {"zv_rvdht_client", 0, "", nullptr},
    {"zv_rvdht_free", 0, "", nullptr},
    {"zv_rvdht_resolve", kArg, "BBBOB",
     [](P p) {
         return zv_rvdht_resolve(reinterpret_cast<RendezvousDht*>(p[0]), p[1], p[2], p[3], 1,
                                 chars(p[4]), 64) == 0
                    ? kArg
                    : 0;
     }},
    // Both reach the network (a multicast socket, a browse): no row calls them.
    {"zv_mdns_advertise", 0, "", nullptr},
    {"zv_mdns_browse", 0, "", nullptr},
    {"zv_mdns_stop", 0, "", nullptr},
    {"zv_muq_gen_queue_id", -1, "B", [](P p) { return zv_muq_gen_queue_id(p[0]); }},
    {"zv_muq_derive_queue_keys", -1, "BBBBB",
     [](P p) { return zv_muq_derive_queue_keys(p[0], 1, p[1], p[2], p[3], p[4]); }},
    {"zv_muq_queue_serialize", kArg, "BBBOB",
     [](P p) {
         return zv_muq_queue_serialize(p[0], p[1], p[2], p[3], 1, 16, p[4], 8192) == 0 ? kArg : 0;
     }},
    // The address is checked only after every pointer, so no row connects.
    {"zv_node_hello", -1, "TBB", [](P p) { return zv_node_hello(text(p[0]), p[1], p[2]); }},
};

TEST(NullPointers, EveryExportRefusesEachNullPointerAndWritesNothing) {
    constexpr std::size_t kBuf = 8192;
    for (const Export& e : kExports) {
        for (std::size_t null_at = 0; null_at < e.args.size(); ++null_at) {
            if (e.args[null_at] == 'O') continue;
            std::vector<std::vector<std::uint8_t>> bufs;
            for (char kind : e.args) {
                std::vector<std::uint8_t> b(kBuf, 0xA5);
                if (kind == 'T') std::memcpy(b.data(), kMnemonic, std::strlen(kMnemonic) + 1);
                bufs.push_back(std::move(b));
            }
            const auto before = bufs;
            Ptrs p;
            for (std::size_t i = 0; i < bufs.size(); ++i)
                p.push_back(i == null_at ? nullptr : bufs[i].data());
            EXPECT_EQ(e.call(p), e.bad_argument)
                << e.name << " with argument " << null_at << " NULL";
            EXPECT_EQ(bufs, before) << e.name << " wrote with argument " << null_at << " NULL";
        }
    }
}

// The exports are read from the public headers, as the export check reads them.
TEST(NullPointers, TheTableHasARowForEveryExport) {
    std::set<std::string> declared, rows;
    const std::regex exported(R"(\bZV_EXPORT\b[^;{]*?\b(zv_\w+)\s*\()");
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ZV_SOURCE_DIR) + "/include/zavrona")) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        for (std::sregex_iterator m(text.begin(), text.end(), exported), end; m != end; ++m)
            declared.insert((*m)[1]);
    }
    for (const Export& e : kExports) {
        EXPECT_TRUE(rows.insert(e.name).second) << "two rows for " << e.name;
        EXPECT_EQ(e.args.empty(), e.call == nullptr) << e.name;
    }
    ASSERT_FALSE(declared.empty());
    EXPECT_EQ(rows, declared);
}

}  // namespace
