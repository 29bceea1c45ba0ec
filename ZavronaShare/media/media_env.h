#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "platform/dispatch/tasks.h"
#include "platform/media/media.h"
#include "shared/context.h"
#include "temporaries.h"
#include "video_gate.h"

// What the media pipeline needs of its process, in one place: the shared
// layer's context (items, diary, blob shelf), the media engine, the clock of
// its watchdogs, the temporary folder, the system log and the blob upload.
// A real run uses MediaEnv::process(); tests build their own.
namespace zv::share {

// [A-Za-z0-9]{1,10}: only such an extension from outside names a file of ours.
bool isSafeExtension(std::string_view ext);

struct MediaEnv {
    shared::Context* ctx = nullptr;
    media::Engine* engine = nullptr;
    dispatch::Timeline* timeline = &dispatch::system_timeline();
    std::filesystem::path tempDir = std::filesystem::temp_directory_path();
    // Where the files made in tempDir are noted for the signal path.
    Temporaries* temporaries = &Temporaries::process();
    // The platform's system log; stderr unless replaced.
    std::function<void(std::string_view)> systemLog;
    // Posts one sealed blob to the relays; unset means the relay client's
    // `putBlob` over the context.
    std::function<bool(std::string_view blobId, std::span<const std::uint8_t> sealed)> putBlob;
    // Writes one sealed chunk file; unset means the shared blob shelf.
    std::function<bool(std::string_view blobId, std::span<const std::uint8_t> sealed)> storeChunk;
    // The limit of every single engine call.
    std::chrono::milliseconds engineTimeLimit{std::chrono::minutes(10)};
    // Serialises the first creation of `blobKeySeed`.
    std::mutex seedMutex;
    // The process's one compression gate.
    VideoCompressGate gate;

    void log(std::string_view line) const;
    bool upload(std::string_view blobId, std::span<const std::uint8_t> sealed) const;
    bool store(std::string_view blobId, std::span<const std::uint8_t> sealed) const;
    media::CallLimits limits(const dispatch::Cancellation* cancel = nullptr) const {
        return {cancel, engineTimeLimit};
    }

    // Over the process's shared context and the FFmpeg engine; never destroyed.
    static MediaEnv& process();
};

}  // namespace zv::share
