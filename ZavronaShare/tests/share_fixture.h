#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ZavronaShare/app/avatars.h"
#include "ZavronaShare/app/name_digests.h"
#include "ZavronaShare/app/share_env.h"
#include "ZavronaShare/send/media_binding.h"
#include "ZavronaShare/ui/share_view_controller.h"
#include "platform/http/http.h"
#include "platform/text/text.h"
#include "shared/blob_shelf.h"
#include "shared/items.h"
#include "shared/relay/blob_upload.h"
#include "shared/relay/relay_context_shared.h"
#include "shared/tests/fixture.h"
#include "tests/support/fake_relay.h"

namespace zv::share::test {

namespace fs = std::filesystem;
using zv::test::FakeRelay;
using zv::test::Fault;

// A picture of w × h pixels as PNG bytes.
inline Bytes png_bytes(int w, int h, std::uint32_t argb = 0xFF3366CCu) {
    ui::Image img;
    img.width = w;
    img.height = h;
    img.pixels.assign(std::size_t(w) * h, argb);
    return *img.encode_png();
}

inline fs::path write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return p;
}

// The extension over fakes: an in-memory store, a loopback relay that takes
// blobs and wakes, the real media binding, a main loop on the test thread and
// a recording pause.
struct ShareFixture {
    shared::test::Env base;
    std::unique_ptr<shared::Context> ctx;
    FakeRelay relay;
    dispatch::MainLoop loop;
    notifications::MemoryNotificationCenter notices;
    host::HostNotices host_notices;
    relay::RelayDoors doors;
    MediaEnv media;
    ShareEnv env;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::vector<std::string> lines;

    ShareFixture() {
        auto parts = base.parts();
        http::CurlOptions loopback;
        loopback.allow_loopback_http = true;
        parts.http = http::make_curl_client(loopback);
        ctx = std::make_unique<shared::Context>(parts);
        env.ctx = ctx.get();
        env.relay = relay::relayContext(*ctx);
        env.relay.doors = &doors;
        env.main = &loop;
        media.ctx = ctx.get();
        media.engine = &media::ffmpeg_engine();
        media.tempDir = base.tmp.path / "tmp";
        media.systemLog = [this](std::string_view l) { lines.emplace_back(l); };
        media.putBlob = [this](std::string_view bid, std::span<const std::uint8_t> sealed) {
            return relay::putBlob(env.relay, bid, sealed);
        };
        env.media = bindMediaPipeline(media);
        env.notices = &notices;
        env.host_notices = &host_notices;
        env.notify_root = base.tmp.path / "notify";
        env.temp_dir = base.tmp.path / "tmp";
        fs::create_directories(env.temp_dir);
        env.sleep = [this](std::chrono::nanoseconds d) { sleeps.push_back(d); };
        env.log_tap = [this](std::string_view l) { lines.emplace_back(l); };
        set("wakeBases", "[\"" + relay.base() + "\"]");
        set("wakeMyAddr", "me");
        set("nsePipeSecrets", R"({"peer-a":"c2VjcmV0LWE=","peer-b":"c2VjcmV0LWI="})");
    }

    void set(std::string_view item, std::string_view value) {
        shared::setSharedItem(*ctx, item, value);
    }
    std::optional<json::Json> item_json(std::string_view item) {
        auto b = shared::sharedItem(*ctx, item);
        return b ? json::parse(*b) : std::nullopt;
    }
    // The lines that begin with the prefix, in order.
    std::vector<std::string> lines_with(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    bool logged(std::string_view line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    fs::path file(const std::string& name, const Bytes& b) {
        return write_bytes(base.tmp.path / name, b);
    }
};

// The sheet presented by its controller in a window, as the host shows it.
struct Presented {
    std::shared_ptr<host::ShareExtensionContext> context;
    std::shared_ptr<ShareViewController> vc;
    std::unique_ptr<ui::Window> window;
    std::shared_ptr<SharePickerController> sheet;

    Presented(ShareFixture& f, std::vector<std::shared_ptr<providers::ItemProvider>> items,
              std::optional<host::SendMessageIntent> intent = std::nullopt,
              ui::Size size = {430, 932}) {
        std::vector<host::InputItem> input{host::ExtensionItem{std::move(items)}};
        context = std::make_shared<host::ShareExtensionContext>(std::move(input), intent);
        vc = std::make_shared<ShareViewController>(f.env, context.get());
        window = std::make_unique<ui::Window>(size, vc);
        window->show();
        sheet = vc->sheet();
    }
    std::vector<std::string> layout() { return window->layout(); }
    void select(const std::string& name) {
        for (std::size_t i = 0; i < sheet->shown.size(); ++i)
            if (sheet->shown[i].name == name) sheet->collection->select({0, int(i)});
        layout();
    }
    // Runs the main loop until the request completes.
    void run(ShareFixture& f) {
        f.loop.run_until([&] { return context->completed(); });
    }
    // The dump line of the view with that name (the first one).
    std::string line(const std::string& name) const {
        std::istringstream in(window->dump());
        for (std::string l; std::getline(in, l);) {
            const auto at = l.find_first_not_of(' ');
            const auto sp = l.find(' ', at);
            if (sp != std::string::npos && l.compare(sp + 1, name.size() + 1, name + " ") == 0)
                return l.substr(at);
        }
        return {};
    }
};

}  // namespace zv::share::test
