// ZavronaNSE: the notification service extension as a Linux program. The
// host hands it one push request and takes back exactly one notification
// content; see --help.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "ZavronaNSE/box/container.h"
#include "ZavronaNSE/service/live_box.h"
#include "ZavronaNSE/service/notification_service.h"
#include "platform/host/host.h"
#include "platform/images/images.h"
#include "platform/notifications/notifications.h"
#include "platform/settings/settings.h"
#include "platform/text/json.h"
#include "shared/context.h"
#include "shared/identity.h"

namespace {

constexpr const char* kUsage = R"(Usage: ZavronaNSE [options] [PUSH.json]

Handles one remote push as the notification service extension: reads the push
request (JSON) from PUSH.json or standard input, opens and judges its letter,
and writes the one notification content it hands back as one JSON line on
standard output, flushed at once. The follow-up jobs (mailbox walk, outgoing
hand-over, cargo) run after that line.

The request: {"identifier": "...", "content": {"title", "subtitle", "body",
"badge", "sound", "category", "thread", "userInfo": {"env", "mid", "from",
"at", "sat"}}}. A request that is not such JSON still gets one content.

Options:
  --container DIR     the app-group containers' folder (ZAVRONA_APP_GROUP_DIR)
  --store DIR         the shared item store's folder (ZAVRONA_KEYCHAIN_DIR)
  --language CODE     en, ru or zh-Hans (the user default AppLanguage)
  --expiry-ms N       when the host calls the expiry (ZAVRONA_NSE_EXPIRY_MS, 28000)
  --grace-ms N        how long work not waited for may go on after the hand-back
                      (ZAVRONA_NSE_GRACE_MS, 4000, at most 4000)
  --hard-stop-ms N    when the process ends whatever happens
                      (ZAVRONA_NSE_HARD_STOP_MS, 30000)
  --help              this text

Other settings: ZAVRONA_BUNDLE_ID (the service's bundle identifier),
ZAVRONA_HTTP_LOOPBACK=1 and ZAVRONA_HTTP_CA_FILE (for a local test relay).
The diary goes to diary/nse.log in the app-group container.

Exit codes:
  0  a content was handed back
  2  bad arguments, or the push file cannot be read
  3  no content was handed back before the hard stop
  4  the service tried to hand back a second content (refused)
)";

constexpr std::size_t kMaxRequestBytes = 1u << 20;

void setFrom(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* setting) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ZavronaNSE: %s needs a value\n", a.c_str());
                std::_Exit(zv::host::kExitUsage);
            }
            setFrom(setting, argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--container") {
            value("ZAVRONA_APP_GROUP_DIR");
        } else if (a == "--store") {
            value("ZAVRONA_KEYCHAIN_DIR");
        } else if (a == "--language") {
            value("ZAVRONA_DEFAULTS_AppLanguage");
        } else if (a == "--expiry-ms") {
            value("ZAVRONA_NSE_EXPIRY_MS");
        } else if (a == "--grace-ms") {
            value("ZAVRONA_NSE_GRACE_MS");
        } else if (a == "--hard-stop-ms") {
            value("ZAVRONA_NSE_HARD_STOP_MS");
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "ZavronaNSE: unknown option %s (see --help)\n", a.c_str());
            return zv::host::kExitUsage;
        } else if (file.empty()) {
            file = a;
        } else {
            std::fprintf(stderr, "ZavronaNSE: one push file at most (see --help)\n");
            return zv::host::kExitUsage;
        }
    }

    std::string text;
    {
        std::ifstream in;
        std::istream* src = &std::cin;
        if (!file.empty() && file != "-") {
            in.open(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "ZavronaNSE: cannot read %s\n", file.c_str());
                return zv::host::kExitUsage;
            }
            src = &in;
        }
        char buf[16384];
        while (text.size() <= kMaxRequestBytes && src->read(buf, sizeof buf).gcount() > 0)
            text.append(buf, static_cast<std::size_t>(src->gcount()));
        if (text.size() > kMaxRequestBytes) text.clear();  // handled as a broken request
    }
    auto parsed = zv::host::parse_push_request(text);
    if (!parsed.problem.empty())
        std::fprintf(stderr, "ZavronaNSE: %s; the push still gets one content\n",
                     parsed.problem.c_str());
    // Only a push that carries a letter can draw its sender's picture before
    // the hand-back; for one, the drawing stack and the font list load
    // meanwhile, while its envelope is opened.
    if (auto env = zv::json::string_member(parsed.request.content.user_info, "env");
        env && !env->empty())
        std::thread(zv::images::warm_up_fonts).detach();

    // The process's state, made once and never destroyed: detached work may
    // still use it while the process ends.
    const auto& settings = zv::settings::process_settings();
    zv::shared::ContextParts parts;
    parts.settings = &settings;
    parts.kind = zv::shared::ExtensionKind::nse;
    parts.bundle_id =
        settings.get("ZAVRONA_BUNDLE_ID").value_or("orvel.zavrona.app.NotificationService");
    auto* http = new zv::host::OutstandingClient(zv::http::process_client(),
                                                 zv::host::process_outstanding());
    parts.http = std::shared_ptr<zv::http::Client>(http, [](zv::http::Client*) {});
    auto* shared = new zv::shared::Context(parts);
    std::shared_ptr<zv::notifications::NotificationCenter> center;
    if (auto container = shared->containers().container(zv::shared::appGroupId(*shared)))
        center = std::make_shared<zv::notifications::FileNotificationCenter>(
            zv::notifications::center_file(*container));
    auto intents = std::make_shared<zv::intents::LoggingIntentHost>(
        [shared](std::string_view line) { zv::nse::nseLog(*shared, line); });
    auto* box = new zv::nse::LiveBox();
    zv::nse::NseParts nse;
    nse.shared = shared;
    nse.center = center;
    nse.intents = intents;
    nse.box = box;
    nse.diarySink = [shared](std::string_view line) { zv::nse::diary(*shared, line); };
    auto* ctx = new zv::nse::NseContext(std::move(nse));
    box->attach(*ctx);
    auto* service = new zv::nse::NotificationService(*ctx);

    const auto& request = parsed.request;
    auto report = zv::host::run_push(
        *service, request, zv::host::timings_from(settings), zv::host::process_outstanding(),
        [&](const zv::notifications::Content& content) {
            const std::string line = zv::host::handback_line(request, content) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            ctx->center().add({request.identifier, content});
        });
    if (report.extra_handbacks > 0)
        std::fprintf(stderr, "ZavronaNSE: %d more hand-back(s) refused by the host\n",
                     report.extra_handbacks);
    if (report.hard_stopped)
        std::fprintf(stderr, "ZavronaNSE: hard stop%s\n",
                     report.content ? " during the follow-up jobs" : " before any hand-back");
    std::fflush(stderr);
    // No static destructor may run under a thread that is still working.
    ::_exit(zv::host::exit_code(report));
}
