// The send stages end to end against the loopback relay.
#include "ZavronaShare/send/letters.h"
#include "platform/notify/notify.h"
#include "share_fixture.h"

namespace {

using namespace zv;
using namespace zv::share;
using namespace zv::share::test;
using providers::ItemProvider;
using namespace std::chrono_literals;

// What the sheet's watcher heard at the end of the send.
struct Ending final : SendObserver {
    std::optional<SendOutcome> outcome;
    void sendFinished(const SendOutcome& o) override { outcome = o; }
};

struct Send {
    ShareFixture f;
    std::unique_ptr<Presented> p;
    std::shared_ptr<Ending> ending = std::make_shared<Ending>();

    void start(std::vector<std::shared_ptr<ItemProvider>> items, std::vector<std::string> chats,
               std::string caption = "") {
        f.set("shareChats", R"([{"name":"peer-a","title":"Anna"},{"name":"peer-b","title":"Bob"},)"
                            R"({"name":"grp:team","title":"Team"}])");
        p = std::make_unique<Presented>(f, std::move(items));
        for (const auto& c : chats) p->select(c);
        if (!caption.empty()) p->sheet->caption->type(caption);
        p->sheet->watcher = ending;
        p->sheet->sendButton->tap();
        p->run(f);
    }
    std::vector<json::Json> letters() {
        auto v = f.item_json(shared::items::kPendingShare);
        return v ? std::vector<json::Json>(v->begin(), v->end()) : std::vector<json::Json>{};
    }
};

TEST(SendTask, TwoChatsThreeItemsLettersWakesAndHandOff) {
    Send s;
    notify::Listener listener(s.f.env.notify_root, kPendingNotice);
    const fs::path a = s.f.file("a.png", png_bytes(30, 20));
    const fs::path b = s.f.file("b.png", png_bytes(20, 30));
    s.start({ItemProvider::for_text("hello"), ItemProvider::for_file(a), ItemProvider::for_file(b)},
            {"peer-a", "peer-b"}, "look");
    EXPECT_TRUE(listener.wait(1000ms));
    EXPECT_EQ(s.f.lines_with("sheet STAGE"),
              (std::vector<std::string>{"sheet STAGE prepare", "sheet STAGE upload",
                                        "sheet STAGE letter", "sheet STAGE done"}));
    EXPECT_EQ(s.f.lines_with("sheet ITEM "),
              (std::vector<std::string>{"sheet ITEM 1/3 types=public.utf8-plain-text",
                                        "sheet ITEM 2/3 types=public.png,public.file-url",
                                        "sheet ITEM 3/3 types=public.png,public.file-url"}));
    const auto group = s.f.lines_with("sheet GROUP n=2 of=3 key=");
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].size(), std::string("sheet GROUP n=2 of=3 key=").size() + 8);
    EXPECT_TRUE(s.f.logged("sheet SAVED items=3 peers=2"));
    EXPECT_TRUE(s.f.logged("sheet DONE lettered=3 failed=0"));
    EXPECT_EQ(s.f.sleeps, std::vector<std::chrono::nanoseconds>{800ms});

    const auto letters = s.letters();
    ASSERT_EQ(letters.size(), 2u);
    std::vector<std::string> mids;
    std::string gk;
    for (const auto& l : letters) {
        EXPECT_EQ(l["owner"], "app");
        EXPECT_EQ(l["caption"], "");
        ASSERT_EQ(l["items"].size(), 3u);
        for (const auto& it : l["items"]) {
            mids.push_back(it["mid"]);
            EXPECT_EQ(it["sent"], true) << it.dump();
            EXPECT_TRUE(it.contains("letter"));
        }
        // The caption went into the first manifest, the album keys into both pictures.
        EXPECT_EQ(l["items"][1]["manifest"]["cap"], "look");
        EXPECT_FALSE(l["items"][2]["manifest"].contains("cap"));
        EXPECT_EQ(l["items"][2]["manifest"]["gi"], 1);
        EXPECT_EQ(l["items"][1]["manifest"]["gn"], 2);
        gk = l["items"][1]["manifest"]["gk"];
        EXPECT_EQ(l["items"][2]["manifest"]["gk"], gk);
        EXPECT_EQ(l["items"][1]["uploaded"], true);
    }
    EXPECT_EQ(letters[0]["peer"], "peer-a");
    EXPECT_EQ(letters[1]["title"], "Bob");
    // Six different mids numbered T … T+5 in letter order.
    const std::int64_t t0 = std::stoll(mids[0].substr(1));
    for (std::size_t i = 0; i < mids.size(); ++i) {
        EXPECT_EQ(std::stoll(mids[i].substr(1)), t0 + std::int64_t(i));
        EXPECT_EQ(mids[i].size(), 1 + std::to_string(t0 + i).size() + 1 + 36);
    }
    EXPECT_EQ(s.f.relay.requests("/wake").size(), 6u);
    // Every chunk reached the relay, and the chats show sent.
    for (const auto& it : letters[0]["items"]) {
        if (!it.contains("manifest")) continue;
        for (const auto& c : it["manifest"]["chunks"]) EXPECT_TRUE(s.f.relay.blob(c["bid"]));
    }
    EXPECT_EQ(s.p->sheet->sends["peer-a"], ShareAvatarCell::Send::sent());
    EXPECT_TRUE(s.f.lines_with("sheet NET ").size() <= 1);
}

