#include "platform/footprint/footprint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace zv::footprint {
namespace {

TEST(Footprint, StatusSumsAnonymousAndSwapOnly) {
    const char* status =
        "Name:\tx\nVmRSS:\t  90000 kB\nRssAnon:\t    2048 kB\nRssFile:\t 80000 kB\n"
        "VmSwap:\t     512 kB\n";
    EXPECT_EQ(private_bytes_of_status(status), std::uint64_t{2560} * 1024);
    EXPECT_EQ(private_bytes_of_status("RssAnon:\t 10 kB\n"), std::uint64_t{10} * 1024);
    EXPECT_FALSE(private_bytes_of_status("VmRSS:\t 10 kB\n"));
    EXPECT_FALSE(private_bytes_of_status("RssAnon:\t junk\n"));
    // A key that only begins like the one asked for is another key.
    EXPECT_FALSE(private_bytes_of_status("RssAnonX:\t 10 kB\n"));
}

TEST(Footprint, ProcessMeterSeesTouchedHeap) {
    ProcessMeter meter;
    const auto before = meter.private_bytes();
    ASSERT_GT(before, 0u);
    constexpr std::size_t kBlock = 32u << 20;
    std::unique_ptr<char[]> block(new char[kBlock]);
    std::memset(block.get(), 1, kBlock);
    EXPECT_GE(meter.private_bytes(), before + kBlock / 2);
    EXPECT_GT(meter.cpu_micros(), 0);
}

TEST(Footprint, FakeMeterRepeatsItsLastReading) {
    FakeMeter meter({16, 14});
    EXPECT_EQ(meter.private_megabytes(), 16u);
    EXPECT_EQ(meter.private_megabytes(), 14u);
    EXPECT_EQ(meter.private_megabytes(), 14u);
}

}  // namespace
}  // namespace zv::footprint
