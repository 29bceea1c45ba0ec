#include "pipeline.h"

#include "letters.h"
#include "loaders.h"
#include "shared/relay/relay_list.h"

namespace zv::share {

std::string_view stageName(Stage stage) {
    switch (stage) {
        case Stage::idle:
            return "idle";
        case Stage::prepare:
            return "prepare";
        case Stage::upload:
            return "upload";
        case Stage::letter:
            return "letter";
        case Stage::done:
            return "done";
    }
    return "?";
}

SendPipeline::SendPipeline(ShareEnv& env, std::shared_ptr<SendObserver> observer, Request request)
    : env_(env),
      observer_(observer ? std::move(observer) : std::make_shared<SendObserver>()),
      request_(std::move(request)) {}

void SendPipeline::setStage(Stage stage) {
    observer_->stageChanged(stage);
}

void SendPipeline::reportUploadProgress(std::size_t done, std::size_t total, std::size_t item_index,
                                        std::size_t item_count) {
    observer_->sendingProgress(done, total, item_index, item_count);
}

void SendPipeline::run() {
    ShareEnv* env = &env_;
    env_.await([env] {
        relay::probeRelays(env->relay);
        return true;
    });
    std::vector<SendItem> taken;
    const auto& providers = request_.providers;
    const int n = int(providers.size());
    SendOutcome outcome;
    outcome.chosen = providers.size();
    for (int i = 1; i <= n; ++i) {
        observer_->batchChanged(i, n);
        const auto& p = *providers[std::size_t(i - 1)];
        const std::string position = std::to_string(i) + "/" + std::to_string(n);
        env_.log("sheet ITEM " + position + " types=" + firstTypes(p));
        if (auto item = intakeAttachment(p)) {
            taken.push_back(std::move(*item));
        } else {
            // In no letter: neither this send nor the main application sends it.
            ++outcome.dropped;
            env_.log("sheet DROPPED item=" + position + " -- not taken in, nothing sends it");
        }
    }
    std::vector<json::Json> records;
    records.reserve(taken.size());
    for (auto& t : taken) records.push_back(std::move(t.record));
    LaidLetters laid =
        saveLetters(env_, std::move(records), request_.caption, request_.selected, request_.titles);
    observer_->lettersLaid();

    setStage(Stage::upload);
    const std::size_t m = laid.items.size();
    std::vector<bool> uploaded(m, false);
    auto self = shared_from_this();
    for (std::size_t k = 0; k < m; ++k) {
        observer_->batchChanged(int(k + 1), int(m));
        const json::Json* manifest = json::member(laid.items[k], "manifest");
        if (manifest && manifest->is_object()) {
            const std::vector<relay::UploadChunk>& chunks = taken[k].chunks;
            uploaded[k] = env_.await([env, self, &chunks, k, m] {
                return relay::uploadChunks(env->relay, chunks, self.get(), k, m);
            });
            if (!uploaded[k]) ++outcome.failCount;
        } else {
            uploaded[k] = true;
        }
    }
    observer_->batchChanged(0, 0);
    setStage(Stage::letter);
    outcome.items = m;
    // A chat for which nothing could be taken in was sent nothing.
    const bool nothing_taken = m == 0 && outcome.dropped > 0;
    const bool delivered = deliverLetters(
        env_, laid, Delivery{uploaded, m, outcome.failCount, nothing_taken}, *observer_);
    outcome.delivered = delivered && outcome.failCount == 0;
    finishSend(outcome);
}

void SendPipeline::finishSend(const SendOutcome& outcome) {
    setStage(Stage::done);
    observer_->sendFinished(outcome);
    // Only what the main application will send lengthens the close.
    if (outcome.failCount > 0)
        env_.sleep(std::chrono::nanoseconds(1'800'000'000));
    else
        env_.sleep(std::chrono::nanoseconds(800'000'000));
    observer_->sendClosed();
}

}  // namespace zv::share
