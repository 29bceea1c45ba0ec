#include "shared/diagnostics.h"

#include <regex>

#include "fixture.h"
#include "shared/items.h"

namespace zv::shared {
namespace {

using test::Env;
namespace fs = std::filesystem;

class Diagnostics : public ::testing::Test {
  protected:
    Env env;
    std::unique_ptr<Context> ctx;
    void SetUp() override {
        env.store->write("diagSalt", text::as_bytes(std::string(72, 's')));
        ctx = std::make_unique<Context>(env.parts());
    }
    fs::path folder() { return env.tmp.path / "docs" / "Zavrona" / "Diagnostics"; }
};

TEST_F(Diagnostics, RedactionTable) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        // Kept from the original rules.
        {"peer fe80::1c2b:3a4d up", "peer [ip6] up"},
        {"at 12:30:45 done", "at 12:30:45 done"},
        {"aa:bb", "aa:bb"},
        {":::", ":::"},
        {"via 10.0.0.1 ok", "via [ip4] ok"},
        {"version 1.2.3", "version 1.2.3"},
        {"999.999.999.999", "[ip4]"},
        {"ABCDEFABCDEFABCDEF", "ABCDEFABCDEFABCDEF"},
        {"123456789", "123456789"},
        {"2001:db8::1", "[ip6]"},
        {"[::1]:443", "[[ip6]]:443"},
        // Mended: fully written decimal groups, and IPv4-mapped forms.
        {"dns 2001:4860:4860:0:0:0:0:8888 up", "dns [ip6] up"},
        {"from ::ffff:192.0.2.1 x", "from [ip6] x"},
        {"from 0:0:0:0:0:ffff:10.1.2.3", "from [ip6]"},
        {"from 0:0:0:0:0:0:10.1.2.3", "from [ip6]"},
        {"t 12:30:45.1.2.3", "t 12:30:[ip4]"},
        {"1:2:3:4:5:6:7", "1:2:3:4:5:6:7"},
        {"1:2:ab.1.2.3", "[ip6]"},
        {"fe80::1.2.3.4", "[ip6]"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactLogText(*ctx, c.in), c.out) << c.in;
}

TEST_F(Diagnostics, IdentifiersGetASaltedStableMask) {
    const std::string id(64, 'c');
    const std::string once = redactLogText(*ctx, "blob " + id);
    ASSERT_TRUE(std::regex_match(once, std::regex("blob a:[0-9a-f]{6}"))) << once;
    EXPECT_EQ(redactLogText(*ctx, "again " + id), "again " + once.substr(5));
    // Known answer: SHA-256 of 72 "s" and the token, first three bytes.
    EXPECT_EQ(redactLogText(*ctx, "0123456789"), "a:d506b1");
    EXPECT_NE(redactLogText(*ctx, "0123456789"), "0123456789");  // ten decimal digits are masked
    EXPECT_EQ(redactLogText(*ctx, "012345678"), "012345678");    // nine are not

    // Another installation (another salt) masks differently; the same salt alike.
    Env other;
    other.store->write("diagSalt", text::as_bytes(std::string(72, 't')));
    Context other_ctx(other.parts());
    EXPECT_NE(redactLogText(other_ctx, id), redactLogText(*ctx, id));
    Env same;
    same.store->write("diagSalt", text::as_bytes(std::string(72, 's')));
    Context same_ctx(same.parts());
    EXPECT_EQ(redactLogText(same_ctx, id), redactLogText(*ctx, id));
}

TEST_F(Diagnostics, SaltIsMadeOnceAndStored) {
    Env fresh;
    Context c(fresh.parts());
    const std::string salt = diagnosticsSalt(c);
    EXPECT_EQ(salt.size(), 72u);
    EXPECT_EQ(fresh.store->read("diagSalt"),
              std::optional<store::Bytes>(store::Bytes(salt.begin(), salt.end())));
    EXPECT_EQ(diagnosticsSalt(c), salt);
    Context next(fresh.parts());
    EXPECT_EQ(diagnosticsSalt(next), salt);
}

TEST_F(Diagnostics, FieldsAndLineForm) {
    EXPECT_EQ(
        formatLogFields(*ctx, " hello", {{"b", 2}, {"a_b", 1}, {"Bad", 3}, {"", 4}, {"_x", -5}}),
        " hello _x=-5 a_b=1 b=2");
    logEvent(*ctx, "blob_shelf", "t1700000000123-ab", "moved=1 at 10.0.0.1");
    flushLogs(*ctx);
    const std::string line = test::read_text_file(folder() / "trace.log");
    EXPECT_EQ(line, "2026-01-31T08:15:02.345Z|1234|blob_shelf|00000123|moved=1 at [ip4]\n");
    // In an extension every line is mirrored into nseLog as well.
    EXPECT_EQ(sharedText(*ctx, items::kNseLog), line);
}

TEST(DiagnosticsShortId, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"t1700000000123-ab", "00000123"},
        {"rcpt-t1700000000123-ab", "r00000123"},
        {"t123-ab", "t123-ab"},
        {"abcdef0123456789", "abcdef01"},
        {"t12345678-", "12345678"},
        {"t1234567-x", "t1234567"},
        {"t12345678x-1", "t1234567"},
        {"", ""},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(shortId(in), out) << in;
}

