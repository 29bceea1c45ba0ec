// The main road end to end on one machine: a photo shared on device A reaches
// device B's lock screen as a banner, through the local test relay, with the
// real ZavronaShare and ZavronaNSE programs; then the core road (postmans and
// a post-quantum session) runs as its own program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zavrona/zavrona.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings/settings.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "shared/context.h"
#include "shared/items.h"
#include "tests/support/fake_relay.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: zavrona_demo [--dir DIR] [--keep] [--quiet]\n"
    "\n"
    "Shows the system doing its job on this machine, with nothing outside it:\n"
    "  1. makes two devices, A (Ada) and B (Ben), each with its own item store\n"
    "     and app-group container, seeded as the main application leaves them;\n"
    "  2. starts the local test relay on loopback;\n"
    "  3. runs ZavronaShare on A to share a generated photo with a caption to\n"
    "     the chat with B (PNGs of the sheet land in DIR/sheet/);\n"
    "  4. turns the wake letter the relay filed for B into the push it would\n"
    "     carry, runs ZavronaNSE for B and prints the banner and B's notice state;\n"
    "  5. runs the core road: three postmans, a post-quantum session between A\n"
    "     and B, ratchet messages both ways, one erasure-coded with a postman down.\n"
    "\n"
    "  --dir DIR   keep everything in DIR (created); default: a temporary folder,\n"
    "              removed at the end unless --keep is given\n"
    "  --keep      keep the temporary folder and say where it is\n"
    "  --quiet     only the summary lines\n"
    "\n"
    "Settings: ZAVRONA_DEMO_BIN (the folder of ZavronaShare, ZavronaNSE and\n"
    "zavrona_core_road; default: beside this program's build folder).\n"
    "\n"
    "Exit codes: 0 when B saw the right banner and every core message arrived\n"
    "intact; 1 when a step went wrong; 2 for bad arguments.\n";

bool quiet = false;

__attribute__((format(printf, 1, 0))) void vsay(const char* fmt, va_list args) {
    std::vprintf(fmt, args);
    std::fflush(stdout);
}
__attribute__((format(printf, 1, 2))) void say(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsay(fmt, args);
    va_end(args);
}
__attribute__((format(printf, 1, 2))) void detail(const char* fmt, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, fmt);
    vsay(fmt, args);
    va_end(args);
}

struct Figures {
    double wall_s = 0, cpu_s = 0;
    std::uint64_t peak_private = 0;
    int exit = -1;
    std::string out;
};

std::uint64_t private_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::uint64_t total = 0;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0 || line.rfind("VmSwap:", 0) == 0)
            total += std::stoull(line.substr(line.find_first_of("0123456789"))) * 1024;
    return total;
}

// Runs a program with its own environment; its standard output is kept (and
// echoed unless quiet), its private memory sampled while it runs.
Figures run(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, bool echo) {
    Figures f;
    int pipefd[2];
    if (pipe(pipefd) != 0) return f;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ZAVRONA_", 8) != 0) env_s.emplace_back(*e);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return f;
    }
    close(pipefd[1]);
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    std::string partial;
    for (;;) {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
            f.out.append(buf, static_cast<std::size_t>(n));
            if (echo && !quiet)
                std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout), std::fflush(stdout);
        }
        f.peak_private = std::max(f.peak_private, private_bytes(pid));
        int status = 0;
        rusage ru{};
        const pid_t done = wait4(pid, &status, WNOHANG, &ru);
        if (done == pid) {
            while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
                f.out.append(buf, static_cast<std::size_t>(n));
                if (echo && !quiet) std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
            }
            f.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            f.cpu_s = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
                      (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(pipefd[0]);
    f.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    return f;
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    if (zv_random_fast(b.data(), n) != 0) throw std::runtime_error("no random bytes");
    return b;
}

// One device: its folders, its settings and a context of the extension layer
// over them, to write what the main application would have left.
struct Device {
    std::string name, letter;
    fs::path root;
    zv::settings::MapSettings settings;
    std::unique_ptr<zv::shared::Context> ctx;
    std::string account_hex;

