#include "send/letters.h"
#include "send/loaders.h"
#include "shared/diary.h"
#include "shared/relay/blob_upload.h"
#include "shared/relay/relay_list.h"
#include "ui/picker.h"

namespace zv::share {

namespace types = providers::types;

void SharePickerController::startSend() {
    if (selected.empty()) return;
    end_editing();
    const std::string caption_text = caption->text;
    bar->hidden = true;
    road->hidden = false;
    collection->user_interaction = false;
    search->enabled = false;
    status->text = env_.text("Sending…");
    for (const auto& name : selected) sends[name] = Send::waiting();
    refreshVisibleCells(false);
    env_.log("sheet SEND tapped items=" + std::to_string(attachments.size()) +
             " peers=" + std::to_string(selected.size()));
    watchHost();
    setStage("prepare");
    ShareEnv* env = &env_;
    env_.post([env] {
        const std::string report = env->await([env] { return shared::netEnv(*env->ctx); });
        env->log("sheet NET " + report);
    });
    bool web_link = false;
    for (const auto& a : attachments)
        if (a->hasItemConformingToTypeIdentifier(types::url) &&
            !a->hasItemConformingToTypeIdentifier(types::file_url))
            web_link = true;
    std::vector<ProviderRef> chosen;
    for (const auto& a : attachments)
        if (!web_link || a->hasItemConformingToTypeIdentifier(types::url) ||
            a->hasItemConformingToTypeIdentifier(types::plain_text))
            chosen.push_back(a);
    auto self = std::static_pointer_cast<SharePickerController>(shared_from_this());
    env_.post([self, chosen, caption_text, names = selected] {
        self->runSendTask(chosen, caption_text, names);
    });
}

void SharePickerController::runSendTask(std::vector<ProviderRef> providers,
                                        std::string caption_text, std::vector<std::string> chosen) {
    ShareEnv* env = &env_;
    env_.await([env] {
        relay::probeRelays(env->relay);
        return true;
    });
    std::vector<json::Json> items;
    const int n = int(providers.size());
    int intake_failures = 0;
    for (int i = 1; i <= n; ++i) {
        batchIndex = i;
        batchTotal = n;
        const auto& p = *providers[std::size_t(i - 1)];
        env_.log("sheet ITEM " + std::to_string(i) + "/" + std::to_string(n) +
                 " types=" + firstTypes(p));
        if (auto item = intakeAttachment(p))
            items.push_back(std::move(*item));
        else
            ++intake_failures;
    }
    LaidLetters laid = saveLetters(env_, std::move(items), caption_text, chosen, *this);

    setStage("upload");
    const std::size_t m = laid.items.size();
    std::vector<bool> uploaded(m, false);
    int failCount = 0;
    auto self = std::static_pointer_cast<SharePickerController>(shared_from_this());
    for (std::size_t k = 0; k < m; ++k) {
        batchIndex = int(k + 1);
        batchTotal = int(m);
        const json::Json* manifest = json::member(laid.items[k], "manifest");
        if (manifest && manifest->is_object()) {
            const json::Json copy = *manifest;
            uploaded[k] = env_.await([env, self, copy, k, m] {
                return relay::uploadChunks(env->relay, copy, self.get(), k, m);
            });
            if (!uploaded[k]) ++failCount;
        } else {
            uploaded[k] = true;
        }
    }
    batchIndex = 0;
    batchTotal = 0;
    setStage("letter");
    // When nothing at all could be taken in, the send failed: no chat shows
    // it as sent, and the log counts the attachments lost.
    const bool intake_failed = m == 0 && intake_failures > 0;
    if (intake_failed) failCount += intake_failures;
    deliverLetters(env_, laid, Delivery{uploaded, m, failCount, intake_failed}, *this);
    finishSend(failCount);
}

void SharePickerController::finishSend(int failCount) {
    lastFailCount = failCount;
    setStage("done");
    if (failCount > 0) {
        showStillOnTheWay();
        env_.sleep(std::chrono::nanoseconds(1'800'000'000));
    } else {
        env_.sleep(std::chrono::nanoseconds(800'000'000));
    }
    if (onClose) onClose();
}

}  // namespace zv::share
