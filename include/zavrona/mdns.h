/*
 * Finding peers on the local network by multicast DNS service discovery
 * (service type "_zavrona._udp.local.", UDP port 5353, IPv4 and IPv6).
 *
 * An advertisement announces the instance name (default "zavrona-node"), the
 * host name "<instance>.local.", the caller's port, no TXT properties and the
 * addresses of this host's interfaces, and answers queries for them on a
 * thread of its own until zv_mdns_stop. The browser pairs the records it
 * hears by their sender, so two nodes that use the same (default) name never
 * mix their ports and addresses.
 */
#ifndef ZAVRONA_MDNS_H
#define ZAVRONA_MDNS_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>

/* An instance name is one DNS label: 1 to 63 bytes of UTF-8. */
#define ZV_MDNS_INSTANCE_MAX 63

ZV_BEGIN_DECLS

typedef struct MdnsHandle MdnsHandle;

/* Starts advertising; NULL when the name is not UTF-8, is empty, is longer
 * than ZV_MDNS_INSTANCE_MAX bytes, cannot form a host name (an empty part
 * between dots), or no socket can be opened. */
ZV_EXPORT MdnsHandle* zv_mdns_advertise(uint16_t port, const char* instance_name) ZV_NOEXCEPT;

/* Ends the advertisement (its goodbye is sent) without waiting for it and
 * releases the handle; NULL does nothing. Call it once per handle. */
ZV_EXPORT void zv_mdns_stop(MdnsHandle* handle) ZV_NOEXCEPT;

/* Listens for the whole time-out and returns the number of distinct
 * addresses heard (0 also when the browse cannot start). Each is
 * "a.b.c.d:port" or "v6:port" (RFC 5952, no brackets; link-local ones with
 * "%interface"), in the order first heard. When out is not NULL and out_cap
 * is not 0, the entries joined by newlines and a terminating NUL are copied
 * if they fit whole (a lone NUL when there are none); otherwise out is left
 * untouched while the count is still returned. */
ZV_EXPORT size_t zv_mdns_browse(uint32_t timeout_ms, char* out, size_t out_cap) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
