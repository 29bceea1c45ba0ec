#include "core/common/pbkdf2.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/hex.h"

namespace {

using zv::test::bytes_of;
using zv::test::hex;

// RFC 7914, section 11.
TEST(Pbkdf2, KnownAnswers) {
    struct Case {
        const char *password, *salt;
        std::uint32_t iterations;
        const char* expected;
    };
    const Case cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(64);
        zv::pbkdf2_sha256(bytes_of(c.password), bytes_of(c.salt), c.iterations, out);
        EXPECT_EQ(hex(out), c.expected);
        std::vector<std::uint8_t> short_out(20);  // a cut block is the block's start
        zv::pbkdf2_sha256(bytes_of(c.password), bytes_of(c.salt), c.iterations, short_out);
        EXPECT_EQ(hex(short_out), std::string(c.expected).substr(0, 40));
    }
}

}  // namespace
