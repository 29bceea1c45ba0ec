/* Symbol export and linkage for the core's public C interface. */
#ifndef ZAVRONA_EXPORT_H
#define ZAVRONA_EXPORT_H

#if defined(ZV_BUILDING_CORE)
#define ZV_EXPORT __attribute__((visibility("default")))
#else
#define ZV_EXPORT
#endif

/* On every verify, open and decrypt: a result left unchecked is a hole. */
#if defined(__GNUC__) || defined(__clang__)
#define ZV_MUST_CHECK __attribute__((warn_unused_result))
#else
#define ZV_MUST_CHECK
#endif

#ifdef __cplusplus
#define ZV_BEGIN_DECLS extern "C" {
#define ZV_END_DECLS }
#define ZV_NOEXCEPT noexcept
#else
#define ZV_BEGIN_DECLS
#define ZV_END_DECLS
#define ZV_NOEXCEPT
#endif

#endif