    Device(std::string n, const fs::path& base, zv::shared::ExtensionKind kind)
        : name(std::move(n)), letter(name.substr(0, 1)), root(base / name) {
        settings.set("ZAVRONA_KEYCHAIN_DIR", (root / "keychain").string());
        settings.set("ZAVRONA_APP_GROUP_DIR", (root / "groups").string());
        settings.set("ZAVRONA_DOCUMENTS_DIR", (root / "documents").string());
        zv::shared::ContextParts parts;
        parts.settings = &settings;
        parts.kind = kind;
        ctx = std::make_unique<zv::shared::Context>(parts);
        char words[512];
        std::size_t len = 0;
        if (zv_generate_mnemonic(words, sizeof words, &len) != 0)
            throw std::runtime_error("no mnemonic");
        const std::string mnemonic(words, len);
        std::vector<std::uint8_t> pk(1952), sk(4032), account(32);
        if (zv_account_from_mnemonic(mnemonic.c_str(), pk.data(), sk.data(), account.data()) != 0)
            throw std::runtime_error("no account");
        account_hex = hex(account.data(), account.size());
    }
    std::vector<std::string> env() const {
        return {"ZAVRONA_KEYCHAIN_DIR=" + (root / "keychain").string(),
                "ZAVRONA_APP_GROUP_DIR=" + (root / "groups").string(),
                "ZAVRONA_DOCUMENTS_DIR=" + (root / "documents").string(),
                "ZAVRONA_HTTP_LOOPBACK=1",
                "ZAVRONA_DEFAULTS_AppLanguage=en",
                "TMPDIR=" + (root / "tmp").string()};
    }
    void set(std::string_view item, std::string_view value) {
        if (!zv::shared::setSharedItem(*ctx, item, value))
            throw std::runtime_error("cannot write " + std::string(item));
    }
    void set_bytes(std::string_view item, const std::vector<std::uint8_t>& value) {
        if (!zv::shared::setSharedItem(*ctx, item, std::span<const std::uint8_t>(value)))
            throw std::runtime_error("cannot write " + std::string(item));
    }
    std::string item(std::string_view name) {
        return zv::shared::sharedText(*ctx, name).value_or("");
    }
};

fs::path write_photo(const fs::path& dir) {
    zv::ui::Image img;
    img.width = 1280;
    img.height = 960;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
    // A sunset: a warm sky over a dark lake, with a sun.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double t = static_cast<double>(y) / img.height;
            std::uint32_t r, g, b;
            if (t < 0.62) {
                r = static_cast<std::uint32_t>(255 - 60 * t);
                g = static_cast<std::uint32_t>(120 + 100 * t);
                b = static_cast<std::uint32_t>(60 + 120 * t);
            } else {
                r = 30 + static_cast<std::uint32_t>(40 * (1 - t));
                g = 40;
                b = static_cast<std::uint32_t>(90 + 60 * (1 - t));
            }
            const double dx = x - 640, dy = y - 560;
            if (dx * dx + dy * dy < 110 * 110 && t < 0.62) r = 255, g = 230, b = 120;
            img.pixels[static_cast<std::size_t>(y) * img.width + x] =
                0xFF000000u | (r << 16) | (g << 8) | b;
        }
    const auto jpeg = img.encode_jpeg(0.85);
    if (!jpeg) throw std::runtime_error("cannot encode the photo");
    const fs::path p = dir / "sunset.jpg";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()),
               static_cast<std::streamsize>(jpeg->size()));
    return p;
}

fs::path bin_dir() {
    if (const char* d = std::getenv("ZAVRONA_DEMO_BIN"); d && *d) return d;
    return fs::canonical("/proc/self/exe").parent_path().parent_path();
}