TEST(SendTask, FailedChunkLeavesTheItemForTheApp) {
    Send s;
    s.f.relay.set_fault("/blob-put", Fault::with_status(500));
    const fs::path a = s.f.file("a.png", png_bytes(8, 8));
    s.start({ItemProvider::for_file(a)}, {"peer-a"});
    EXPECT_EQ(s.f.sleeps, std::vector<std::chrono::nanoseconds>{1800ms});
    EXPECT_EQ(s.p->sheet->status->text,
              "Some items are still on their way — Zavrona will send them.");
    EXPECT_TRUE(s.f.logged("sheet DONE lettered=1 failed=1"));
    const auto letters = s.letters();
    ASSERT_EQ(letters.size(), 1u);
    const auto& item = letters[0]["items"][0];
    EXPECT_EQ(item["uploaded"], false);
    EXPECT_EQ(item["sent"], false);
    EXPECT_FALSE(item.contains("letter"));
    EXPECT_EQ(s.p->sheet->sends["peer-a"], ShareAvatarCell::Send::sending(0.9));
    EXPECT_TRUE(s.f.relay.requests("/wake").empty());
}

TEST(SendTask, RefusedWakeAndGroupChatsAreNotComplete) {
    Send s;
    s.f.relay.set_fault("/wake", Fault::with_status(503));
    s.start({ItemProvider::for_text("hi")}, {"peer-a", "grp:team"});
    // Unwoken letters do not lengthen the close.
    EXPECT_EQ(s.f.sleeps, std::vector<std::chrono::nanoseconds>{800ms});
    const auto letters = s.letters();
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0]["items"][0]["sent"], false);
    EXPECT_EQ(letters[1]["items"][0]["letter"], "hi");
    EXPECT_EQ(letters[1]["items"][0]["sent"], false);
    EXPECT_EQ(s.p->sheet->sends["peer-a"], ShareAvatarCell::Send::sending(0.9));
    EXPECT_EQ(s.p->sheet->sends["grp:team"], ShareAvatarCell::Send::sending(0.9));
    // Only the one-to-one chat was woken (one attempt per relay pass).
    for (const auto& r : s.f.relay.requests("/wake"))
        EXPECT_EQ(r.body.find("grp:team"), std::string::npos);
}

