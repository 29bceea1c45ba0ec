// Exports that fail their argument checks never build the process runtime;
// its own executable, so that no other test has built it first.
#include <gtest/gtest.h>
#include <zavrona/zavrona.h>

#include "core/zv-postman/runtime.h"

namespace {

TEST(RuntimeUntouched, BadArgumentsNeverBuildTheRuntime) {
    uint8_t buf[4096] = {};
    EXPECT_EQ(zv_client_connect(nullptr), nullptr);
    EXPECT_EQ(zv_client_connect("localhost:9000"), nullptr);
    EXPECT_EQ(zv_client_connect("127.0.0.1"), nullptr);
    EXPECT_EQ(zv_postman_start(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(zv_postman_start("[::1]9000", nullptr, 0), nullptr);
    EXPECT_EQ(zv_client_send(nullptr, buf, buf, buf, buf, buf, buf, 1), -1);
    EXPECT_EQ(zv_client_register(nullptr, buf, buf, buf, 3980), -1);
    EXPECT_EQ(zv_client_recv(nullptr, buf, buf, buf, buf, buf, sizeof buf), 0u);
    EXPECT_EQ(zv_client_ack(nullptr, buf, buf, buf, buf), -1);
    EXPECT_FALSE(zv::postman::process_runtime_tried());
    // The first call that passes its checks builds it.
    zv_postman* postman = zv_postman_start("127.0.0.1:0", nullptr, 0);
    EXPECT_NE(postman, nullptr);
    EXPECT_TRUE(zv::postman::process_runtime_tried());
    zv_postman_stop(postman);
}

}  // namespace