fs::path find_program(const fs::path& bin, const std::string& name) {
    for (const char* sub : {"ZavronaShare", "ZavronaNSE", "demo", ""}) {
        const fs::path p = bin / sub / name;
        if (fs::exists(p)) return p;
    }
    throw std::runtime_error("cannot find " + name + " under " + bin.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const auto started = Clock::now();
    fs::path root;
    try {
        root = dir ? fs::absolute(*dir)
                   : fs::temp_directory_path() / ("zavrona-demo-" + std::to_string(getpid()));
        fs::create_directories(root);
        const fs::path bin = bin_dir();
        const fs::path share = find_program(bin, "ZavronaShare"),
                       nse = find_program(bin, "ZavronaNSE"),
                       core = find_program(bin, "zavrona_core_road");

        say("1. Two devices, A (Ada) and B (Ben), in %s\n", root.c_str());
        Device a("A-Ada", root, zv::shared::ExtensionKind::share),
            b("B-Ben", root, zv::shared::ExtensionKind::nse);
        for (Device* d : {&a, &b}) fs::create_directories(d->root / "tmp");
        // The conversation: one pipe secret both devices hold, each under the other's id.
        const auto pipe = random_bytes(32);
        say("2. The local test relay on loopback\n");
        zv::test::FakeRelay relay(zv::test::FakeRelay::Options{});
        const std::string relays = "[\"" + relay.base() + "\"]";
        for (Device* d : {&a, &b}) {
            Device& peer = d == &a ? b : a;
            d->set("wakeBases", relays);
            d->set("wakeMyAddr", d->account_hex);
            d->set("wakeMyName", d == &a ? "Ada" : "Ben");
            d->set("wakeMyGlyph", d == &a ? "🦊" : "🐻");
            d->set_bytes("wakeMyAuthor", random_bytes(32));
            d->set("nsePipeSecrets",
                   "{\"" + peer.account_hex + "\":\"" + zv::text::base64_encode(pipe) + "\"}");
            d->set("shareChats", "[{\"name\":\"" + peer.account_hex + "\",\"title\":\"" +
                                     std::string(d == &a ? "Ben" : "Ada") + "\",\"initial\":\"" +
                                     std::string(d == &a ? "B" : "A") +
                                     "\",\"colorHex\":\"#3D7BD9\"}]");
        }
        detail(
            "   A: account %.16s..., chat with Ben; B: account %.16s..., chat with Ada; relay %s\n",
            a.account_hex.c_str(), b.account_hex.c_str(), relay.base().c_str());

        const fs::path photo = write_photo(a.root / "tmp");
        const std::string caption = "Sunset at the lake";
        say("3. ZavronaShare on A shares a photo with \"%s\" to Ben\n", caption.c_str());
        const fs::path sheets = root / "sheet";
        std::vector<std::string> share_args = {photo.string(), "--select",      b.account_hex,
                                               "--caption",    caption,         "--send",
                                               "--snapshots",  sheets.string(), "--timings"};
        if (quiet) share_args.push_back("--quiet");
        const Figures sh = run(share, share_args, a.env(), true);
        if (sh.exit != 0)
            throw std::runtime_error("ZavronaShare ended with " + std::to_string(sh.exit));
        std::size_t pngs = 0;
        for (const auto& e : fs::directory_iterator(sheets)) pngs += e.path().extension() == ".png";
        say("   sent: %zu chunk(s) to the relay, 1 wake letter; %zu PNGs of the sheet in %s\n",
            relay.requests("/blob-put").size(), pngs, sheets.c_str());

        const auto wakes = relay.requests("/wake");
        if (wakes.empty()) throw std::runtime_error("the relay got no wake letter");
        const auto wake = zv::json::parse(wakes.back().body);
        if (!wake) throw std::runtime_error("the wake letter is not JSON");
        say("4. The relay's push for B (mid %.8s...), handled by ZavronaNSE on B\n",
            (*wake)["mid"].get<std::string>().c_str());
        const zv::json::Json push{
            {"identifier", "demo-push-1"},
            {"content",
             {{"title", "Zavrona"},
              {"body", "New message"},
              {"userInfo",
               {{"env", (*wake)["env"]}, {"mid", (*wake)["mid"]}, {"from", (*wake)["from_id"]}}}}}};
        const fs::path push_file = root / "push.json";
        std::ofstream(push_file) << push.dump();
        const Figures ns = run(nse, {push_file.string(), "--grace-ms", "4000"}, b.env(), false);
        if (ns.exit != 0)
            throw std::runtime_error("ZavronaNSE ended with " + std::to_string(ns.exit));
        const auto line = zv::json::parse(ns.out.substr(0, ns.out.find('\n')));
        if (!line) throw std::runtime_error("ZavronaNSE handed back no JSON line");
        const auto& content = (*line)["content"];
        const std::string title = content.value("title", ""), body = content.value("body", "");
        say("   banner on B: title \"%s\", body \"%s\"\n", title.c_str(), body.c_str());
        detail("   B's notice state: unreadCounts %s\n", b.item("unreadCounts").c_str());
        // A photo's letter names its manifest by reference, so the banner says
        // what kind it is, never the picture's content.
        const bool banner_ok = title == "Ada" && (body == "Media" || body == "📷 Photo");
        if (!banner_ok) throw std::runtime_error("B did not see the right banner");

        say("5. The core road\n");
        const Figures cr = run(core, {}, {}, true);
        if (cr.exit != 0) throw std::runtime_error("the core road failed");

        const double total = std::chrono::duration<double>(Clock::now() - started).count();
        say("\nDone in %.1f s: B saw Ada's photo, and A and B talked post-quantum through "
            "postmans.\n",
            total);
        for (const std::string& l : {sh.out}) {
            const auto at = l.find("timing ");
            if (at != std::string::npos)
                say("From A's share to B's banner: %s, then the push %.0f ms\n",
                    l.substr(at + 7, l.find('\n', at) - at - 7).c_str(), ns.wall_s * 1000);
        }
        say("%-20s %9s %9s %14s\n", "program", "wall s", "cpu s", "peak private");
        for (const auto& [n, f] :
             {std::pair{"ZavronaShare", sh}, {"ZavronaNSE", ns}, {"zavrona_core_road", cr}})
            say("%-20s %9.2f %9.2f %11.1f MB\n", n, f.wall_s, f.cpu_s, f.peak_private / 1e6);
        if (!dir && !keep)
            fs::remove_all(root);
        else
            say("Files kept in %s\n", root.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zavrona_demo: %s (files kept in %s)\n", e.what(), root.c_str());
        return 1;
    }
}
