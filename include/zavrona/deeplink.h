/*
 * Deep links of the messenger: "zavrona://b/" followed by the unpadded
 * base64url text of a bootstrap record, or "zavrona://zv" followed by one or
 * more Base58 characters (an address link). At most ZV_DEEPLINK_MAX bytes,
 * case-sensitive.
 *
 * Bootstrap record (ZV_DEEPLINK_RECORD_HEAD_LEN + len bytes): version 1 (1),
 * a 32-byte field (32), expiry (u64 little-endian), endpoint kind 1 or 2 (1),
 * len (1), endpoint data (len). Kind 2 with 18 bytes is an IPv6 endpoint: the
 * 16-byte address and the port, big-endian. The field, kind 1 and the address
 * text are carried, never interpreted.
 *
 * Both functions are pure and may be called from any thread. Neither says
 * why it failed.
 */
#ifndef ZAVRONA_DEEPLINK_H
#define ZAVRONA_DEEPLINK_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>

#define ZV_DEEPLINK_MAX 2048
#define ZV_DEEPLINK_RECORD_HEAD_LEN 43
/* Longest endpoint text: "[" 45 characters "]:" 5 digits. */
#define ZV_DEEPLINK_ENDPOINT_TEXT_MAX 53

enum { ZV_DEEPLINK_BOOTSTRAP = 0, ZV_DEEPLINK_ADDRESS = 1, ZV_DEEPLINK_INVALID = -1 };

ZV_BEGIN_DECLS

/* ZV_DEEPLINK_BOOTSTRAP, ZV_DEEPLINK_ADDRESS, or ZV_DEEPLINK_INVALID for a
 * NULL pointer, text that is not UTF-8 or a link that does not parse. */
ZV_EXPORT int32_t zv_deeplink_kind(const char* link) ZV_NOEXCEPT;

/* The bootstrap link's endpoint as "[v6]:port" (RFC 5952, an IPv4-mapped
 * address ending in dotted decimal), written without a terminating NUL.
 * Returns the text's length, or 0 when the link does not parse, is an
 * address link, has expired (usable only while now < expiry), is not an IPv6
 * endpoint, is not publicly routable, or out is NULL or shorter than the
 * text. */
ZV_EXPORT size_t zv_deeplink_bootstrap_endpoint(const char* link, uint64_t now, char* out,
                                                size_t out_cap) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
