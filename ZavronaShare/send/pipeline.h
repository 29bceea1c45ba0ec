#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZavronaShare/app/share_env.h"
#include "platform/providers/providers.h"
#include "platform/text/json.h"
#include "shared/relay/blob_upload.h"

// The send: the intake of the attachments one at a time (videos compressed,
// media sealed into chunk files), the letters laid in `pendingShare`, the
// upload of each item's chunks, the letter texts and wakes, and the hand-off
// to the main application. It knows nothing of the sheet: whoever shows the
// send observes it.
namespace zv::share {

enum class Stage { idle, prepare, upload, letter, done };
// The stage's word in the log ("prepare", "upload", ...).
std::string_view stageName(Stage stage);

// What came of a send, for whoever shows it or reports it.
struct SendOutcome {
    // The attachments chosen for the send.
    std::size_t chosen = 0;
    // Attachments that could not be taken in: nobody will send them.
    std::size_t dropped = 0;
    std::size_t items = 0;
    // Items whose upload failed; the main application sends them.
    int failCount = 0;
    // Every item uploaded and lettered, and woken for every chat that is not
    // a group; otherwise the rest is left to the main application.
    bool delivered = false;
};

// Told what the send does. Every call comes on the main actor except
// sendingProgress, which comes from the upload's workers and must return at
// once.
class SendObserver {
  public:
    virtual ~SendObserver() = default;
    virtual void stageChanged(Stage) {}
    // The position of the attachment or item at work, counted from 1, and
    // their number; both 0 between the stages.
    virtual void batchChanged(int /*index*/, int /*total*/) {}
    // Compression and sealing progress of the current attachment.
    virtual void itemProgress(const std::string& /*label*/, const std::string& /*detail*/,
                              double /*fraction*/) {}
    virtual void lettersLaid() {}
    virtual void sendingProgress(std::size_t /*done*/, std::size_t /*total*/,
                                 std::size_t /*position*/, std::size_t /*count*/) {}
    virtual void chatDone(const std::string& /*name*/, bool /*complete*/) {}
    // At the stage "done", before the pause that ends the send.
    virtual void sendFinished(const SendOutcome&) {}
    // The last step: the extension may close.
    virtual void sendClosed() {}
};

// One attachment taken in: its item record and, for media, the sealed chunks
// the upload posts.
struct SendItem {
    json::Json record;
    std::vector<relay::UploadChunk> chunks;
};

class SendPipeline final : public relay::UploadProgressSink,
                           public std::enable_shared_from_this<SendPipeline> {
  public:
    struct Request {
        std::vector<std::shared_ptr<providers::ItemProvider>> providers;
        std::string caption;
        // The chosen chat names, in order of selection.
        std::vector<std::string> selected;
        // Chat name to title, for the letters; a name without one is its own.
        std::map<std::string, std::string> titles;
    };

    SendPipeline(ShareEnv& env, std::shared_ptr<SendObserver> observer, Request request);

    // The whole send, on the main actor; ends with sendClosed.
    void run();

    // The stages, in the order run() takes them.
    std::optional<SendItem> intakeAttachment(const providers::ItemProvider& provider);
    std::optional<SendItem> buildManifest(const MediaSource& source, const std::string& kind,
                                          const std::string& ext,
                                          const std::optional<std::string>& name,
                                          const std::optional<std::string>& preview);

    void reportUploadProgress(std::size_t done, std::size_t total, std::size_t item_index,
                              std::size_t item_count) override;

  private:
    void setStage(Stage stage);
    void finishSend(const SendOutcome& outcome);
    ShareEnv& env_;
    std::shared_ptr<SendObserver> observer_;
    Request request_;
};

}  // namespace zv::share
