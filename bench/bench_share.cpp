// The share extension as a person uses it: a generated 20 MB video and three
// photos shared to two chats through the ZavronaShare program against the
// loopback fake relay (wall time split into intake, sealing and upload; peak
// private memory), with the same chunks posted by bare libcurl in the same
// run for the upload ratio; then the sheet's layout and render of 200 chats
// against bare cairo drawing the same cells.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "ZavronaShare/ui/share_view_controller.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "platform/ui/render.h"
#include "shared/blob_shelf.h"
#include "shared/context.h"
#include "shared/identity.h"
#include "shared/items.h"
#include "shared/relay/blob_upload.h"
#include "shared/relay/relay_context_shared.h"
#include "tests/support/fake_relay.h"
#include "tests/support/media_gen.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zv;

// RssAnon + VmSwap of a process, in KiB; 0 once it is gone.
long private_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    long total = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("RssAnon:", 0) == 0 || line.rfind("VmSwap:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

// The chunks as bare libcurl posts them: the same JSON bodies, three at a
// time over one multi handle; the milliseconds it took.
double raw_upload_ms(const std::string& url, const std::vector<std::string>& bodies) {
    CURLM* multi = curl_multi_init();
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    std::size_t next = 0, running_handles = 0;
    const auto add = [&] {
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, bodies[next].data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(bodies[next].size()));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_multi_add_handle(multi, c);
        ++next;
        ++running_handles;
    };
    const auto t0 = Clock::now();
    while (next < bodies.size() && running_handles < 3) add();
    while (running_handles > 0) {
        int still = 0;
        curl_multi_perform(multi, &still);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            curl_multi_remove_handle(multi, m->easy_handle);
            curl_easy_cleanup(m->easy_handle);
            --running_handles;
            if (next < bodies.size()) add();
        }
        if (running_handles) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    curl_slist_free_all(headers);
    curl_multi_cleanup(multi);
    return ms;
}

