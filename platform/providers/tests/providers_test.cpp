#include "platform/providers/providers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using namespace zv::providers;
namespace fs = std::filesystem;

TEST(Types, ConformanceFollowsTheTable) {
    struct Case {
        std::string_view type, target;
        bool conforms;
    } cases[] = {
        {types::jpeg, types::image, true},
        {types::jpeg, types::data, true},
        {types::m4a, types::audio, true},
        {types::m4a, types::movie, false},
        {types::file_url, types::url, true},
        {types::url, types::file_url, false},
        {types::utf8_plain_text, types::plain_text, true},
        {types::json, types::plain_text, false},
        {types::html, types::text, true},
        {types::mov_movie, types::movie, true},
        {types::movie, types::image, false},
        {"x.unknown", types::item, true},
        {"x.unknown", types::data, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conforms(c.type, c.target), c.conforms) << c.type << " -> " << c.target;
    EXPECT_EQ(type_for_extension("M4A"), types::m4a);
    EXPECT_EQ(type_for_extension("weird"), types::data);
    // Every parent named in the table is itself a row.
    for (const auto& row : conformance_table())
        for (auto p : row.parents)
            EXPECT_TRUE(std::any_of(conformance_table().begin(), conformance_table().end(),
                                    [&](const TypeRow& r) { return r.id == p; }))
                << p;
}

TEST(ItemProvider, FileCompletionRunsOnceOffTheCallerWithAPrivateCopy) {
    zv::test::TempDir tmp;
    const fs::path file = tmp.path / "clip.mov";
    std::ofstream(file) << "movie bytes";
    auto provider = ItemProvider::for_file(file);
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier(types::movie));
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier(types::file_url));
    EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier(types::image));

    std::promise<std::pair<fs::path, bool>> seen;
    const auto caller = std::this_thread::get_id();
    provider->loadFileRepresentation(types::movie, [&](auto path, auto error) {
        EXPECT_FALSE(error);
        EXPECT_NE(std::this_thread::get_id(), caller);
        seen.set_value({*path, fs::exists(*path)});
    });
    auto [path, existed] = seen.get_future().get();
    EXPECT_TRUE(existed);
    EXPECT_NE(path, file);
    // The copy is gone once the handler returned; the original stays.
    for (int i = 0; i < 200 && fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(file));
}

TEST(ItemProvider, FaultsAndMissingTypesAnswerAnError) {
    ItemProvider provider({Registration{
        std::string(types::image), {}, std::nullopt, Faults{LoadError{"denied"}, {}, false}}});
    std::promise<std::string> failed, missing;
    provider.loadItem(types::image, [&](auto item, auto error) {
        EXPECT_FALSE(item);
        failed.set_value(error ? error->description : "");
    });
    provider.loadFileRepresentation(types::movie, [&](auto path, auto error) {
        EXPECT_FALSE(path);
        missing.set_value(error ? error->description : "");
    });
    EXPECT_EQ(failed.get_future().get(), "denied");
    EXPECT_EQ(missing.get_future().get(), "no file of that type");
}

}  // namespace
