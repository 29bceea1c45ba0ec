#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dispatch/tasks.h"
#include "platform/http/http.h"
#include "shared/letters/letter_keys.h"

// What the relay client needs of its process, in one place so tests can build
// their own: the shared items, the diary, the clock, the HTTP client, the door
// list, the ratchet memo, the blob shelf and the progress display.
namespace zv::relay {

using Bytes = std::vector<std::uint8_t>;
using Bases = std::vector<std::string>;

// Set once by whoever stops a piece of work; waits and calls in flight end at
// once.
using CancelFlag = dispatch::Cancellation;

// The relays that answered the last health probe, fastest first. Readers take
// a copy; a probe replaces the whole list.
class RelayDoors {
  public:
    Bases copy() const;
    void replace(Bases doors);

  private:
    mutable std::mutex mu_;
    Bases doors_;
};

// The process's door list; made on first use, never destroyed.
RelayDoors& processRelayDoors();

// Where upload progress is shown (the send's sheet); called after each
// delivered chunk, must return at once.
class UploadProgressSink {
  public:
    virtual ~UploadProgressSink() = default;
    virtual void reportUploadProgress(std::size_t done, std::size_t total, std::size_t item_index,
                                      std::size_t item_count) = 0;
};

struct RelayContext {
    shared::ItemReader items;
    // Takes the event text of one share-diary line.
    std::function<void(std::string_view)> diary;
    const clock::Clock* clock = &clock::system_clock();
    http::Client* http = nullptr;
    RelayDoors* doors = &processRelayDoors();
    letters::RatchetMemo* memo = &letters::processRatchetMemo();
    // The sealed chunk named by a blob id in the blob shelf.
    std::function<std::optional<Bytes>(std::string_view blob_id)> read_chunk;
    // Seals a wake payload under a key with a fresh nonce; empty means
    // `sealWithFreshNonce`. Absent when no nonce or no seal could be had.
    std::function<std::optional<Bytes>(std::span<const std::uint8_t, 32>,
                                       std::span<const std::uint8_t>)>
        seal;
    // The back-off after a 429; empty means a real wait that a cancel ends.
    std::function<void(std::chrono::milliseconds, const CancelFlag*)> pause;

    void log(std::string_view line) const {
        if (diary) diary(line);
    }
    void back_off(std::chrono::milliseconds d, const CancelFlag* cancel) const;
};

}  // namespace zv::relay
