#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ZavronaShare/media/media_env.h"
#include "platform/media/fake_engine.h"
#include "shared/blob_shelf.h"
#include "shared/tests/fixture.h"

namespace zv::share::test {

namespace fs = std::filesystem;

// A media environment over a test context: the shared layer's fakes, a
// temporary folder of its own, the log captured, the chunk files on the
// context's shelf.
struct MediaFixture {
    shared::test::Env base;
    std::unique_ptr<shared::Context> ctx;
    media::FakeEngine fake;
    Temporaries temporaries;
    MediaEnv env;
    std::mutex log_mu;
    std::vector<std::string> lines;

    explicit MediaFixture(media::Engine* engine = nullptr) {
        ctx = std::make_unique<shared::Context>(base.parts());
        env.ctx = ctx.get();
        env.engine = engine ? engine : &fake;
        env.tempDir = base.tmp.path / "tmp";
        env.temporaries = &temporaries;
        fs::create_directories(env.tempDir);
        env.systemLog = [this](std::string_view line) {
            std::lock_guard lock(log_mu);
            lines.emplace_back(line);
        };
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mu);
        return lines;
    }
    std::vector<fs::path> tempFiles() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(env.tempDir)) out.push_back(e.path());
        return out;
    }
    fs::path shelf() { return *shared::blobShelf(*ctx); }
};

}  // namespace zv::share::test
