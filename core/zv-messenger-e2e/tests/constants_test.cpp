// Pins the protocol's fixed values: a change here breaks every peer.
#include "core/zv-messenger-e2e/constants.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/hex.h"

namespace zv::e2e {
namespace {

TEST(ProtocolConstants, LabelsAreFixedBytes) {
    struct Case {
        Label label;
        const char* expected;
        std::size_t length;
    };
    const Case cases[] = {
        {kHandshakeSigLabel, "zv-pqxdh-sig", 12},  {kHandshakeConfirmLabel, "zv-pqxdh-confirm", 16},
        {kPartyCodeLabel, "zv-safety", 9},         {kTranscriptLabel, "zv-pqxdh-v1", 11},
        {kHandshakeRootInfo, "zv-pqxdh-root", 13}, {kRatchetMessageInfo, "zv-ratchet-msg", 14},
        {kRatchetRootInfo, "zv-ratchet-rk", 13},   {kCallInfo, "zv-call", 7},
        {kCallFrameInfo, "zv-call-sframe", 14},    {kAccountLabel, "zv-account", 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.label.size(), c.length) << c.expected;
        EXPECT_EQ(c.label.text(), c.expected);
    }
    EXPECT_EQ(kAccountKeyPrefix[0], 0x01);
    EXPECT_EQ(kAccountKeyPrefix[1], 0x00);
}

TEST(ProtocolConstants, SizesAndLimits) {
    EXPECT_EQ(kHandshakeLen, 8667u);
    EXPECT_EQ(kHandshakeLenOneTime, 9759u);
    EXPECT_EQ(kTranscriptLen, 5817u);
    EXPECT_EQ(kTranscriptLenOneTime, 8093u);
    EXPECT_EQ(kHandshakeFlagOffset, 3149u);
    EXPECT_EQ(kRatchetHeaderNoKem, 1185u);
    EXPECT_EQ(kRatchetHeaderKem, 2273u);
    EXPECT_EQ(kRatchetAdLen, 1224u);
    EXPECT_EQ(kMaxPlaintext, 1048576u);
    EXPECT_EQ(kMaxSealed, 1048593u);
    EXPECT_EQ(kRatchetHeaderKem + kRatchetFixedTail + kMaxSealed, 1050878u);
    EXPECT_EQ(kMaxGap, 1000u);
    EXPECT_EQ(kMaxSkippedKeys, 2000u);
    EXPECT_EQ(kRecordMinLen, 3673u);
    EXPECT_EQ(kRecordMaxLen, 2446009u);
    EXPECT_EQ(kKemBoxOverhead, 1104u);
    EXPECT_EQ(kPartyCodeHashes, 5200u);
}

}  // namespace
}  // namespace zv::e2e
