// ZavronaShare: the share extension as a Linux program. It stands in for the
// extension host: the shared things come from the command line, the person's
// choices from options, and the request ends when the extension completes it.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ZavronaShare/app/share_env.h"
#include "ZavronaShare/media/temporaries.h"
#include "ZavronaShare/send/media_binding.h"
#include "ZavronaShare/send/pipeline.h"
#include "ZavronaShare/send/wall.h"
#include "ZavronaShare/ui/share_view_controller.h"
#include "platform/ui/render.h"
#include "shared/diagnostics.h"
#include "shared/identity.h"
#include "shared/relay/relay_context_shared.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;

constexpr const char* kUsage = R"(usage: ZavronaShare [options] [FILE...]

Shares files, texts and links to Zavrona chats, as the share extension does:
it shows the chat sheet, plays the person's choices, seals and uploads the
media to the relays, wakes the recipients and hands the letters over to the
main application in the shared item store.

What is shared (in order):
  FILE                 a file (pictures, videos, documents by extension)
  --text TEXT          a plain text
  --url URL            a web link
  --conversation ID    the conversation of a send-message intent (only logged)

What the person does:
  --search TEXT        types into the search field
  --select NAME        selects the chat of that id (repeatable, in order)
  --caption TEXT       types the caption
  --send               taps Send (needs a selected chat)
  --wall               picks "My wall" instead
  --cancel             taps the close button
  --swipe              swipes the sheet away
  (without one of the last four the sheet is shown and closed with --cancel)

Output:
  --snapshots DIR      writes a PNG of the sheet at each stage into DIR
  --size WxH           the window in points (default 430x932)
  --quiet              no progress lines on the terminal
  --timings            prints the phase times when the request completes
  --help               this text

Settings come from the environment (see the README): ZAVRONA_KEYCHAIN_DIR,
ZAVRONA_APP_GROUP_DIR, ZAVRONA_DOCUMENTS_DIR, ZAVRONA_HTTP_LOOPBACK,
ZAVRONA_HTTP_CA_FILE, ZAVRONA_DEFAULTS_AppLanguage.

Exit status:
  0  the request completed; every chosen item was uploaded, lettered and
     woken in every chat that is not a group
  1  the request completed; some items are left to the main application in
     pendingShare (an upload, a letter or a wake did not go through)
  6  the request completed, but some chosen items could not be taken in at
     all: nothing will send them (takes the place of 1)
  2  bad usage
  3  the request completed without a send (cancelled, swiped, My wall)
  4  the sheet could not be laid out
  5  ended by SIGTERM or SIGINT before the request completed
)";

struct Options {
    std::vector<std::shared_ptr<providers::ItemProvider>> items;
    std::optional<std::string> conversation, search, caption;
    std::vector<std::string> select;
    std::string action = "cancel";
    std::optional<fs::path> snapshots;
    ui::Size size{430, 932};
    bool quiet = false;
    bool timings = false;
};

int parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        std::optional<std::string> v;
        if (a == "--text" && (v = value())) {
            o.items.push_back(providers::ItemProvider::for_text(*v));
        } else if (a == "--url" && (v = value())) {
            o.items.push_back(providers::ItemProvider::for_web_url(*v));
        } else if (a == "--conversation" && (v = value())) {
            o.conversation = v;
        } else if (a == "--search" && (v = value())) {
            o.search = v;
        } else if (a == "--select" && (v = value())) {
            o.select.push_back(*v);
        } else if (a == "--caption" && (v = value())) {
            o.caption = v;
        } else if (a == "--snapshots" && (v = value())) {
            o.snapshots = fs::path(*v);
        } else if (a == "--size" && (v = value())) {
            double w = 0, h = 0;
            if (std::sscanf(v->c_str(), "%lfx%lf", &w, &h) != 2 || w < 100 || h < 100 || w > 4000 ||
                h > 4000)
                return 2;
            o.size = {w, h};
        } else if (a == "--send" || a == "--wall" || a == "--cancel" || a == "--swipe") {
            o.action = a.substr(2);
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--timings") {
            o.timings = true;
        } else if (!a.empty() && a[0] != '-') {
            std::error_code ec;
            if (!fs::is_regular_file(a, ec)) {
                std::fprintf(stderr, "ZavronaShare: %s is not a readable file\n", a.c_str());
                return 2;
            }
            o.items.push_back(providers::ItemProvider::for_file(a));
        } else {
            std::fprintf(stderr, "ZavronaShare: unknown or incomplete option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.action == "send" && o.select.empty()) {
        std::fprintf(stderr, "ZavronaShare: --send needs at least one --select\n");
        return 2;
    }
    return 0;
}

