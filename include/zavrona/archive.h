/*
 * The sealed conversation archive: message history on disk, one sealed block
 * per message, merged between several writers through a Merkle root.
 *
 * Layout under `root` (a directory the caller chooses): "seq.bin" (the next
 * block sequence number, replaced through "seq.bin.tmp"), "seq.lock" (the
 * writers' lock), and "Chats" with one directory per conversation holding
 * "conversation.zvlog" (entries of a 4-byte little-endian length and one
 * sealed block), "conversation.zvend" (the log's durable end, below) and
 * "Media" (one sealed file per media item). Conversation and media names
 * become path components through a safe-name rule: "/", ":" and "\" turn
 * into "_", white space and full stops are trimmed from both ends, and
 * nothing left becomes "_".
 *
 * Sealed block: block_seq (u64 LE) || writer tag (4) || ChaCha20-Poly1305
 * of the block body under history_key, with those 12 bytes as nonce and
 * "zv-history" 0x00 archive_id as associated data. Block body: block_seq
 * (u64 LE) || record count (u32 LE) || records, each conv_id (32) || kind (1)
 * || stamp (u64 LE) || body length (u32 LE) || body. Blocks made here hold
 * one record and are ZV_ARCHIVE_BLOCK_OVERHEAD bytes longer than its body.
 *
 * Nonces: a block's nonce is its writer tag and block_seq. The next block_seq
 * is one past the highest of seq.bin and of every block, of any writer, in
 * the root's logs, found under the writers' lock (a lock on "seq.lock" that
 * serialises appends and ingests of one root across threads and processes).
 * So a seq.bin that is missing, short, empty or restored from an older copy
 * hands out no number again, and neither does a second writer id in one
 * root; each append makes the advanced counter durable before the block that
 * uses it is written. What no process can know is a whole root restored from
 * an older copy after its blocks were exported: never do that.
 *
 * Durable end: beside each log, "conversation.zvend" records where its last
 * answered entry ends (44 bytes: "ZVE1", that end as u64 LE, the entry's
 * block length as u32 LE and its 12-byte header, the next block_seq past the
 * log's blocks as u64 LE, 8 check bytes). It only adds: the log's bytes are
 * as they were, and readers do not need it. A writer killed in the middle of
 * an entry leaves it cut past that end; the next append or ingest to that log
 * cuts off those bytes first, so no later block is hidden. Damage from
 * outside (a flipped length, a copy cut short) never makes a writer cut more:
 * when bytes would have to go from a log whose record no longer fits it, the
 * log is damaged, and append and ingest answer ZV_ERR_FILE and leave the
 * file as it is. A damaged length inside a log hides the blocks after it
 * from every reader until it is mended; appends after it remove nothing. A
 * log without a record (written before records) is cut back to its last
 * whole entry, and gets one with its next append. An append or ingest
 * answers 0 only once its entry is on stable storage.
 *
 * Readers: export and the root read each log with reads into memory, not a
 * mapping, so a process that cuts a log short under them cannot end theirs;
 * a log that changes while it is read answers ZV_ERR_FILE (read again).
 *
 * Media files carry a fresh random 12-byte nonce at their start. A put
 * removes, in its conversation's "Media", its own temporaries (below) that
 * are more than ten minutes old: a put killed before its rename leaves one
 * behind, a whole sealed copy; younger ones may be another put's at work.
 *
 * Fixed sizes are in the prototypes: history_key, media_key, archive_id,
 * vault_id and conv_id 32 bytes; writer_id 16 bytes. Texts are
 * NUL-terminated UTF-8. Nothing here allocates a core buffer: results go into
 * caller buffers. The three length-returning exports return an int64_t that
 * carries a signed 32-bit length, so every result must stay below 2^31 bytes:
 * a larger export or block body answers ZV_ERR_BUFFER, larger media
 * ZV_ERR_FILE.
 *
 * Codes: ZV_ERR_ARG (a required pointer is NULL, or a data pointer is NULL
 * with a non-zero length), ZV_ERR_UTF8 (root or a name is not UTF-8),
 * ZV_ERR_BUFFER (dst too small; nothing is copied), ZV_ERR_FILE (a file
 * operation failed, the counter is exhausted or unreadable, a log is damaged
 * or changed while it was read, or media do not open), ZV_ERR_MALFORMED (a
 * block that is short, does not open, or whose body is malformed). An empty
 * root is ZV_ERR_ARG: it would name the file system's root. Every call that
 * takes root first creates "Chats". The root digest skips what is not a conversation: stray files
 * in "Chats", and a "conversation.zvlog" that is not a regular file.
 */
