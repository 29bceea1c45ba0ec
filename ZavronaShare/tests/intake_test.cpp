// How one provider becomes an item record.
#include "ZavronaShare/send/loaders.h"
#include "ZavronaShare/send/pipeline.h"
#include "share_fixture.h"
#include "tests/support/media_gen.h"

namespace {

using namespace zv;
using namespace zv::share;
using namespace zv::share::test;
using providers::ItemProvider;
using providers::Registration;
namespace types = providers::types;

std::shared_ptr<ItemProvider> provider(std::vector<Registration> regs,
                                       std::optional<std::string> name = std::nullopt) {
    return std::make_shared<ItemProvider>(std::move(regs), std::move(name));
}
Registration file_reg(std::string_view type, const fs::path& p) {
    return Registration{std::string(type), {}, p, {}};
}

// One provider through the send's intake, observed by the sheet.
std::optional<json::Json> take_in(ShareFixture& f, Presented& p, const ItemProvider& provider) {
    auto pipeline = std::make_shared<SendPipeline>(f.env, p.sheet, SendPipeline::Request{});
    auto item = pipeline->intakeAttachment(provider);
    if (!item) return std::nullopt;
    return item->record;
}

std::string kind_of(const std::optional<json::Json>& item) {
    if (!item) return "none";
    std::string k = json::string_member(*item, "kind").value_or("?");
    if (const auto* m = json::member(*item, "manifest"))
        k += ":" + json::string_member(*m, "e").value_or("?");
    return k;
}

TEST(Intake, RoutesEveryKindOfProvider) {
    ShareFixture f;
    Presented p(f, {});
    const Bytes png = png_bytes(40, 30);
    const fs::path pic = f.file("photo.png", png);
    const fs::path clip = f.file("clip.mov", Bytes(3000, 7));
    const fs::path song = f.file("song.m4a", Bytes(2000, 9));
    const fs::path blob = f.file("noext", Bytes(100, 1));
    const fs::path bad = f.file("broken.jpg", Bytes(50, 0xFF));
    const std::string limit(4500, 'a');
    const std::string over(4501, 'a');
    struct Case {
        const char* what;
        std::shared_ptr<ItemProvider> p;
        std::string kind;
    } cases[] = {
        {"movie and image",
         provider({file_reg(types::mpeg4_movie, clip), file_reg(types::jpeg, pic)}), "vid:mp4"},
        {"web link", ItemProvider::for_web_url("https://example.org/x"), "text"},
        {"picture file", ItemProvider::for_file(pic), "img:jpg"},
        {"text at the limit", ItemProvider::for_text(limit), "text"},
        {"text over the limit", ItemProvider::for_text(over), "doc:txt"},
        {"audio", ItemProvider::for_file(song), "doc:m4a"},
        {"document without extension", ItemProvider::for_file(blob), "doc:bin"},
        {"blank text", ItemProvider::for_text(" \n "), "doc:txt"},
        {"undecodable picture", ItemProvider::for_file(bad), "none"},
        {"nothing usable", provider({Registration{"x.other", {}, std::nullopt, {}}}), "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_of(take_in(f, p, *c.p)), c.kind) << c.what;
    EXPECT_EQ(f.lines_with("sheet ITEM image unreadable").size(), 1u);

    auto link = take_in(f, p, *ItemProvider::for_web_url("https://example.org/x"));
    EXPECT_EQ(json::string_member(*link, "text"), "https://example.org/x");
    auto photo = take_in(f, p, *ItemProvider::for_file(pic));
    const json::Json& m = (*photo)["manifest"];
    EXPECT_EQ(json::string_member(m, "n"), "photo.png");
    EXPECT_EQ(json::string_member(m, "bk")->size(), 44u);
    ASSERT_EQ(m["chunks"].size(), 1u);
    EXPECT_TRUE(shared::isBlobId(*json::string_member(m["chunks"][0], "bid")));
    EXPECT_TRUE(json::string_member(m, "th"));
    // The picture was re-encoded: its size is that of the JPEG, not the PNG.
    EXPECT_NE(*json::integer_member(m, "sz"), std::int64_t(png.size()));
    EXPECT_TRUE(json::string_member(*photo, "src"));
    // No movie copy is left behind.
    EXPECT_TRUE(fs::is_empty(f.env.temp_dir));
}

TEST(Intake, MovieCopiesAreNamedByASafeExtension) {
    ShareFixture f;
    struct Case {
        const char* file;
        const char* ext;
    } cases[] = {
        {"a.mp4", ".mp4"}, {"noext", ".mov"}, {"a.abc-def", ".mov"}, {"a.abcdefghijk", ".mov"}};
    for (const auto& c : cases) {
        const fs::path src = f.file(c.file, Bytes(10, 1));
        auto got = fileURL(*provider({file_reg(types::movie, src)}), types::movie, f.env.temp_dir);
        ASSERT_TRUE(got) << c.file;
        EXPECT_EQ(got->first.extension(), c.ext) << c.file;
        EXPECT_EQ(got->first.filename().string().rfind("shin_", 0), 0u);
        EXPECT_EQ(got->second, c.file);
    }
    EXPECT_TRUE(isSafeExtension("M4A"));
    EXPECT_FALSE(isSafeExtension(""));
    EXPECT_FALSE(isSafeExtension("a/b"));
}

TEST(Intake, FailingProvidersGiveNothingAndAMovieIsNotRetriedAsAPicture) {
    ShareFixture f;
    Presented p(f, {});
    const fs::path clip = f.file("clip.mov", Bytes(100, 7));
    const fs::path pic = f.file("p.png", png_bytes(4, 4));
    Registration gone = file_reg(types::movie, clip);
    gone.faults.fail = providers::LoadError{"timed out"};
    EXPECT_EQ(kind_of(take_in(f, p, *provider({gone, file_reg(types::png, pic)}))), "none");
    Registration vanishing = file_reg(types::png, pic);
    vanishing.faults.vanish_file = true;
    // The file disappears mid-read: the image loader takes the picture instead.
    EXPECT_EQ(kind_of(take_in(f, p, *provider({vanishing}))), "img:jpg");
    Registration wrong{std::string(types::image),
                       [] { return std::optional<providers::Item>(42); },
                       std::nullopt,
                       {}};
    EXPECT_EQ(kind_of(take_in(f, p, *provider({wrong}))), "none");
    // The image loader opens files of this machine only, never a web address.
    Registration remote{
        std::string(types::image),
        [] { return std::optional<providers::Item>(providers::Url{"https://x.example/a.png"}); },
        std::nullopt,
        {}};
    EXPECT_FALSE(image(*provider({remote}), types::image));
    Registration local{std::string(types::image),
                       [pic] { return std::optional<providers::Item>(providers::Url::file(pic)); },
                       std::nullopt,
                       {}};
    EXPECT_TRUE(image(*provider({local}), types::image));
    EXPECT_EQ(
        kind_of(take_in(f, p,
                        *provider({Registration{
                            std::string(types::image),
                            [] { return std::optional<providers::Item>(std::any(ui::Image{})); },
                            std::nullopt,
                            {}}}))),
        "none");
}

TEST(Loaders, TextFaceAndTextRules) {
    ShareFixture f;
    const fs::path at = f.file("a.TXT", Bytes(kTextFileLimit, 'x'));
    const fs::path over = f.file("b.txt", Bytes(kTextFileLimit + 1, 'x'));
    const fs::path md = f.file("c.md", Bytes(10, 'x'));
    EXPECT_EQ(textFace(*ItemProvider::for_file(at))->size(), kTextFileLimit);
    EXPECT_FALSE(textFace(*ItemProvider::for_file(over)));
    EXPECT_FALSE(textFace(*ItemProvider::for_file(md)));
    EXPECT_EQ(textFace(*ItemProvider::for_text("  \n ")), "");
    EXPECT_FALSE(share::text(*ItemProvider::for_file(md), types::file_url));
    EXPECT_EQ(share::text(*ItemProvider::for_web_url("https://a.example/p?q=1"), types::url),
              "https://a.example/p?q=1");
    auto spaces = ItemProvider::for_file(md);
    spaces->set_suggested_name("   ");
    EXPECT_EQ(suggestedFileName(*spaces, "/x/report.pdf"), "report.pdf");
    spaces->set_suggested_name("Report");
    EXPECT_EQ(suggestedFileName(*spaces, "/x/r.pdf"), "Report.pdf");
}

}  // namespace

namespace {

TEST(Intake, RealMediaGetsWaveformsAndCompressedVideoLeavesNoTemporaryFiles) {
    ShareFixture f;
    Presented p(f, {});
    const auto wav = zv::test::make_wav(zv::test::sine(440, 0.5, 8000, 8000), 8000, 1);
    const fs::path voice = f.file("voice.WAV", wav);
    auto item = take_in(f, p, *ItemProvider::for_file(voice));
    ASSERT_TRUE(item);
    EXPECT_EQ(json::string_member((*item)["manifest"], "e"), "WAV");
    auto wv = text::base64_decode(*json::string_member((*item)["manifest"], "wv"));
    ASSERT_TRUE(wv);
    EXPECT_EQ(wv->size(), 60u);
    const fs::path notes = f.file("notes.txt.bin", wav);
    auto plain = take_in(f, p, *ItemProvider::for_file(notes));
    EXPECT_FALSE((*plain)["manifest"].contains("wv"));

    zv::test::ClipSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.seconds = 1;
    const fs::path clip = f.base.tmp.path / "clip.mov";
    ASSERT_TRUE(zv::test::make_clip(clip, spec));
    auto video = take_in(f, p, *ItemProvider::for_file(clip));
    ASSERT_TRUE(video);
    EXPECT_EQ(json::string_member(*video, "kind"), "vid");
    EXPECT_EQ(json::string_member((*video)["manifest"], "e"), "mp4");
    EXPECT_EQ(json::string_member((*video)["manifest"], "n"), "clip.mov");
    for (const auto& e : fs::directory_iterator(f.env.temp_dir))
        ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
