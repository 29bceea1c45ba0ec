#pragma once
// A conversation's log on disk: whole reads that survive a file cut under
// them, the record of the log's durable end, and appends that cut back only
// bytes no writer ever answered for.
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/bytes.h"

namespace zv::archive::log {

// In a conversation's directory.
constexpr const char* kLogName = "conversation.zvlog";
// The durable end of the log beside it: where its last answered entry ends,
// that entry's length and block header (so that a record which no longer
// fits the log is known), and the number after the highest block_seq below
// that end. Readers of the log do not need it; a log without one is walked.
constexpr const char* kEndName = "conversation.zvend";
constexpr std::size_t kEndLen = 44;

enum class Read { ok, stray, failed };
// The whole log at `path`, read into `out` rather than mapped: a process that
// cuts the file short under a mapping would end the reader with SIGBUS. A
// missing log reads as empty, a path that is not a regular file as `stray`;
// a log that ends early, or whose size or change time moves during the read,
// fails.
Read read_whole_log(const std::string& path, std::vector<std::uint8_t>& out);

// The number after the highest block_seq of any block in the log of the
// conversation directory `dir` (0 for none; UINT64_MAX once a block holds
// it). False when the log is there but cannot be read.
bool seq_floor(const std::string& dir, std::uint64_t& floor);

// Appends one entry (its length prefix, then the block) to the log of `dir`;
// the caller holds the root lock. Bytes past the durable end that form no
// whole entry (a writer died inside one) are cut off first. When they lie
// before it, or the record no longer fits a log that would need cutting, the
// log is damaged: nothing is written and the answer is false. The entry is
// on stable storage, and the record names it, before this answers true.
bool append_entry(const std::string& dir, ByteView entry);

// Forgets what this process knows of the logs it left whole, so that the next
// call finds everything on disk as another process would.
void forget_known_logs();

}  // namespace zv::archive::log
