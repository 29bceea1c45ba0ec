/* Symbol export and linkage for the core's public C interface. */
#ifndef ZAVRONA_EXPORT_H
#define ZAVRONA_EXPORT_H

#if defined(ZV_BUILDING_CORE)
#define ZV_EXPORT __attribute__((visibility("default")))
#else
#define ZV_EXPORT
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
