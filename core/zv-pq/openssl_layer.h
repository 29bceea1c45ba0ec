#pragma once

// The thin layer over OpenSSL's EVP interface. Every function answers one of
// the small positive codes below and frees all it created on every path.

#include <cstdint>
#include <optional>
#include <span>

#include "core/common/bytes.h"
#include "pq_sizes.h"

struct evp_pkey_st;

namespace zv::pq {

enum Code : int {
    kOk = 0,
    kInvalidInput = 1,
    kContextFailed = 2,
    kKeyOpFailed = 3,
    kSignFailed = 4,
    kBadSignature = 5,
    kSelfTestMismatch = 6,
    kParamQueryFailed = 7,
    kParamSizeMismatch = 8,
    kParamFetchFailed = 9,
    kBadSecretKey = 10,
    kBadPublicKey = 11,
    kSignLengthMismatch = 12,
};

int keypair_from_seed_mldsa(std::span<const std::uint8_t, kMldsaSeedLen> seed,
                            std::span<std::uint8_t, kMldsaPublicKeyLen> public_key,
                            std::span<std::uint8_t, kMldsaSecretKeyLen> secret_key) noexcept;
int keypair_from_seed_mlkem(std::span<const std::uint8_t, kMlkemSeedLen> seed,
                            std::span<std::uint8_t, kMlkemPublicKeyLen> public_key,
                            std::span<std::uint8_t, kMlkemSecretKeyLen> secret_key) noexcept;

// Deterministic pure ML-DSA. An absent context signs with no context
// parameter at all; a present one (possibly empty) is passed as given.
int sign_mldsa(std::span<const std::uint8_t, kMldsaSecretKeyLen> secret_key, ByteView message,
               std::optional<ByteView> context,
               std::span<std::uint8_t, kMldsaSignatureLen> signature) noexcept;
// Empty context only.
int verify_mldsa(std::span<const std::uint8_t, kMldsaPublicKeyLen> public_key, ByteView message,
                 std::span<const std::uint8_t, kMldsaSignatureLen> signature) noexcept;

int mlkem_encapsulate(std::span<const std::uint8_t, kMlkemPublicKeyLen> public_key,
                      std::span<std::uint8_t, kMlkemCiphertextLen> ciphertext,
                      std::span<std::uint8_t, kMlkemSharedSecretLen> shared_secret) noexcept;
int mlkem_decapsulate(std::span<const std::uint8_t, kMlkemSecretKeyLen> secret_key,
                      std::span<const std::uint8_t, kMlkemCiphertextLen> ciphertext,
                      std::span<std::uint8_t, kMlkemSharedSecretLen> shared_secret) noexcept;

// An ML-KEM-768 private key imported into the library once, for a holder that
// decapsulates often (the import is most of a decapsulation's cost). The
// library wipes the key's material when the object ends.
class MlkemDecapsKey {
  public:
    MlkemDecapsKey() = default;
    MlkemDecapsKey(MlkemDecapsKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
    MlkemDecapsKey& operator=(MlkemDecapsKey&& o) noexcept;
    MlkemDecapsKey(const MlkemDecapsKey&) = delete;
    MlkemDecapsKey& operator=(const MlkemDecapsKey&) = delete;
    ~MlkemDecapsKey();

    // kOk, or kBadSecretKey when the bytes do not load.
    int import(std::span<const std::uint8_t, kMlkemSecretKeyLen> secret_key) noexcept;
    bool loaded() const noexcept { return key_ != nullptr; }

  private:
    friend int mlkem_decapsulate(const MlkemDecapsKey&,
                                 std::span<const std::uint8_t, kMlkemCiphertextLen>,
                                 std::span<std::uint8_t, kMlkemSharedSecretLen>) noexcept;
    evp_pkey_st* key_ = nullptr;
};

// As above with a key imported before; kBadSecretKey when none was.
int mlkem_decapsulate(const MlkemDecapsKey& key,
                      std::span<const std::uint8_t, kMlkemCiphertextLen> ciphertext,
                      std::span<std::uint8_t, kMlkemSharedSecretLen> shared_secret) noexcept;

int self_test() noexcept;

}  // namespace zv::pq
