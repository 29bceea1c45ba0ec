// The sheet through scripted sessions, read back as text trees.
#include "share_fixture.h"

namespace {

using namespace zv;
using namespace zv::share;
using namespace zv::share::test;

TEST(Sheet, EmptyChatListShowsMyWallAndTheEmptyText) {
    ShareFixture f;
    f.set("shareChats", R"([{"name":"a","title":"A"},{"name":"b","title":7}])");
    Presented p(f, {});
    EXPECT_TRUE(p.layout().empty());
    ASSERT_EQ(p.sheet->all.size(), 1u);
    EXPECT_EQ(p.sheet->all[0].name, kWallTarget);
    EXPECT_EQ(p.sheet->all[0].initial, "M");
    EXPECT_EQ(p.sheet->all[0].colorHex, chatPalette[std::size_t(paletteIndex(kWallTarget))]);
    EXPECT_EQ(p.line("empty").find("hidden"), std::string::npos) << p.line("empty");
    // The pen badge marks the wall target.
    EXPECT_EQ(p.line("pen").find("hidden"), std::string::npos) << p.window->dump();
    EXPECT_TRUE(f.logged("sheet ORDER n=0 order="));
    EXPECT_TRUE(f.logged("sheet intent none"));
}

TEST(Sheet, ViewLayoutFollowsTheConstraints) {
    ShareFixture f;
    f.set("shareChats", R"([{"name":"peer-a","title":"Anna"}])");
    Presented p(f, {});
    ASSERT_TRUE(p.layout().empty());
    // Safe area below the 56-point bar; 430 wide; sheet 40 below the top.
    EXPECT_EQ(p.line("searchWrap").rfind("View searchWrap [16,64 398x44]", 0), 0u)
        << p.line("searchWrap");
    EXPECT_EQ(p.line("grid").rfind("Collection grid [0,116 430x776]", 0), 0u) << p.line("grid");
    // The caption bar sits on the keyboard guide, 44 high, the button at its end.
    EXPECT_EQ(p.line("captionBar").rfind("View captionBar [12,838 406x44] hidden", 0), 0u)
        << p.line("captionBar");
    EXPECT_EQ(p.line("send").rfind("Button send [362,0 44x44]", 0), 0u) << p.line("send");
    // One avatar cell: 60-point avatar centred, ring 70 around it.
    EXPECT_EQ(p.line("avatar").rfind("Image avatar [20.5,6 60x60]", 0), 0u) << p.window->dump();
    EXPECT_EQ(p.line("ring").rfind("Ring ring [15.5,1 70x70]", 0), 0u) << p.line("ring");
}

TEST(Sheet, SelectSearchAndCaptionGrowth) {
    ShareFixture f;
    f.set("shareChats", R"([{"name":"peer-a","title":"Anna"},{"name":"xannx","title":"Bob"},)"
                        R"({"name":"peer-b","title":"Carl","thumb":"not base64!"}])");
    Presented p(f, {});
    EXPECT_EQ(p.sheet->shown.size(), 4u);
    EXPECT_EQ(p.line("empty").find("hidden") != std::string::npos, true);
    p.select("peer-a");
    EXPECT_EQ(p.sheet->selected, std::vector<std::string>{"peer-a"});
    EXPECT_EQ(p.line("captionBar").find("hidden"), std::string::npos);
    EXPECT_NE(p.line("grid").find("inset.bottom=72"), std::string::npos) << p.line("grid");
    // The selected chat shows the full ring and the check.
    const std::string dump = p.window->dump();
    const auto cell = dump.find("Cell cell:peer-a");
    ASSERT_NE(cell, std::string::npos);
    const std::string tree = dump.substr(cell, dump.find("Cell cell:", cell + 1) - cell);
    EXPECT_NE(tree.find("Ring ring [15.5,1 70x70] layer(hidden end=1) layer(end=1)"),
              std::string::npos)
        << tree;
    EXPECT_EQ(tree.find("View check [62.19,47.69 24x24] hidden"), std::string::npos) << tree;

    p.sheet->search->type("  ANN ");
    p.layout();
    ASSERT_EQ(p.sheet->shown.size(), 2u);
    EXPECT_EQ(p.sheet->shown[0].title, "Anna");
    EXPECT_EQ(p.sheet->shown[1].name, "xannx");
    p.sheet->search->type("");
    p.layout();
    EXPECT_EQ(p.sheet->shown.size(), 4u);
    EXPECT_EQ(p.sheet->selected, std::vector<std::string>{"peer-a"});
    // A picture that does not decode shows the initial.
    EXPECT_FALSE(p.sheet->chats[2].thumb);

    EXPECT_EQ(p.line("caption").rfind("TextView caption [0,0 354x44]", 0), 0u) << p.line("caption");
    p.sheet->caption->type("x");
    p.layout();
    EXPECT_NE(p.line("placeholder").find("hidden"), std::string::npos);
    p.sheet->caption->type(std::string(400, 'w'));
    p.layout();
    EXPECT_EQ(p.line("caption").rfind("TextView caption [0,0 354x120]", 0), 0u)
        << p.line("caption");
    EXPECT_NE(p.line("caption").find("scrolls"), std::string::npos);
    p.sheet->caption->type("");
    p.layout();
    EXPECT_EQ(p.line("caption").rfind("TextView caption [0,0 354x44]", 0), 0u) << p.line("caption");
    EXPECT_EQ(p.line("placeholder").find("hidden"), std::string::npos);

    p.select("peer-a");
    EXPECT_TRUE(p.sheet->selected.empty());
    EXPECT_NE(p.line("captionBar").find("hidden"), std::string::npos);
    EXPECT_NE(p.line("grid").find("inset.bottom=0"), std::string::npos);
}

TEST(Sheet, ProgressTextChangesPerWholePercentAndCarriesTheBatch) {
    ShareFixture f;
    Presented p(f, {});
    auto& s = *p.sheet;
    s.batchIndex = 2;
    s.batchTotal = 3;
    s.showProgress("Preparing", "1.0 / 2.0 MB", 0.505);
    EXPECT_EQ(s.status->text, "2/3  Preparing  50%   1.0 / 2.0 MB");
    s.showProgress("Preparing", "changed", 0.509);
    EXPECT_EQ(s.status->text, "2/3  Preparing  50%   1.0 / 2.0 MB");
    EXPECT_DOUBLE_EQ(s.progress->progress, 0.509);
    s.batchTotal = 1;
    s.batchIndex = 1;
    s.showProgress("Preparing", "", 0.25);  // a new batch index resets the bar first
    EXPECT_EQ(s.status->text, "Preparing  25%");
    s.showProgress("Sending", "", 7);
    EXPECT_EQ(s.status->text, "Sending  100%");

    s.sends = {{"a", ShareAvatarCell::Send::waiting()}, {"b", ShareAvatarCell::Send::sent()}};
    s.setOverallProgress(1.5);
    EXPECT_EQ(s.sends["a"], ShareAvatarCell::Send::sending(0.9));
    EXPECT_EQ(s.sends["b"], ShareAvatarCell::Send::sent());
    s.setOverallProgress(-1);
    EXPECT_EQ(s.sends["a"], ShareAvatarCell::Send::sending(0));
}

TEST(Sheet, RingStatesOfACell) {
    ShareFixture f;
    zv::clock::FakeClock clock;
    ui::environment().clock = &clock;
    ShareAvatarCell cell(f.env);
    ShareChat chat{"peer-a", "Anna", "A", "#30B0C7", std::nullopt};
    cell.configureCell(chat, false, ShareAvatarCell::Send::sending(1.4));
    EXPECT_EQ(cell.ring->fill->stroke_end, 1);
    EXPECT_EQ(cell.stateLabel->text, "Sending…");
    cell.applySendState(false, ShareAvatarCell::Send::sending(0.5), true);
    cell.applySendState(false, ShareAvatarCell::Send::waiting(), true);
    EXPECT_EQ(cell.ring->fill->presentation_stroke_end(), 0);  // at once, no animation
    cell.applySendState(false, ShareAvatarCell::Send::sent(), true);
    EXPECT_EQ(cell.ring->fill->presentation_stroke_end(), 0);  // animating from empty
    clock.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(cell.ring->fill->presentation_stroke_end(), 1);
    EXPECT_EQ(cell.stateLabel->text, "Sent");
    EXPECT_EQ(cell.stateLabel->color, ui::colors::system_blue);
    cell.configureCell(chat, false, ShareAvatarCell::Send::sending(-0.2));
    EXPECT_EQ(cell.ring->fill->stroke_end, 0);
    cell.configureCell(chat, false, std::nullopt);
    EXPECT_TRUE(cell.ring->hidden);
    EXPECT_TRUE(cell.check->hidden);
    EXPECT_EQ(chatFromDictionary({}).initial, "?");
    EXPECT_EQ(chatFromDictionary({{"name", "n"}}).title, "n");
    ui::environment().clock = nullptr;
}

TEST(Sheet, IntentIsLoggedByDigestAndAppearingTwicePresentsOnce) {
    ShareFixture f;
    f.set("shareChats", R"([{"name":"peer-conversation-long","title":"Anna"}])");
    f.set("noticeAliases", R"({"n:alias1":"peer-conversation-long"})");
    Presented p(f, {}, host::SendMessageIntent{"n:alias1"});
    EXPECT_TRUE(f.logged("sheet intent chat=" + nameDigest16("peer-conversation-long") +
                         " known=1 -- the finger picks"));
    auto first = p.vc->presented();
    p.vc->appear(false);
    EXPECT_EQ(p.vc->presented(), first);
    Presented q(f, {}, host::SendMessageIntent{"peer-x"});
    EXPECT_TRUE(
        f.logged("sheet intent chat=" + nameDigest16("peer-x") + " known=0 -- the finger picks"));
    // Two input items with two and one providers give three attachments;
    // an input item of another kind gives none.
    auto t = providers::ItemProvider::for_text("x");
    std::vector<host::InputItem> two{host::ExtensionItem{{t, t}}, host::ExtensionItem{{t}}};
    host::ShareExtensionContext c2(two);
    auto vc2 = std::make_shared<ShareViewController>(f.env, &c2);
    ui::Window w2({430, 932}, vc2);
    w2.show();
    EXPECT_EQ(vc2->sheet()->attachments.size(), 3u);
    std::vector<host::InputItem> mixed{host::ExtensionItem{{t}}, host::ForeignItem{"x"}};
    host::ShareExtensionContext c3(mixed);
    auto vc3 = std::make_shared<ShareViewController>(f.env, &c3);
    ui::Window w3({430, 932}, vc3);
    w3.show();
    EXPECT_TRUE(vc3->sheet()->attachments.empty());
}

TEST(Sheet, CancelDuringASendCompletesTheRequestOnce) {
    ShareFixture f;
    f.set("shareChats", R"([{"name":"peer-a","title":"Anna"}])");
    Presented p(f, {providers::ItemProvider::for_text("hello")});
    std::vector<std::string> host_lines;
    p.context->set_log([&](const std::string& l) { host_lines.push_back(l); });
    p.select("peer-a");
    bool cancelled = false;
    f.env.log_tap = [&](std::string_view l) {
        f.lines.emplace_back(l);
        if (l == "sheet STAGE upload" && !cancelled) {
            cancelled = true;
            p.sheet->cancelTap();
        }
    };
    p.sheet->sendButton->tap();
    f.loop.run_until([&] { return p.sheet->stage == Stage::done && !f.sleeps.empty(); });
    EXPECT_TRUE(p.context->completed());
    EXPECT_TRUE(f.logged("sheet CANCEL by hand stage=upload"));
    // The send went on and its own close did not complete the request again.
    EXPECT_TRUE(host_lines.empty()) << host_lines[0];
    EXPECT_EQ(f.sleeps, std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(800)});
    EXPECT_EQ(p.vc->presented(), nullptr);
}

TEST(Sheet, SwipeAwayDuringUploadLogsTheStageAndCloses) {
    ShareFixture f;
    f.set("shareChats", R"([{"name":"peer-a","title":"Anna"}])");
    Presented p(f, {providers::ItemProvider::for_text("hello")});
    p.select("peer-a");
    f.env.log_tap = [&](std::string_view l) {
        f.lines.emplace_back(l);
        if (l == "sheet STAGE upload") p.vc->swipe_presented_away();
    };
    p.sheet->sendButton->tap();
    p.run(f);
    EXPECT_TRUE(f.logged("sheet DISMISSED by hand stage=upload"));
    f.loop.run_until([&] { return p.sheet->stage == Stage::done && !f.sleeps.empty(); });
}

TEST(Sheet, SendWithNothingSelectedDoesNothing) {
    ShareFixture f;
    Presented p(f, {});
    const auto before = f.lines.size();
    p.sheet->startSend();
    EXPECT_EQ(f.lines.size(), before);
    EXPECT_EQ(p.sheet->stage, Stage::idle);
}

}  // namespace
