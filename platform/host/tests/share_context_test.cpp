#include "platform/host/share_context.h"

#include <gtest/gtest.h>

namespace zv::host {
namespace {

// The sheet's tests tell a second completion by this log line, so the
// context must write it.
TEST(ShareExtensionContext, CompletesOnceAndLogsEveryLaterCall) {
    ShareExtensionContext c({ExtensionItem{}, ForeignItem{"x"}}, SendMessageIntent{"n:a"});
    std::vector<std::string> lines;
    int completions = 0;
    c.set_log([&](const std::string& l) { lines.push_back(l); });
    c.on_complete([&] { ++completions; });
    EXPECT_FALSE(c.completed());
    EXPECT_TRUE(c.completeRequest());
    EXPECT_FALSE(c.completeRequest());
    EXPECT_FALSE(c.completeRequest());
    EXPECT_TRUE(c.completed());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "completeRequest called again (1); the request was already complete",
                         "completeRequest called again (2); the request was already complete"}));
    EXPECT_EQ(c.inputItems().size(), 2u);
    EXPECT_EQ(c.intent()->conversationIdentifier, "n:a");
}

TEST(HostNotices, ReachEveryObserverOfTheirNameOnly) {
    HostNotices n;
    std::vector<std::string> seen;
    n.observe(kWillResignActive, [&] { seen.push_back("a"); });
    n.observe(kWillResignActive, [&] { seen.push_back("b"); });
    n.observe(kDidEnterBackground, [&] { seen.push_back("bg"); });
    n.post(kWillResignActive);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    n.post("other");
    n.post(kDidEnterBackground);
    EXPECT_EQ(seen.back(), "bg");
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace zv::host
