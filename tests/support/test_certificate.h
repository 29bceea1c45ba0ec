#pragma once

#include <filesystem>

// The self-signed certificate a TLS fake relay serves, for tests that trust
// it explicitly.
namespace zv::test {

struct TestCertificate {
    std::filesystem::path cert_file;  // PEM, self-signed, for 127.0.0.1
    std::filesystem::path key_file;
};
// A fresh P-256 certificate and key in the folder.
TestCertificate make_test_certificate(const std::filesystem::path& dir);

}  // namespace zv::test
