#include "media/media_types.h"

#include <gtest/gtest.h>

namespace zv::media::types {
namespace {

TEST(MediaTypes, ExtensionsTakeTheirRoute) {
    struct Case {
        const char* ext;
        MediaKind kind;
    };
    for (const auto c :
         {Case{"mp4", MediaKind::movie}, Case{"MOV", MediaKind::movie},
          Case{"m4v", MediaKind::movie}, Case{"m4a", MediaKind::audio},
          Case{"M4A", MediaKind::audio}, Case{"mp3", MediaKind::audio},
          Case{"wav", MediaKind::audio}, Case{"caf", MediaKind::audio},
          Case{"aiff", MediaKind::audio}, Case{"jpg", MediaKind::image},
          Case{"PNG", MediaKind::image}, Case{"txt", MediaKind::other}, Case{"", MediaKind::other}})
        EXPECT_EQ(media_kind(c.ext), c.kind) << c.ext;
}

TEST(MediaTypes, MpegFourAudioIsAudioNotMovie) {
    const auto m4a = identifier_for_extension("m4a");
    ASSERT_TRUE(m4a);
    EXPECT_FALSE(conforms_to(*m4a, kMovie));
    EXPECT_FALSE(conforms_to(*m4a, kMpeg4Movie));
    EXPECT_TRUE(conforms_to(*m4a, kAudio));
    EXPECT_TRUE(conforms_to(*m4a, kAudiovisual));
    EXPECT_TRUE(conforms_to(*m4a, kData));
    EXPECT_TRUE(conforms_to(*identifier_for_extension("mp4"), kMovie));
    EXPECT_FALSE(conforms_to(*identifier_for_extension("mp4"), kAudio));
    EXPECT_FALSE(conforms_to(kImage, kMovie));
    // A type we do not know is plain data.
    EXPECT_TRUE(conforms_to("org.example.thing", kData));
    EXPECT_FALSE(conforms_to("org.example.thing", kMovie));
}

}  // namespace
}  // namespace zv::media::types
