#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/store/item_store.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "shared/context.h"
#include "shared/items.h"
#include "tests/support/fake_relay.h"
#include "tests/support/temp_dir.h"

namespace zv::nse::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One wake of the service: items in memory, a temporary app-group container,
// a fake clock on a day past the key cut-over, and an HTTP client that may
// speak plain http to the loopback fake relay.
struct BoxEnv {
    zv::test::TempDir tmp;
    settings::MapSettings settings;
    settings::MapSettings defaults;
    std::shared_ptr<store::ItemStore> store;
    clock::FakeClock clock{clock::from_unix_seconds(20760LL * 86400 + 12 * 3600)};
    std::unique_ptr<shared::Context> ctx;

    explicit BoxEnv(
        std::shared_ptr<store::ItemStore> s = std::make_shared<store::MemoryItemStore>(),
        bool container = true)
        : store(std::move(s)) {
        shared::ContextParts p;
        p.settings = &settings;
        p.user_defaults = &defaults;
        p.bundle_id = "orvel.zavrona.app.nse";
        p.kind = shared::ExtensionKind::nse;
        p.store = store;
        p.containers = container ? container::AppGroupContainers(tmp.path / "groups")
                                 : container::AppGroupContainers::none();
        p.documents_dir = tmp.path / "docs";
        p.clock = &clock;
        p.preferred_languages = std::vector<std::string>{"en-US"};
        p.resources_dir = fs::path(ZV_SOURCE_DIR) / "shared" / "resources";
        http::CurlOptions o;
        o.allow_loopback_http = true;
        p.http = std::shared_ptr<http::Client>(http::make_curl_client(o));
        ctx = std::make_unique<shared::Context>(std::move(p));
    }

    shared::Context& c() { return *ctx; }

    void set(std::string_view name, std::string_view value) {
        store->write(name, text::as_bytes(value));
    }
    void set_json(std::string_view name, const json::Json& value) {
        set(name, std::string_view(value.dump()));
    }
    void set_bytes(std::string_view name, const Bytes& value) { store->write(name, value); }
    std::optional<json::Json> item_json(std::string_view name) const {
        const auto raw = store->read(name);
        if (!raw) return std::nullopt;
        return json::parse(*raw);
    }
    std::string item_text(std::string_view name) const {
        const auto raw = store->read(name);
        return raw ? std::string(raw->begin(), raw->end()) : std::string();
    }

    fs::path group() const { return tmp.path / "groups" / "group.orvel.zavrona.app"; }

    // The diary's lines without their "t=HH:mm:ss " head.
    std::vector<std::string> diary_events() const {
        std::vector<std::string> out;
        std::ifstream in(group() / "diary" / "nse.log");
        for (std::string line; std::getline(in, line);)
            out.push_back(line.size() > 11 ? line.substr(11) : line);
        return out;
    }
    bool diary_has(std::string_view event) const {
        for (const auto& l : diary_events())
            if (l == event) return true;
        return false;
    }
};

}  // namespace zv::nse::test
