#include "core/common/secret_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace {

std::uintptr_t page() {
    return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

TEST(SecretBuffer, OwnsWholeZeroedPagesOfItsOwn) {
    for (std::size_t n : {std::size_t{1}, std::size_t{32}, std::size_t{2400}, std::size_t{4032},
                          std::size_t{4097}}) {
        zv::SecretBuffer a(n), b(n);
        ASSERT_EQ(a.size(), n);
        const auto pa = reinterpret_cast<std::uintptr_t>(a.data());
        const auto pb = reinterpret_cast<std::uintptr_t>(b.data());
        EXPECT_EQ(pa % page(), 0u);
        EXPECT_EQ(pb % page(), 0u);
        // Page-aligned starts and page-rounded lengths: the two never share a page.
        const auto pages = (n + page() - 1) / page() * page();
        EXPECT_TRUE(pa + pages <= pb || pb + pages <= pa);
        for (std::uint8_t x : a.span()) ASSERT_EQ(x, 0);
    }
}

TEST(SecretBuffer, AReusedPageComesBackWiped) {
    std::uint8_t* first = nullptr;
    {
        zv::SecretBuffer a(2400);
        first = a.data();
        for (auto& b : a.span()) b = 0xC3;
    }
    bool reused = false;
    // Whether or not the same page is handed out again, it must be all zero.
    for (int i = 0; i < 4; ++i) {
        zv::SecretBuffer b(4032);
        for (std::uint8_t x : std::span<const std::uint8_t>(b.data(), page())) ASSERT_EQ(x, 0);
        reused = reused || b.data() == first;
    }
    EXPECT_TRUE(reused);  // the page was kept in the locked reserve
}

TEST(SecretBuffer, MovesOwnership) {
    zv::SecretBuffer a(32);
    a.data()[0] = 9;
    std::uint8_t* p = a.data();
    zv::SecretBuffer b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(b.data()[0], 9);
    zv::SecretBuffer c(64);
    c = std::move(b);
    EXPECT_EQ(c.size(), 32u);
    EXPECT_EQ(c.data(), p);
    zv::SecretBuffer empty(0);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
