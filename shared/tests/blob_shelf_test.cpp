#include "shared/blob_shelf.h"

#include <zavrona/e2e.h>

#include "fixture.h"
#include "platform/text/text.h"
#include "shared/diagnostics.h"
#include "shared/identity.h"

namespace zv::shared {
namespace {

using test::Env;
namespace fs = std::filesystem;

std::string id_of(std::string_view bytes) {
    std::uint8_t d[32];
    zv_e2e_blob_id(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), d);
    return text::hex_lower(d);
}

TEST(BlobShelf, IdChecksBeforeStoring) {
    Env env;
    Context ctx(env.parts());
    const std::string sealed = "sealed chunk bytes";
    const std::string id = id_of(sealed);
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string cases[] = {
        id.substr(0, 63),    id + "0", upper, "../" + id.substr(3), id_of("other bytes"),
        std::string(64, 'g')};
    for (const auto& bad : cases) storeSealedChunk(ctx, bad, text::as_bytes(sealed));
    const auto shelf = blobShelf(ctx);
    ASSERT_TRUE(shelf);
    EXPECT_TRUE(fs::is_empty(*shelf));

    storeSealedChunk(ctx, id, text::as_bytes(sealed));
    EXPECT_EQ(test::read_text_file(*shelf / id), sealed);
}

TEST(BlobShelf, TheFirstFileOfAnIdIsNeverReplaced) {
    Env env;
    Context ctx(env.parts());
    const std::string sealed = "chunk";
    const std::string id = id_of(sealed);
    storeSealedChunk(ctx, id, text::as_bytes(sealed));
    const auto shelf = *blobShelf(ctx);
    // Another writer's file already there (here with other bytes): kept.
    test::write_file(shelf / id, "first");
    storeSealedChunk(ctx, id, text::as_bytes(sealed));
    EXPECT_EQ(test::read_text_file(shelf / id), "first");
    // And no temporary file is left behind.
    for (const auto& e : fs::directory_iterator(shelf)) EXPECT_EQ(e.path().filename(), id);
}

TEST(BlobShelf, MigrationMovesOntoTheShelfOnce) {
    Env env;
    const fs::path docs_blobs = env.tmp.path / "docs" / "Zavrona" / "Blobs";
    const fs::path shelf = env.tmp.path / "groups" / "group.orvel.zavrona.app" / "blobs";
    fs::create_directories(docs_blobs);
    fs::create_directories(shelf);
    const std::string a(64, 'a'), b(64, 'b');
    test::write_file(docs_blobs / a, "A");
    test::write_file(docs_blobs / b, "B-docs");
    test::write_file(shelf / b, "B-shelf");
    test::write_file(docs_blobs / ".hidden", "h");

    Context ctx(env.parts());
    EXPECT_EQ(blobShelf(ctx), shelf);
    EXPECT_EQ(test::read_text_file(shelf / a), "A");
    EXPECT_EQ(test::read_text_file(shelf / b), "B-shelf");
    EXPECT_FALSE(fs::exists(docs_blobs / a));
    EXPECT_FALSE(fs::exists(docs_blobs / b));
    EXPECT_TRUE(fs::exists(docs_blobs / ".hidden"));
    EXPECT_FALSE(fs::exists(shelf / ".hidden"));
    EXPECT_TRUE(fs::exists(docs_blobs));
    flushLogs(ctx);
    const std::string trace =
        test::read_text_file(env.tmp.path / "docs" / "Zavrona" / "Diagnostics" / "trace.log");
    EXPECT_NE(
        trace.find("|blob_shelf|-|moved=1 pieces from the app's folder onto the contour's shelf\n"),
        std::string::npos)
        << trace;

    // Once per process: a later file in the documents folder stays there.
    test::write_file(docs_blobs / std::string(64, 'c'), "C");
    blobShelf(ctx);
    EXPECT_TRUE(fs::exists(docs_blobs / std::string(64, 'c')));
}

TEST(BlobShelf, NothingToMoveWritesNoTraceLine) {
    Env env;
    fs::create_directories(env.tmp.path / "docs" / "Zavrona" / "Blobs");
    Context ctx(env.parts());
    ASSERT_TRUE(blobShelf(ctx));
    flushLogs(ctx);
    EXPECT_FALSE(fs::exists(env.tmp.path / "docs" / "Zavrona" / "Diagnostics" / "trace.log"));
}

TEST(BlobShelf, WithoutAContainerTheDocumentsFolderIsTheShelf) {
    Env env;
    auto p = env.parts();
    p.containers = container::AppGroupContainers::none();
    Context ctx(p);
    const auto shelf = blobShelf(ctx);
    ASSERT_TRUE(shelf);
    EXPECT_EQ(*shelf, env.tmp.path / "docs" / "Zavrona" / "Blobs");
    EXPECT_TRUE(fs::is_directory(*shelf));
    storeSealedChunk(ctx, id_of("x"), text::as_bytes("x"));
    EXPECT_EQ(test::read_text_file(*shelf / id_of("x")), "x");
}

}  // namespace
}  // namespace zv::shared
