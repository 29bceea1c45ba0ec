#include "ZavronaShare/media/manifest_letter.h"

#include <gtest/gtest.h>
#include <zavrona/e2e.h>

#include <map>

#include "media_fixture.h"
#include "platform/text/text.h"

namespace zv::share {
namespace {

using test::MediaFixture;
using Bytes = std::vector<std::uint8_t>;

struct Uploads {
    std::mutex mu;
    std::map<std::string, Bytes> blobs;
    bool accept = true;
};

void attach(MediaFixture& f, Uploads& u) {
    f.env.putBlob = [&u](std::string_view id, std::span<const std::uint8_t> sealed) {
        std::lock_guard lock(u.mu);
        if (!u.accept) return false;
        u.blobs[std::string(id)] = Bytes(sealed.begin(), sealed.end());
        return true;
    };
}

// A JSON object of exactly n UTF-8 bytes, padded with the given filler.
std::string manifestOf(std::size_t n, const std::string& sz = "5242880",
                       std::string_view filler = "a") {
    std::string head = "{\"k\":\"vid\",\"sz\":" + sz + ",\"n\":\"";
    std::string s = head;
    while (s.size() + filler.size() + 2 <= n) s += filler;
    while (s.size() + 2 < n) s += "b";
    return s + "\"}";
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ManifestLetter, InlineUpToTheLimitByUtf8Bytes) {
    MediaFixture f;
    Uploads u;
    attach(f, u);
    for (const auto& [n, filler] : std::vector<std::pair<std::size_t, std::string>>{
             {1891, "a"}, {1891, "\xC3\xA9"}, {1891, "\xF0\x9F\x98\x80"}}) {
        const std::string m = manifestOf(n, "1", filler);
        ASSERT_EQ(m.size(), n);
        const auto letter = manifestLetterText(f.env, bytesOf(m));
        ASSERT_TRUE(letter.text);
        EXPECT_EQ(*letter.text, std::string(kManifestMarker) + m);
        EXPECT_EQ(letter.text->size(), kInlineLimit);
        EXPECT_FALSE(letter.blobId);
    }
    EXPECT_TRUE(u.blobs.empty());
}

TEST(ManifestLetter, BeyondTheLimitGoesByReferenceToASealedBlob) {
    MediaFixture f;
    Uploads u;
    attach(f, u);
    const std::string m = manifestOf(1892);
    const auto a = manifestLetterText(f.env, bytesOf(m));
    ASSERT_TRUE(a.text && a.blobId);
    const std::string& t = *a.text;
    ASSERT_TRUE(t.starts_with(kManifestMarker));
    EXPECT_TRUE(t.ends_with(",\"sz\":5242880}")) << t;
    const auto parsed = parseManifestLetter(t);
    ASSERT_TRUE(parsed);
    const auto& ref = std::get<ManifestReference>(*parsed);
    EXPECT_EQ(ref.mref, *a.blobId);
    EXPECT_EQ(ref.sz, 5'242'880);
    EXPECT_EQ(t, std::string(kManifestMarker) + "{\"mref\":\"" + ref.mref + "\",\"mk\":\"" +
                     text::base64_encode(ref.mk.bytes) + "\",\"sz\":5242880}");
    // The uploaded blob is named by its SHA-256 and opens to the manifest.
    const Bytes& blob = u.blobs.at(ref.mref);
    EXPECT_EQ(text::hex_lower(crypto::sha256(blob)), ref.mref);
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    ASSERT_EQ(zv_e2e_open_blob(ref.mk.bytes.data(), blob.data(), blob.size(), &out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), m);
    zv_e2e_free(out, len);

    const auto b = manifestLetterText(f.env, bytesOf(m));
    EXPECT_NE(b.blobId, a.blobId);
    EXPECT_NE(std::get<ManifestReference>(*parseManifestLetter(*b.text)).mk.bytes, ref.mk.bytes);

    for (const std::string sz : {"\"5242880\"", "1.5"}) {
        const auto c = manifestLetterText(f.env, bytesOf(manifestOf(2000, sz)));
        ASSERT_TRUE(c.text);
        EXPECT_TRUE(c.text->ends_with("=\"}")) << *c.text;
        EXPECT_FALSE(std::get<ManifestReference>(*parseManifestLetter(*c.text)).sz);
    }
}

TEST(ManifestLetter, FailuresGiveNothing) {
    MediaFixture f;
    Uploads u;
    attach(f, u);
    const std::string bad = "{\"n\":\"\xFF\xFE\"}";
    EXPECT_FALSE(manifestLetterText(f.env, bytesOf(bad)).text);
    u.accept = false;
    const auto r = manifestLetterText(f.env, bytesOf(manifestOf(3000)));
    EXPECT_FALSE(r.text);
    EXPECT_FALSE(r.blobId);
}

TEST(ManifestLetter, ParserTakesOnlyWellFormedLetters) {
    const std::string m = std::string(kManifestMarker);
    const std::string id(64, 'a');
    const std::string key = text::base64_encode(Bytes(32, 1));
    EXPECT_TRUE(
        std::holds_alternative<InlineManifest>(*parseManifestLetter(m + "{\"k\":\"img\"}")));
    for (const std::string& bad :
         {std::string("{\"k\":1}"), m + "[1]", m + "{", m + "{\"mref\":\"" + id + "\"}",
          m + "{\"mref\":\"" + std::string(63, 'a') + "\",\"mk\":\"" + key + "\"}",
          m + "{\"mref\":\"" + std::string(64, 'A') + "\",\"mk\":\"" + key + "\"}",
          m + "{\"mref\":\"" + id + "\",\"mk\":\"" + text::base64_encode(Bytes(31, 1)) + "\"}",
          m + "{\"mref\":\"" + id + "\",\"mk\":\"" + key + "\",\"sz\":\"9\"}",
          m + "{\"mref\":7,\"mk\":\"" + key + "\"}"})
        EXPECT_FALSE(parseManifestLetter(bad)) << bad;
}

}  // namespace
}  // namespace zv::share