#ifndef ZAVRONA_ARCHIVE_H
#define ZAVRONA_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_ARCHIVE_KEY_LEN 32
#define ZV_ARCHIVE_ID_LEN 32
#define ZV_ARCHIVE_WRITER_ID_LEN 16
#define ZV_ARCHIVE_CONV_ID_LEN 32
#define ZV_ARCHIVE_ROOT_LEN 32
#define ZV_ARCHIVE_HEADER_LEN 12
#define ZV_ARCHIVE_BLOCK_OVERHEAD 85
/* A block must fit a log entry's 32-bit length. */
#define ZV_ARCHIVE_MAX_BODY_LEN (0xFFFFFFFFu - ZV_ARCHIVE_BLOCK_OVERHEAD)
#define ZV_MEDIA_OVERHEAD 28 /* nonce + tag */

ZV_BEGIN_DECLS

/*
 * Appends one record (conv_id, kind, stamp, body) as a new block to the
 * conversation's log, under the next sequence number of the root. body may
 * be NULL when body_len is 0; a body_len above ZV_ARCHIVE_MAX_BODY_LEN is
 * ZV_ERR_ARG. The counter advances before the block is written, so a failure
 * may leave a gap, never a reuse. Returns ZV_OK, ZV_ERR_ARG, ZV_ERR_UTF8 or
 * ZV_ERR_FILE (also for a seq.bin that exists but cannot be read, and for a
 * damaged log, which is left as it is).
 */
ZV_EXPORT int32_t zv_archive_append(const char* root, const char* conv_name,
                                    const uint8_t history_key[ZV_ARCHIVE_KEY_LEN],
                                    const uint8_t archive_id[ZV_ARCHIVE_ID_LEN],
                                    const uint8_t writer_id[ZV_ARCHIVE_WRITER_ID_LEN],
                                    const uint8_t conv_id[ZV_ARCHIVE_CONV_ID_LEN], uint8_t kind,
                                    uint64_t stamp, const uint8_t* body,
                                    size_t body_len) ZV_NOEXCEPT;

/*
 * Reads a block's header without authenticating it: the writer tag (its 4
 * bytes little-endian) and block_seq. ZV_ERR_MALFORMED below 12 bytes.
 */
ZV_EXPORT int32_t zv_archive_block_id(const uint8_t* block, size_t block_len, uint32_t* out_tag,
                                      uint64_t* out_seq) ZV_NOEXCEPT;

/*
 * Opens a block and copies its whole body into dst; returns the body length.
 * The block is judged first: ZV_ERR_MALFORMED for one that does not open,
 * then ZV_ERR_BUFFER when dst_len is below the body length (dst may be NULL
 * with dst_len 0 to learn whether a block is authentic).
 */
ZV_EXPORT ZV_MUST_CHECK int64_t zv_archive_open_block(const uint8_t history_key[ZV_ARCHIVE_KEY_LEN],
                                                      const uint8_t archive_id[ZV_ARCHIVE_ID_LEN],
                                                      const uint8_t* block, size_t block_len,
                                                      uint8_t* dst, size_t dst_len) ZV_NOEXCEPT;

/* Writes the conv_id (32) of a block's first record; ZV_ERR_MALFORMED also for a block without
 * records. */
ZV_EXPORT ZV_MUST_CHECK int32_t zv_archive_peek_conv(
    const uint8_t history_key[ZV_ARCHIVE_KEY_LEN], const uint8_t archive_id[ZV_ARCHIVE_ID_LEN],
    const uint8_t* block, size_t block_len, uint8_t out_conv[ZV_ARCHIVE_CONV_ID_LEN]) ZV_NOEXCEPT;