void share_through_the_program() {
    zv::test::TempDir tmp("zv-bench-share");
    zv::test::FakeRelay relay;
    settings::MapSettings s;
    s.set("ZAVRONA_KEYCHAIN_DIR", (tmp.path / "kc").string());
    s.set("ZAVRONA_APP_GROUP_DIR", (tmp.path / "groups").string());
    s.set("ZAVRONA_DOCUMENTS_DIR", (tmp.path / "docs").string());
    shared::ContextParts parts;
    parts.settings = &s;
    parts.kind = shared::ExtensionKind::share;
    http::CurlOptions loopback;
    loopback.allow_loopback_http = true;
    parts.http = http::make_curl_client(loopback);
    shared::Context ctx(parts);
    shared::setSharedItem(ctx, shared::items::kShareChats,
                          R"([{"name":"peer-a","title":"Anna"},{"name":"peer-b","title":"Bob"}])");
    shared::setSharedItem(ctx, shared::items::kWakeBases, "[\"" + relay.base() + "\"]");
    shared::setSharedItem(ctx, shared::items::kWakeMyAddr, "me");
    shared::setSharedItem(ctx, shared::items::kNsePipeSecrets,
                          R"({"peer-a":"c2VjcmV0LWE=","peer-b":"c2VjcmV0LWI="})");

    const fs::path video = tmp.path / "video.mp4";
    zv::test::ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.fps = 30;
    spec.seconds = 20;
    spec.pattern = zv::test::Pattern::texture;
    spec.audio = true;
    spec.bit_rate = 8'000'000;
    if (!zv::test::make_clip(video, spec)) std::abort();
    std::vector<std::string> args = {ZV_SHARE_PROGRAM, video.string()};
    for (int i = 0; i < 3; ++i) {
        const fs::path photo = tmp.path / ("photo" + std::to_string(i) + ".jpg");
        const auto jpeg = zv::test::make_noise_jpeg(3000, 2000);
        std::ofstream(photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        args.push_back(photo.string());
    }
    for (auto a : {"--select", "peer-a", "--select", "peer-b", "--send", "--quiet", "--timings"})
        args.emplace_back(a);
    std::printf("shared: video %.1f MB and three photos of %.1f MB each, to two chats\n",
                double(fs::file_size(video)) / 1048576.0,
                double(fs::file_size(tmp.path / "photo0.jpg")) / 1048576.0);

    std::vector<std::string> env = {"ZAVRONA_KEYCHAIN_DIR=" + (tmp.path / "kc").string(),
                                    "ZAVRONA_APP_GROUP_DIR=" + (tmp.path / "groups").string(),
                                    "ZAVRONA_DOCUMENTS_DIR=" + (tmp.path / "docs").string(),
                                    "ZAVRONA_HTTP_LOOPBACK=1", "TMPDIR=" + tmp.path.string()};
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out_file = (tmp.path / "out.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, ZV_SHARE_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0)
        std::abort();
    long peak = 0;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        peak = std::max(peak, private_kib(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::ifstream in(out_file);
    std::string timing;
    std::getline(in, timing);
    std::printf("exit %d; process wall %.0f ms; %s\n", WEXITSTATUS(status), wall, timing.c_str());
    std::printf("peak private memory (RssAnon+VmSwap): %.1f MiB\n", double(peak) / 1024.0);

    // The same chunks through bare libcurl.
    double upload_ms = -1;
    if (auto at = timing.find("upload_ms="); at != std::string::npos)
        upload_ms = std::stod(timing.substr(at + 10));
    std::vector<std::string> bodies;
    std::vector<std::vector<std::string>> per_item;
    std::uint64_t bytes = 0;
    const auto letters = json::parse(*shared::sharedItem(ctx, shared::items::kPendingShare));
    const fs::path shelf = *shared::appGroupBlobsFolder(ctx);
    for (const auto& it : (*letters)[0]["items"]) {
        if (!it.contains("manifest")) continue;
        per_item.emplace_back();
        for (const auto& c : it["manifest"]["chunks"]) {
            const std::string bid = c["bid"];
            std::ifstream f(shelf / bid, std::ios::binary);
            std::string sealed((std::istreambuf_iterator<char>(f)), {});
            bytes += sealed.size();
            bodies.push_back(
                json::dump({{"bid", bid}, {"data", text::base64_encode(text::as_bytes(sealed))}})
                    .value());
            per_item.back().push_back(bodies.back());
        }
    }
    zv::test::FakeRelay raw_relay;
    const double raw_ms = raw_upload_ms(raw_relay.base("/blob-put"), bodies);
    // The schedule the send keeps: item after item, three chunks at most.
    double raw_items_ms = 0;
    for (const auto& item : per_item)
        raw_items_ms += raw_upload_ms(raw_relay.base("/blob-put"), item);
    std::printf(
        "upload of %zu chunks (%.1f MB sealed): ours %.0f ms (%.1f MB/s), bare libcurl %.0f ms "
        "(%.1f MB/s); ratio ours/raw throughput %.2f (goal >= 0.8)\n",
        bodies.size(), double(bytes) / 1048576.0, upload_ms,
        double(bytes) / 1048576.0 / (upload_ms / 1000.0), raw_ms,
        double(bytes) / 1048576.0 / (raw_ms / 1000.0), raw_ms / upload_ms);
    std::printf("bare libcurl item after item as the send does: %.0f ms; ratio ours/raw %.2f\n",
                raw_items_ms, raw_items_ms / upload_ms);

    // The same comparison repeated in this process, alternating, since one
    // run on a shared machine is noisy: the relay client's uploadChunks item
    // after item (what the program runs) against bare libcurl on the same
    // schedule and unconstrained. Medians of seven.
    relay::RelayDoors doors;
    doors.replace({raw_relay.base()});
    relay::RelayContext rc = relay::relayContext(ctx);
    rc.doors = &doors;
    rc.diary = [](std::string_view l) {
        if (l.find("upload chunks=") == std::string_view::npos)
            std::printf("relay: %.*s\n", int(l.size()), l.data());
    };
    // The chunks of each item as the sealing hands them to the upload.
    std::vector<std::vector<relay::UploadChunk>> manifests;
    for (const auto& it : (*letters)[0]["items"]) {
        if (!it.contains("manifest")) continue;
        manifests.emplace_back();
        for (const auto& c : it["manifest"]["chunks"]) {
            const std::string bid = c["bid"];
            manifests.back().push_back({bid, fs::file_size(shelf / bid)});
        }
    }
    std::vector<double> ours, raw_items, raw_all;
    for (int rep = 0; rep < 7; ++rep) {
        const auto a = Clock::now();
        for (std::size_t k = 0; k < manifests.size(); ++k)
            if (!relay::uploadChunks(rc, manifests[k], nullptr, k, manifests.size()))
                std::printf("an upload of ours failed\n");
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        double t = 0;
        for (const auto& item : per_item) t += raw_upload_ms(raw_relay.base("/blob-put"), item);
        raw_items.push_back(t);
        raw_all.push_back(raw_upload_ms(raw_relay.base("/blob-put"), bodies));
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "repeated (median of 7): ours %.0f ms, bare libcurl item after item %.0f ms (ratio "
        "%.2f), bare libcurl unconstrained %.0f ms (ratio %.2f)\n",
        median(ours), median(raw_items), median(raw_items) / median(ours), median(raw_all),
        median(raw_all) / median(ours));
}

// The sheet with 200 chats in a window, laid out once.
struct Sheet {
    shared::Context ctx;
    share::ShareEnv env;
    dispatch::MainLoop loop;
    std::shared_ptr<share::ShareViewController> vc;
    std::unique_ptr<ui::Window> window;

    static shared::ContextParts parts(const fs::path& dir) {
        shared::ContextParts p;
        p.store = std::make_shared<store::MemoryItemStore>();
        p.containers = container::AppGroupContainers(dir / "groups");
        p.documents_dir = dir / "docs";
        p.kind = shared::ExtensionKind::share;
        return p;
    }
    explicit Sheet(const fs::path& dir) : ctx(parts(dir)) {
        env.ctx = &ctx;
        env.main = &loop;
        json::Json chats = json::Json::array();
        for (int i = 0; i < 200; ++i)
            chats.push_back({{"name", "peer-" + std::to_string(i)},
                             {"title", "Chat number " + std::to_string(i)},
                             {"initial", std::string(1, char('A' + i % 26))}});
        shared::setSharedItem(ctx, shared::items::kShareChats, chats.dump());
        vc = std::make_shared<share::ShareViewController>(env, nullptr);
        window = std::make_unique<ui::Window>(ui::Size{430, 932}, vc);
        window->show();
    }
};

zv::test::TempDir& bench_dir() {
    static auto* d = new zv::test::TempDir("zv-bench-sheet");
    return *d;
}

void BM_sheet_layout_200(benchmark::State& st) {
    static ui::PangoTextMeasurer measurer;
    ui::environment().measurer = &measurer;
    Sheet sheet(bench_dir().path);
    auto grid = sheet.vc->sheet()->collection;
    int pass = 0;
    for (auto _ : st) {
        // Scrolling by a row each pass reconfigures the cells that come in.
        grid->content_offset_y = double((pass++ % 40) * 130);
        benchmark::DoNotOptimize(sheet.window->layout());
    }
}

void BM_sheet_render_200(benchmark::State& st) {
    static ui::PangoTextMeasurer measurer;
    ui::environment().measurer = &measurer;
    Sheet sheet(bench_dir().path);
    const fs::path out = bench_dir().path / "sheet.png";
    for (auto _ : st) {
        sheet.window->layout();
        ui::render_png(*sheet.window, out, 2);
    }
}

// Bare cairo and pango drawing what the sheet shows: the panels, 28 avatar
// circles with their initials and titles, written as the same PNG.
void BM_raw_cairo_render(benchmark::State& st) {
    const fs::path out = bench_dir().path / "raw.png";
    for (auto _ : st) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 860, 1864);
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, 2, 2);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.22);
        cairo_paint(cr);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans 11");
        pango_layout_set_font_description(layout, d);
        for (int i = 0; i < 28; ++i) {
            const double x = 12 + (i % 4) * 101.5 + 50, y = 120 + (i / 4) * 127 + 36;
            cairo_arc(cr, x, y, 30, 0, 2 * M_PI);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_fill(cr);
            cairo_arc(cr, x, y, 33.5, 0, 2 * M_PI);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.2);
            cairo_stroke(cr);
            const std::string title = "Chat number " + std::to_string(i);
            pango_layout_set_text(layout, title.c_str(), -1);
            cairo_move_to(cr, x - 45, y + 36);
            cairo_set_source_rgb(cr, 1, 1, 1);
            pango_cairo_show_layout(cr, layout);
            pango_layout_set_text(layout, "A", -1);
            cairo_move_to(cr, x - 5, y - 8);
            pango_cairo_show_layout(cr, layout);
        }
        pango_font_description_free(d);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_write_to_png(s, out.c_str());
        cairo_surface_destroy(s);
    }
}

BENCHMARK(BM_sheet_layout_200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sheet_render_200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_cairo_render)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bool sheet_only = false;
    for (int i = 1; i < argc; ++i) sheet_only |= std::string(argv[i]) == "--sheet-only";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!sheet_only) share_through_the_program();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