TEST(SendTask, AnItemNotTakenInIsNotPromisedAndNotCountedAsAFailedUpload) {
    Send s;
    providers::Registration broken{std::string(providers::types::image), {}, std::nullopt, {}};
    broken.faults.fail = providers::LoadError{"gone"};
    s.start({std::make_shared<ItemProvider>(std::vector{broken}),
             std::make_shared<ItemProvider>(std::vector{broken})},
            {"peer-a"});
    EXPECT_EQ(
        s.f.lines_with("sheet DROPPED "),
        (std::vector<std::string>{"sheet DROPPED item=1/2 -- not taken in, nothing sends it",
                                  "sheet DROPPED item=2/2 -- not taken in, nothing sends it"}));
    // failed= counts failed uploads, the ones the main application sends.
    EXPECT_TRUE(s.f.logged("sheet DONE lettered=0 failed=0"));
    EXPECT_EQ(s.f.sleeps, std::vector<std::chrono::nanoseconds>{800ms});
    EXPECT_NE(s.p->sheet->status->text,
              "Some items are still on their way — Zavrona will send them.");
    // Nothing could be taken in: the chat does not show it as sent.
    EXPECT_EQ(s.p->sheet->sends["peer-a"], ShareAvatarCell::Send::sending(0.9));
    ASSERT_TRUE(s.ending->outcome);
    EXPECT_EQ(s.ending->outcome->dropped, 2u);
    EXPECT_EQ(s.ending->outcome->failCount, 0);

    // One of two dropped: the other is sent, and the chat shows it.
    Send half;
    half.start({std::make_shared<ItemProvider>(std::vector{broken}), ItemProvider::for_text("hi")},
               {"peer-a"});
    EXPECT_EQ(half.f.lines_with("sheet DROPPED ").size(), 1u);
    EXPECT_EQ(half.p->sheet->sends["peer-a"], ShareAvatarCell::Send::sent());
    EXPECT_EQ(half.ending->outcome->dropped, 1u);

    // A send with nothing to share at all still ends as sent.
    Send empty;
    empty.start({}, {"peer-a"});
    EXPECT_EQ(empty.p->sheet->sends["peer-a"], ShareAvatarCell::Send::sent());
    EXPECT_EQ(empty.letters()[0]["items"].size(), 0u);
    EXPECT_TRUE(empty.ending->outcome->delivered);
}

TEST(SendTask, DeliveredOnlyWhenEveryItemWentOut) {
    struct Case {
        const char* what;
        const char* path;
        int status;
        std::vector<std::string> chats;
        bool delivered;
    } cases[] = {
        {"every wake accepted", "", 200, {"peer-a", "peer-b"}, true},
        {"a group needs no wake", "", 200, {"grp:team"}, true},
        {"wakes refused", "/wake", 503, {"peer-a"}, false},
        {"chunks refused", "/blob-put", 500, {"peer-a"}, false},
    };
    for (const auto& c : cases) {
        Send s;
        if (*c.path) s.f.relay.set_fault(c.path, Fault::with_status(c.status));
        const fs::path doc = s.f.file("r.pdf", Bytes(100, 3));
        s.start({ItemProvider::for_text("hi"), ItemProvider::for_file(doc)}, c.chats);
        ASSERT_TRUE(s.ending->outcome) << c.what;
        EXPECT_EQ(s.ending->outcome->delivered, c.delivered) << c.what;
        EXPECT_EQ(s.ending->outcome->dropped, 0u) << c.what;
    }
}