// The program's view of a send: a snapshot at every stage, the phase times,
// and what the exit status says.
class SendWatch final : public share::SendObserver {
  public:
    using Clock = std::chrono::steady_clock;
    std::function<void(share::Stage)> onStage;
    std::map<share::Stage, Clock::time_point> stages;
    std::optional<Clock::time_point> laid;
    std::optional<share::SendOutcome> outcome;

    void stageChanged(share::Stage s) override {
        stages.emplace(s, Clock::now());
        if (onStage) onStage(s);
    }
    void lettersLaid() override { laid = Clock::now(); }
    void sendFinished(const share::SendOutcome& o) override { outcome = o; }

    // Milliseconds between two marks; -1 when either is missing.
    static double between(const std::optional<Clock::time_point>& a,
                          const std::optional<Clock::time_point>& b) {
        if (!a || !b) return -1;
        return std::chrono::duration<double, std::milli>(*b - *a).count();
    }
    std::optional<Clock::time_point> at(share::Stage s) const {
        auto it = stages.find(s);
        if (it == stages.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int rc = parse(argc, argv, o)) {
        if (rc == 2) std::fputs("try ZavronaShare --help\n", stderr);
        return rc;
    }
    // Signals are taken by one thread of ours, so they are blocked before any
    // other thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    setenv("ZAVRONA_EXTENSION", "share", 0);

    shared::Context& ctx = shared::Context::process();
    // Leaked on purpose: detached work may touch them while the process ends.
    static auto* const loop = new dispatch::MainLoop();
    static auto* const measurer = new ui::PangoTextMeasurer();
    ui::environment().measurer = measurer;
    static auto* const env = new share::ShareEnv();
    env->ctx = &ctx;
    env->relay = relay::relayContext(ctx);
    env->main = loop;
    env->media = share::bindMediaPipeline(share::MediaEnv::process());
    auto container = ctx.containers().container(shared::appGroupId(ctx));
    if (container)
        env->notices =
            new notifications::FileNotificationCenter(notifications::center_file(*container));
    env->host_notices = new host::HostNotices();
    if (auto notify = shared::appGroupFolder(ctx, "notify")) env->notify_root = *notify;
    env->temp_dir = fs::temp_directory_path();
    env->sleep = share::mainLoopSleep(*loop);
    // Phase times for --timings, through the sheet's watcher: intake runs
    // from the tap to the laying of the letters (sealing inside it), the
    // upload from its stage to the next.
    using Clock = std::chrono::steady_clock;
    static auto* const sealing = new std::atomic<std::int64_t>(0);
    auto seal = env->media.sealMedia;
    env->media.sealMedia = [seal](const share::MediaSource& s, share::Progress p) {
        const auto t0 = Clock::now();
        auto r = seal(s, std::move(p));
        *sealing +=
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        return r;
    };
    const auto started = Clock::now();

    std::vector<host::InputItem> input;
    input.push_back(host::ExtensionItem{o.items});
    std::optional<host::SendMessageIntent> intent;
    if (o.conversation) intent = host::SendMessageIntent{o.conversation};
    static auto* const context = new host::ShareExtensionContext(std::move(input), intent);
    context->set_log(
        [](const std::string& line) { std::fprintf(stderr, "host: %s\n", line.c_str()); });

    auto vc = std::make_shared<share::ShareViewController>(*env, context);
    ui::Window window(o.size, vc);
    int exit_code = 3;
    bool completed = false, layout_failed = false;
    context->on_complete([&] {
        completed = true;
        loop->post([] { loop->stop(); });
    });

    std::shared_ptr<share::SharePickerController> held;
    const auto watch = std::make_shared<SendWatch>();
    int shots = 0;
    std::string last_line;
    const auto snapshot = [&](const std::string& what) {
        if (!o.snapshots) return;
        std::error_code ec;
        fs::create_directories(*o.snapshots, ec);
        char name[64];
        std::snprintf(name, sizeof name, "%02d-%s.png", ++shots, what.c_str());
        window.layout();
        if (!ui::render_png(window, *o.snapshots / name, 2))
            std::fprintf(stderr, "ZavronaShare: could not write %s\n", name);
    };
    std::function<void()> tick = [&] {
        auto sheet = vc->sheet();
        if (sheet) {
            window.layout();
            const std::string line =
                "[" + std::string(share::stageName(sheet->stage)) + "] " + sheet->status->text;
            if (!o.quiet && line != last_line && sheet->stage != share::Stage::idle) {
                std::fprintf(stderr, "%s\n", line.c_str());
                last_line = line;
            }
        }
        loop->post_after(std::chrono::milliseconds(100), tick);
    };

    loop->post([&] {
        window.show();
        auto issues = window.layout();
        if (!issues.empty()) {
            for (const auto& i : issues) std::fprintf(stderr, "layout: %s\n", i.c_str());
            layout_failed = true;
            loop->stop();
            return;
        }
        auto sheet = vc->sheet();
        held = sheet;
        watch->onStage = [&](share::Stage stage) {
            snapshot(std::string(share::stageName(stage)));
        };
        sheet->watcher = watch;
        snapshot("sheet");
        if (o.search) sheet->search->type(*o.search);
        for (const auto& name : o.select) {
            for (std::size_t i = 0; i < sheet->shown.size(); ++i)
                if (sheet->shown[i].name == name) {
                    sheet->collection->select({0, int(i)});
                    break;
                }
        }
        window.layout();
        if (o.caption) {
            sheet->caption->type(*o.caption);
            window.layout();
        }
        snapshot("chosen");
        tick();
        if (o.action == "send") {
            if (sheet->selected.empty()) {
                std::fprintf(stderr, "ZavronaShare: none of the chats to select is in the sheet\n");
                sheet->cancelTap();
            } else {
                sheet->sendButton->tap();
            }
        } else if (o.action == "wall") {
            sheet->collection->select({0, 0});
        } else if (o.action == "swipe") {
            vc->swipe_presented_away();
        } else {
            sheet->cancelTap();
        }
    });

    std::thread([set, &ctx] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        loop->post([] {
            env->host_notices->post(host::kWillResignActive);
            env->host_notices->post(host::kDidEnterBackground);
        });
        // The host gives the extension a moment, then ends it wherever it is:
        // letters not handed over stay laid for the main application.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The plaintext copies and partial outputs go first, as every
        // failure of a pass removes its output.
        share::Temporaries::process().removeAllForExit();
        shared::flushLogs(ctx);
        std::_Exit(5);
    }).detach();

    loop->run();
    shared::flushLogs(ctx);
    if (layout_failed) return 4;
    if (!completed) return 5;
    if (const auto& done = watch->outcome)
        exit_code = done->dropped > 0 ? 6 : done->delivered ? 0 : 1;
    if (o.timings) {
        using share::Stage;
        std::printf(
            "timing total_ms=%.1f intake_ms=%.1f sealing_ms=%.1f upload_ms=%.1f letter_ms=%.1f\n",
            std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
            SendWatch::between(watch->at(Stage::prepare), watch->laid),
            double(sealing->load()) / 1000.0,
            SendWatch::between(watch->at(Stage::upload), watch->at(Stage::letter)),
            SendWatch::between(watch->at(Stage::letter), watch->at(Stage::done)));
    }
    return exit_code;
}
