#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ZavronaNSE/box/notice.h"
#include "ZavronaNSE/service/live_box.h"
#include "ZavronaNSE/service/notice_state.h"
#include "ZavronaNSE/service/nse_context.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "shared/items.h"
#include "shared/tests/fixture.h"

namespace zv::nse::test {

using json::Json;

// The box library's openers and jobs, but the openers answer what the test
// queued, the mailbox and the follow-up jobs are recorded, and no relay is
// called.
class FakeBox final : public LiveBox {
  public:
    std::optional<RendezvousLetter> rdv;
    std::optional<PipeLetter> pipe;
    std::optional<ShelfLetter> shelf;
    std::optional<BoxBanner> boxLetter;
    // The box library's own openers, over the store's secrets and shelf.
    bool realOpeners = false;
    // The box library's own walk (over the context's HTTP client).
    bool realWalk = false;
    std::size_t secrets = 3;
    std::map<std::string, std::string> blobs;  // reference -> text
    // Runs inside the road's mailbox walk and each follow-up job.
    std::function<void(const char* job)> onJob;

    std::optional<RendezvousLetter> openRendezvousLetter(std::span<const std::uint8_t> env,
                                                         std::int64_t sentAt) override {
        return realOpeners ? LiveBox::openRendezvousLetter(env, sentAt) : rdv;
    }
    std::optional<PipeLetter> openPipeLetter(std::span<const std::uint8_t> env,
                                             std::int64_t sentAt) override {
        return realOpeners ? LiveBox::openPipeLetter(env, sentAt) : pipe;
    }
    std::optional<ShelfLetter> openShelfLetter(std::span<const std::uint8_t> env,
                                               std::int64_t sentAt) override {
        return realOpeners ? LiveBox::openShelfLetter(env, sentAt) : shelf;
    }
    std::size_t pipeSecretCount() override {
        return realOpeners ? LiveBox::pipeSecretCount() : secrets;
    }
    std::optional<std::string> fetchBlob(std::string_view reference) override {
        auto it = blobs.find(std::string(reference));
        if (it == blobs.end()) return std::nullopt;
        return it->second;
    }
    std::optional<BoxBanner> walkBox(clock::WallTime deadline) override {
        record("box");
        if (realWalk) return LiveBox::walkBox(deadline);
        return std::exchange(boxLetter, std::nullopt);
    }
    void sendOutgoing(clock::WallTime) override { record("outgoing"); }
    void fetchCargo(std::string_view, std::string_view, clock::WallTime, clock::WallTime) override {
        record("cargo");
    }
    void sweepShownMarks() override { record("sweep"); }

    std::vector<std::string> jobs() const {
        std::lock_guard lock(mu_);
        return jobs_;
    }

  private:
    void record(const char* job) {
        {
            std::lock_guard lock(mu_);
            jobs_.emplace_back(job);
        }
        if (onJob) onJob(job);
    }

    mutable std::mutex mu_;
    std::vector<std::string> jobs_;
};

inline constexpr std::string_view kGame = "11111111-1111-4111-8111-111111111111";

// A chess letter text as the messenger writes it.
inline std::string chessText(ZVChessLetter::Kind kind, bool ended = false) {
    ZVChessLetter l;
    l.game = std::string(kGame);
    l.kind = kind;
    l.at = 1'769'847'000'000;
    if (kind == ZVChessLetter::Kind::invite) {
        l.id = l.game;
        l.seconds = 600;
    } else {
        l.id = "22222222-2222-4222-8222-222222222222";
        l.parent = l.game;
        if (kind == ZVChessLetter::Kind::move) l.move = "e2e4";
    }
    if (ended) l.end = ZVChessEnd{};
    const auto record = encodeChessRecord(l).dump();
    return std::string(kChessPrefix) + "chess\n" + std::string(kChessLink) +
           text::base64_encode(text::as_bytes(record));
}

// A notification service over fakes: the shared layer's test context over a
// store in files, a centre and intents in memory, a fake meter, the fake box and a diary kept
// in memory. The quiet face removes itself at once.
struct NseEnv {
    shared::test::Env env;
    std::unique_ptr<shared::Context> sharedCtx;
    std::shared_ptr<notifications::MemoryNotificationCenter> center =
        std::make_shared<notifications::MemoryNotificationCenter>();
    std::shared_ptr<intents::FakeIntentHost> intents = std::make_shared<intents::FakeIntentHost>();
    footprint::FakeMeter meter{{3}};
    host::Outstanding outstanding;
    std::unique_ptr<FakeBox> box;
    std::unique_ptr<NseContext> ctx;
    mutable std::mutex diaryMu;
    std::vector<std::string> lines;

    explicit NseEnv(Timings t = shrunk(), std::shared_ptr<store::ItemStore> store = nullptr,
                    std::shared_ptr<http::Client> http = nullptr) {
        auto parts = env.parts(shared::ExtensionKind::nse);
        if (http) parts.http = std::move(http);
        // The store in files, as two notification processes share it (its
        // lock is a file lock, which the thread sanitizer also follows).
        parts.store = store
                          ? std::move(store)
                          : std::make_shared<store::FileItemStore>(env.tmp.path / "store", "group");
        sharedCtx = std::make_unique<shared::Context>(parts);
        box = std::make_unique<FakeBox>();
        NseParts p;
        p.shared = sharedCtx.get();
        p.center = center;
        p.intents = intents;
        p.meter = &meter;
        p.box = box.get();
        p.outstanding = &outstanding;
        p.diarySink = [this](std::string_view line) {
            std::lock_guard lock(diaryMu);
            lines.emplace_back(line);
        };
        p.timings = t;
        ctx = std::make_unique<NseContext>(std::move(p));
        box->attach(*ctx);
    }
    ~NseEnv() {
        outstanding.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }

    static Timings shrunk() {
        Timings t;
        t.quietRemoval = Millis(0);
        return t;
    }

    void set(std::string_view item, std::string_view value) {
        shared::setSharedItem(*sharedCtx, item, value);
    }
    std::string alias(std::string_view conv) { return nseResolveAlias(*sharedCtx, conv); }
    std::string item(std::string_view name) {
        return shared::sharedText(*sharedCtx, name).value_or("<none>");
    }
    // Diary lines without their "t=HH:mm:ss " head.
    std::vector<std::string> events() const {
        std::lock_guard lock(diaryMu);
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.size() > 11 ? l.substr(11) : l);
        return out;
    }
    bool logged(std::string_view event) const {
        for (const auto& e : events())
            if (e == event) return true;
        return false;
    }
    bool loggedPrefix(std::string_view prefix) const {
        for (const auto& e : events())
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

}  // namespace zv::nse::test