TEST(SendTask, AWebPageSendsOnlyItsLinkAndText) {
    struct Case {
        const char* what;
        bool web;
        std::vector<std::string> kinds;
    } cases[] = {
        {"link, text and preview picture", true, {"text", "text"}},
        {"a picture file, picture data and a document", false, {"img", "img", "doc"}},
    };
    for (const auto& c : cases) {
        Send s;
        const fs::path a = s.f.file("a.png", png_bytes(4, 4));
        const fs::path doc = s.f.file("r.pdf", Bytes(100, 3));
        std::vector<std::shared_ptr<ItemProvider>> items;
        // A page's preview comes as picture data, not as a file.
        const Bytes png = png_bytes(6, 6);
        auto preview = std::make_shared<ItemProvider>(std::vector{
            providers::Registration{std::string(providers::types::png),
                                    [png] { return std::optional<providers::Item>(png); },
                                    std::nullopt,
                                    {}}});
        if (c.web)
            items = {ItemProvider::for_web_url("https://example.org/page"),
                     ItemProvider::for_text("A page"), preview};
        else
            items = {ItemProvider::for_file(a), preview, ItemProvider::for_file(doc)};
        s.start(items, {"peer-a"});
        EXPECT_TRUE(s.f.logged("sheet SEND tapped items=3 peers=1")) << c.what;
        const auto letters = s.letters();
        ASSERT_EQ(letters.size(), 1u) << c.what;
        std::vector<std::string> kinds;
        for (const auto& it : letters[0]["items"]) kinds.push_back(it["kind"]);
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
}

// The chats as the letter stage marked them.
struct Marks final : SendObserver {
    std::vector<std::pair<std::string, bool>> done;
    void chatDone(const std::string& name, bool complete) override {
        done.emplace_back(name, complete);
    }
};

TEST(LetterStage, ItemsThatAreNotAllRecordsCountAsNone) {
    ShareFixture f;
    LaidLetters laid;
    laid.letters = {{{"peer", "peer-a"}, {"items", {1, {{"kind", "text"}, {"text", "x"}}}}},
                    {{"peer", "peer-b"}, {"items", "none"}}};
    Marks marks;
    EXPECT_TRUE(deliverLetters(f.env, laid, Delivery{{}, 0, 0, false}, marks));
    for (const auto& l : laid.letters) EXPECT_EQ(l["items"], json::Json::array()) << l.dump();
    // A letter without items is complete.
    EXPECT_EQ(marks.done,
              (std::vector<std::pair<std::string, bool>>{{"peer-a", true}, {"peer-b", true}}));
    EXPECT_TRUE(f.relay.requests("/wake").empty());
}

TEST(HandOff, TheStoreChangingBetweenReads) {
    // The main application takes the letter away before the hand-off: it is
    // not written back, and an unrelated letter it added is kept.
    {
        Send s;
        s.f.env.log_tap = [&](std::string_view l) {
            s.f.lines.emplace_back(l);
            if (l == "sheet STAGE letter")
                s.f.set("pendingShare", R"([{"peer":"other","items":[]}])");
        };
        s.start({ItemProvider::for_text("hi")}, {"peer-a"});
        const auto letters = s.letters();
        ASSERT_EQ(letters.size(), 1u);
        EXPECT_EQ(letters[0]["peer"], "other");
        EXPECT_TRUE(s.f.logged("sheet DONE lettered=1 failed=0"));
    }
    // Unreadable at laying: never replaced; the letters go in once it reads again.
    {
        Send s;
        s.f.set("pendingShare", "{not json");
        s.f.env.log_tap = [&](std::string_view l) {
            s.f.lines.emplace_back(l);
            if (l == "sheet STAGE letter") s.f.set("pendingShare", R"([{"peer":"kept"}])");
        };
        s.start({ItemProvider::for_text("hi")}, {"peer-a"});
        EXPECT_TRUE(
            s.f.logged("sheet SAVED REFUSED pendingShare unreadable -- kept for the hand-off"));
        const auto letters = s.letters();
        ASSERT_EQ(letters.size(), 2u);
        EXPECT_EQ(letters[0]["peer"], "kept");
        EXPECT_EQ(letters[1]["peer"], "peer-a");
        EXPECT_EQ(letters[1]["owner"], "app");
    }
    // Unreadable throughout: left exactly as it is.
    {
        Send s;
        s.f.set("pendingShare", "{not json");
        s.start({ItemProvider::for_text("hi")}, {"peer-a"});
        EXPECT_EQ(shared::sharedText(*s.f.ctx, "pendingShare"), "{not json");
        EXPECT_TRUE(s.f.logged("sheet DONE REFUSED pendingShare unreadable -- left as it is"));
        EXPECT_TRUE(s.f.logged("sheet DONE lettered=1 failed=0"));
    }
    // Letters of other sends and the same peer stay untouched.
    {
        json::Json a = {{"peer", "p"}, {"items", {{{"mid", "1"}}, {{"mid", "2"}}}}};
        EXPECT_TRUE(sameLetter(a, a, {"1", "2"}));
        EXPECT_FALSE(sameLetter(a, a, {"2", "1"}));
        json::Json none = {{"items", {{{"mid", "1"}}}}};
        EXPECT_TRUE(sameLetter(none, {{"peer", 5}}, {"1"}));
    }
}

}  // namespace
