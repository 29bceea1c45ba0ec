// Overlay sessions through a postman: registration bound to the TLS session,
// routing, takeover, and a peer that stops reading while others send to it.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <thread>

#include "core/zv-postman/socket_address.h"
#include "raw_peer.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

using postman::Postman;
using postman::PostmanLimits;

std::unique_ptr<Postman> start(const PostmanLimits& limits = {}) {
    return start_postman(limits);
}

std::unique_ptr<RawPeer> session(const Postman& p, const SigningPair& key) {
    auto peer = RawPeer::open(p.address());
    if (!peer || !overlay_register(*peer, key)) return nullptr;
    return peer;
}

const SigningPair& alice() {
    return signing_key(11);
}
const SigningPair& bob() {
    return signing_key(12);
}
const SigningPair& carol() {
    return signing_key(13);
}

TEST(OverlaySwitch, ChannelBindingIsPerSession) {
    auto p = start();
    auto one = RawPeer::open(p->address()), two = RawPeer::open(p->address());
    const auto a = rendezvous::export_channel_binding(one->stream().native());
    const auto b = rendezvous::export_channel_binding(two->stream().native());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);

    // A signature over another session's binding is refused: the peer sees a close.
    ASSERT_TRUE(one->write_kind(postman::RequestKind::Session) && one->write(alice().public_key));
    const auto random = one->read(16);
    ASSERT_TRUE(random);
    overlay::Id16 r;
    std::copy(random->begin(), random->end(), r.begin());
    ASSERT_TRUE(one->write(alice().sign(overlay::registration_text(tag_of(alice()), r, *b))));
    EXPECT_TRUE(one->closed());
}

TEST(OverlaySwitch, RoutesClassesAndDropsWhatIsMalformed) {
    auto p = start();
    auto a = session(*p, alice()), b = session(*p, bob());
    ASSERT_TRUE(a && b);
    const Bytes payload = {1, 2, 3};
    // Malformed ones are skipped and the session goes on; class 2 is never delivered.
    Bytes bad_length = session_message(1, tag_of(bob()), payload);
    bad_length[82] = 4;
    for (const Bytes& m :
         {session_message(2, tag_of(bob()), payload), session_message(0, tag_of(bob()), payload),
          session_message(4, tag_of(bob()), payload), bad_length,
          session_message(1, tag_of(carol()), payload)})
        ASSERT_TRUE(a->write_frame(m));
    const Bytes sent = session_message(1, tag_of(bob()), payload);
    ASSERT_TRUE(a->write_frame(sent));
    ASSERT_TRUE(a->write_frame(session_message(3, tag_of(bob()), Bytes{9})));
    auto got = b->read_frame();
    ASSERT_TRUE(got);
    Bytes expected = sent;
    expected[1] = 2;
    EXPECT_EQ(*got, expected);
    got = b->read_frame();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[1], 3);
    EXPECT_EQ(got->back(), 9);
}

TEST(OverlaySwitch, TakeoverKeepsTheTagWithTheNewestSession) {
    auto p = start();
    auto first = session(*p, alice()), second = session(*p, alice()), b = session(*p, bob());
    ASSERT_TRUE(first && second && b);
    first.reset();  // the older one leaves; the tag stays with the second
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(b->write_frame(session_message(1, tag_of(alice()), Bytes{7})));
    const auto got = second->read_frame();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->back(), 7);
}

TEST(OverlaySwitch, APeerThatStopsReadingStallsNobodyAndIsClosed) {
    PostmanLimits limits;
    limits.session_queue_frames = 8;
    limits.session_write_stall = 500ms;
    auto p = start(limits);
    auto sleeper = session(*p, alice()), talker = session(*p, bob()),
         listener = session(*p, carol());
    ASSERT_TRUE(sleeper && talker && listener);
    // Far more than the sleeper's socket buffers and queue hold; it reads nothing.
    const Bytes big(256 * 1024, 0x42);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(talker->write_frame(session_message(1, tag_of(alice()), big)));
    // The talker's own traffic to a reading peer still flows at once.
    ASSERT_TRUE(talker->write_frame(session_message(1, tag_of(carol()), Bytes{1})));
    const auto got = listener->read_frame();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->back(), 1);
    // The sleeper is cut off once its write has made no progress for the
    // stall limit: after what was in flight, its stream ends.
    std::this_thread::sleep_for(limits.session_write_stall * 3);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) ended = !sleeper->read_frame();
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace zv::test
