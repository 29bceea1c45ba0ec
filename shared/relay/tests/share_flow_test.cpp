// The share extension's relay work over the shared layer's own context:
// probe, upload from the blob shelf and the wake letter, with the diary
// landing in `shareDiag`.
#include <gtest/gtest.h>
#include <zavrona/e2e.h>

#include "platform/text/json.h"
#include "shared/blob_shelf.h"
#include "shared/items.h"
#include "shared/letters/letter_open.h"
#include "shared/relay/blob_upload.h"
#include "shared/relay/relay_context_shared.h"
#include "shared/relay/relay_list.h"
#include "shared/relay/wake_send.h"
#include "shared/tests/fixture.h"
#include "tests/support/fake_relay.h"

namespace {

using namespace zv;

TEST(ShareFlow, ProbeUploadAndWakeOverTheSharedContext) {
    zv::test::FakeRelay relay;
    shared::test::Env env;
    auto parts = env.parts();
    http::CurlOptions loopback;
    loopback.allow_loopback_http = true;
    parts.http = http::make_curl_client(loopback);
    shared::Context ctx(parts);
    shared::setSharedItem(ctx, shared::items::kWakeBases, R"([")" + relay.base() + R"("])");
    shared::setSharedItem(ctx, shared::items::kNsePipeSecrets, R"({"peer":"c2VjcmV0"})");
    shared::setSharedItem(ctx, shared::items::kWakeMyAddr, "me");

    relay::RelayDoors doors;
    relay::RelayContext rc = relay::relayContext(ctx);
    rc.doors = &doors;
    relay::probeRelays(rc);
    EXPECT_EQ(doors.copy(), (relay::Bases{relay.base()}));

    const std::string sealed = "sealed chunk";
    std::uint8_t id[32];
    zv_e2e_blob_id(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size(), id);
    const std::string bid = text::hex_lower(id);
    shared::storeSealedChunk(ctx, bid, text::as_bytes(sealed));
    const std::vector<relay::UploadChunk> chunks = {{bid, sealed.size()}};
    EXPECT_TRUE(relay::uploadChunks(rc, chunks, nullptr, 0, 1));
    // Only a proper blob id names a file on the shelf.
    EXPECT_TRUE(rc.read_chunk(bid));
    EXPECT_FALSE(rc.read_chunk("../" + bid.substr(3)));
    EXPECT_EQ(relay.blob(bid), std::vector<std::uint8_t>(sealed.begin(), sealed.end()));

    ASSERT_TRUE(relay::wakeRecipients(rc, "peer", "mid-1", "hi"));
    const auto diary = json::parse(*shared::sharedItem(ctx, shared::items::kShareDiag));
    ASSERT_TRUE(diary);
    const auto lines = json::string_array(*diary).value_or(std::vector<std::string>{});
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(" doors up=1 of=1 ms="), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" upload chunks=1 bytes=12 ms="), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" send code=200 woken=1 walked=1/1 ms="), std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[2].rfind("t=", 0), 0u);
}

}  // namespace