/*
 * Copies, in log order and in the log's own entry format, every entry of the
 * conversation whose block header carries *writer_tag and a block_seq of at
 * least from_seq; blocks are not opened. Returns the bytes written (0 for a
 * missing log), or ZV_ERR_ARG, ZV_ERR_UTF8, ZV_ERR_FILE (also when the log
 * changes during the read), ZV_ERR_BUFFER.
 */
ZV_EXPORT int64_t zv_archive_export(const char* root, const char* conv_name,
                                    const uint32_t* writer_tag, uint64_t from_seq, uint8_t* dst,
                                    size_t dst_len) ZV_NOEXCEPT;

/*
 * Adds one block (as exported, without its length prefix) to the
 * conversation's log after authenticating it. Returns 1 when appended, 0 when
 * a block of the same writer tag and block_seq is there already (contents
 * are not compared), ZV_ERR_MALFORMED when it does not open (nothing is
 * stored), or ZV_ERR_ARG, ZV_ERR_UTF8, ZV_ERR_FILE (also for a damaged log,
 * left as it is). The counter is untouched; the next append numbers past it.
 */
ZV_EXPORT int32_t zv_archive_ingest(const char* root, const char* conv_name,
                                    const uint8_t history_key[ZV_ARCHIVE_KEY_LEN],
                                    const uint8_t archive_id[ZV_ARCHIVE_ID_LEN],
                                    const uint8_t* block, size_t block_len) ZV_NOEXCEPT;

/*
 * Writes the 32-byte Merkle root over every block of the archive that opens,
 * in all conversations (one per writer tag and block_seq), ordered by writer
 * tag bytes and then block_seq; 32 zero bytes for an archive without any.
 * Entries of "Chats" that are not directories are skipped. ZV_ERR_FILE when
 * a log cannot be read or changes during the read.
 */
ZV_EXPORT int32_t zv_archive_root(const char* root, const uint8_t history_key[ZV_ARCHIVE_KEY_LEN],
                                  const uint8_t archive_id[ZV_ARCHIVE_ID_LEN],
                                  uint8_t out_root[ZV_ARCHIVE_ROOT_LEN]) ZV_NOEXCEPT;

/*
 * Seals data into the media file of media_name in the conversation, replacing
 * any file of that name: a fresh random nonce (12) || ChaCha20-Poly1305 under
 * media_key with "zv-media-vault" 0x00 vault_id as associated data. data may
 * be NULL when data_len is 0. The file is written under a temporary name in
 * "Media" (a full stop, 16 hex digits, ".tmp") and renamed over the old one,
 * so a failed put keeps the previous content; such temporaries older than
 * ten minutes in that "Media" are removed first. ZV_ERR_NO_SEED when no random
 * nonce can be had (worth a retry; nothing was written).
 */
ZV_EXPORT int32_t zv_archive_put_media(const char* root, const char* conv_name,
                                       const char* media_name,
                                       const uint8_t media_key[ZV_ARCHIVE_KEY_LEN],
                                       const uint8_t vault_id[ZV_ARCHIVE_ID_LEN],
                                       const uint8_t* data, size_t data_len) ZV_NOEXCEPT;

/*
 * Opens a media file with the nonce stored at its start and copies the
 * plaintext into dst; returns its length. A missing, short or unauthentic
 * file, and media of 2^31 bytes or more, answer ZV_ERR_FILE; then
 * ZV_ERR_BUFFER when dst_len is below the media length.
 */
ZV_EXPORT int64_t zv_archive_get_media(const char* root, const char* conv_name,
                                       const char* media_name,
                                       const uint8_t media_key[ZV_ARCHIVE_KEY_LEN],
                                       const uint8_t vault_id[ZV_ARCHIVE_ID_LEN], uint8_t* dst,
                                       size_t dst_len) ZV_NOEXCEPT;

/* The writer tag of a 16-byte writer_id, as its 4 bytes read little-endian. */
ZV_EXPORT int32_t zv_writer_tag(const uint8_t writer_id[ZV_ARCHIVE_WRITER_ID_LEN],
                                uint32_t* out_tag) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
