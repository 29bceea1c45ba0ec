// Overlay session messages: only well-formed ones pass, and the routing
// decision never delivers a class-2 message.
#include <cstdint>

#include "core/zv-overlay/session.h"
#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto m = zv::overlay::parse_session_message(zv::ByteView(data, size));
    if (!m) return 0;
    zvfuzz::check(size >= zv::overlay::kSessionHeadLen && data[0] == 1);
    zv::overlay::SessionTables tables;
    tables.tag_table[m->destination] = 7;
    const auto d = zv::overlay::route_session_message(tables, *m);
    zvfuzz::check(d.has_value() == (m->message_class != zv::overlay::SessionClass::Delivered));
    return 0;
}
