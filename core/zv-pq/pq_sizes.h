#pragma once

#include <cstddef>

namespace zv {

constexpr std::size_t kMldsaSeedLen = 32;
constexpr std::size_t kMldsaPublicKeyLen = 1952;
constexpr std::size_t kMldsaSecretKeyLen = 4032;
constexpr std::size_t kMldsaSignatureLen = 3309;
constexpr std::size_t kMldsaContextMax = 255;
constexpr std::size_t kMlkemSeedLen = 64;
constexpr std::size_t kMlkemPublicKeyLen = 1184;
constexpr std::size_t kMlkemSecretKeyLen = 2400;
constexpr std::size_t kMlkemCiphertextLen = 1088;
constexpr std::size_t kMlkemSharedSecretLen = 32;

}  // namespace zv