TEST_F(Diagnostics, AppendNeverReplacesAnExistingLog) {
    fs::create_directories(folder());
    test::write_file(folder() / "trace.log", "older lines\n");
    appendToLogFile(*ctx, LogKind::trace, "new line\n");
    EXPECT_EQ(test::read_text_file(folder() / "trace.log"), "older lines\nnew line\n");
    appendToLogFile(*ctx, LogKind::vpn, "first\n");
    EXPECT_EQ(test::read_text_file(folder() / "vpn.log"), "first\n");
}

TEST_F(Diagnostics, RotationAtTheSizesAndTheDroppedGenerationNotice) {
    fs::create_directories(folder());
    const fs::path trace = folder() / "trace.log";
    const std::string big(524288 - 11, 'x');
    auto fill_and_rotate = [&](char mark) {
        test::write_file(trace, std::string(1, mark) + big);
        appendToLogFile(*ctx, LogKind::trace, "123456789\n");  // reaches 524,288 exactly
    };
    // One byte short does not rotate.
    test::write_file(trace, big);
    appendToLogFile(*ctx, LogKind::trace, "123456789\n");
    EXPECT_TRUE(fs::exists(trace));
    EXPECT_FALSE(fs::exists(folder() / "trace.log.prev"));

    for (int i = 0; i < 7; ++i) fill_and_rotate(static_cast<char>('a' + i));
    EXPECT_FALSE(fs::exists(trace));
    EXPECT_EQ(test::read_text_file(folder() / "trace.log.prev")[0], 'g');
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(test::read_text_file(folder() / ("trace.log.prev." + std::to_string(n)))[0],
                  'g' - n)
            << n;
    flushLogs(*ctx);
    EXPECT_FALSE(fs::exists(folder() / "telemetry.log"));

    fill_and_rotate('h');
    flushLogs(*ctx);
    EXPECT_EQ(test::read_text_file(folder() / "trace.log.prev.6")[0], 'b');
    const std::string notice = test::read_text_file(folder() / "telemetry.log");
    EXPECT_NE(notice.find(" DIARY dropped trace.log generation=6 bytes=524288 -- rotated out "
                          "before it was shipped\n"),
              std::string::npos)
        << notice;

    // The vpn log rotates at half the size.
    test::write_file(folder() / "vpn.log", std::string(262144 - 5, 'v'));
    appendToLogFile(*ctx, LogKind::vpn, "1234\n");
    EXPECT_TRUE(fs::exists(folder() / "vpn.log.prev"));
}

TEST_F(Diagnostics, NseLogKeepsTheNewest64KiB) {
    for (int i = 0; i < 1200; ++i)
        mirrorToNseLog(*ctx, "line " + std::to_string(i) + std::string(50, '.') + "\n");
    auto log = env.store->read("nseLog");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->size(), kNseLogBytes);
    const std::string s(log->begin(), log->end());
    EXPECT_NE(s.find("line 1199"), std::string::npos);
    EXPECT_EQ(s.find("line 10."), std::string::npos);
}

TEST(DiagnosticsOutsideAnExtension, NoMirrorAndNoDocumentsIsHarmless) {
    Env env;
    Context plain(env.parts(ExtensionKind::none));
    writeLogLine(plain, LogKind::trace, " x");
    flushLogs(plain);
    EXPECT_EQ(env.store->read("nseLog"), std::nullopt);
    auto p = env.parts();
    p.no_documents_dir = true;
    Context nowhere(p);
    EXPECT_EQ(diagnosticsFolder(nowhere), std::nullopt);
    logEvent(nowhere, "e", std::nullopt, "d");
    flushLogs(nowhere);
}

}  // namespace
}  // namespace zv::shared

namespace zv::shared {
namespace {

TEST(ProcessStart, ComesFromTheKernelAndIsRecent) {
    test::Env env;
    auto p = env.parts();
    p.process_start.reset();
    p.clock = &clock::system_clock();
    const auto before = std::chrono::system_clock::now();
    Context ctx(p);
    const auto start = processStartDate(ctx);
    // Earlier than the context (so not "now" as a fallback), and recent.
    EXPECT_LT(start, before);
    EXPECT_GT(start, before - std::chrono::minutes(10));
}

}  // namespace
}  // namespace zv::shared
