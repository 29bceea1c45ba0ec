#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace zv::test {

// Loads one of the public Wycheproof vector files beside the repository.
inline nlohmann::json load_vectors(const std::string& name) {
    std::ifstream in(std::string(ZV_VECTORS_DIR) + "/wycheproof/" + name);
    if (!in) throw std::runtime_error("missing vector file " + name);
    return nlohmann::json::parse(in);
}

}  // namespace zv::test
