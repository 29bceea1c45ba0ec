#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/settings/settings.h"
#include "platform/store/item_store.h"
#include "platform/text/text.h"
#include "shared/context.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace zv::shared::test {

namespace fs = std::filesystem;

using zv::test::TempDir;

using zv::test::read_text_file;

inline void write_file(const fs::path& p, std::string_view s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

// A context over fakes in a temporary folder: an in-memory store, containers
// and documents under the folder, a fake clock, the source tree's tables.
struct Env {
    TempDir tmp;
    settings::MapSettings settings;
    settings::MapSettings defaults;
    std::shared_ptr<store::MemoryItemStore> store = std::make_shared<store::MemoryItemStore>();
    clock::FakeClock clock{clock::from_unix_millis(1'769'847'302'345)};

    ContextParts parts(ExtensionKind kind = ExtensionKind::share) {
        ContextParts p;
        p.settings = &settings;
        p.user_defaults = &defaults;
        p.bundle_id = "orvel.zavrona.app.share";
        p.kind = kind;
        p.store = store;
        p.containers = container::AppGroupContainers(tmp.path / "groups");
        p.documents_dir = tmp.path / "docs";
        p.clock = &clock;
        p.preferred_languages = std::vector<std::string>{"en-US"};
        p.resources_dir = fs::path(ZV_SOURCE_DIR) / "shared" / "resources";
        p.process_start = clock.wall() - std::chrono::milliseconds(1234);
        return p;
    }
};

}  // namespace zv::shared::test
