#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/share_env.h"
#include "providers/providers.h"
#include "text/json.h"
#include "ui/avatar_cell.h"
#include "ui/ui.h"

namespace zv::share {

using ProviderRef = std::shared_ptr<providers::ItemProvider>;

// The sheet: search, the grid of chats with "My wall" in front, the caption
// bar with the send button, and the progress area of a running send. It runs
// on the main loop; work off it is awaited through ShareEnv::await.
class SharePickerController final : public ui::ViewController, public relay::UploadProgressSink {
  public:
    using Send = ShareAvatarCell::Send;
    explicit SharePickerController(ShareEnv& env);

    std::vector<ProviderRef> attachments;
    std::function<void()> onClose;
    std::vector<ShareChat> chats;
    std::vector<ShareChat> all;
    std::vector<ShareChat> shown;
    std::vector<std::string> selected;
    std::set<std::string> selectedSet;
    std::map<std::string, Send> sends;
    std::shared_ptr<ui::TextField> search;
    std::shared_ptr<ui::CollectionView> collection;
    std::shared_ptr<ui::View> bar;
    std::shared_ptr<ui::TextView> caption;
    std::shared_ptr<ui::Label> captionPlaceholder;
    std::shared_ptr<ui::Button> sendButton;
    std::shared_ptr<ui::View> road;
    std::shared_ptr<ui::ProgressView> progress;
    std::shared_ptr<ui::Label> status;
    std::shared_ptr<ui::Label> emptyLabel;
    ui::ConstraintRef captionHeight;
    bool handing = false;
    std::string stage = "idle";
    bool hostWatched = false;
    int lastShownPct = -1;
    std::string lastStage;
    int batchIndex = 0;
    int batchTotal = 0;
    // Told every stage change (the program's snapshots).
    std::function<void(const std::string&)> onStage;

    void viewDidLoad() override;

    // Grid callbacks.
    int numberOfItems() const { return int(shown.size()); }
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::IndexPath ip);
    ui::Size sizeForItem() const;
    static ui::Size gridItemSize(double width);
    void toggleChat(ui::IndexPath ip);
    void searchChanged() { filterChats(); }
    void filterChats();
    void fitCaption();
    void cancelTap();

    // For the send task and the intake.
    void setStage(const std::string& s);
    void showProgress(const std::string& label, const std::string& detail, double fraction);
    void setOverallProgress(double fraction);
    void markChatDone(const std::string& name, bool ok);
    void refreshVisibleCells(bool animated);
    void showSendingProgress(std::size_t done, std::size_t total, std::size_t position,
                             std::size_t count);
    void reportUploadProgress(std::size_t done, std::size_t total, std::size_t item_index,
                              std::size_t item_count) override;
    void showStillOnTheWay();
    void watchHost();
    void startWallHandoff();

    // The send (send.cpp).
    void sendTap() { startSend(); }
    void startSend();
    void runSendTask(std::vector<ProviderRef> providers, std::string caption_text,
                     std::vector<std::string> chosen);
    void finishSend(int failCount);
    // The failures counted by the last send; -1 before one finished.
    int lastFailCount = -1;

    // The intake of one attachment (intake.cpp) and its manifest (manifest.cpp).
    std::optional<json::Json> intakeAttachment(const providers::ItemProvider& provider);
    std::optional<json::Json> buildManifest(const MediaSource& source, const std::string& kind,
                                            const std::string& ext,
                                            const std::optional<std::string>& name,
                                            const std::optional<std::string>& preview);

    ShareEnv& env() { return env_; }

  private:
    void buildViews();
    ShareEnv& env_;
    std::weak_ptr<SharePickerController> weak_self() {
        return std::static_pointer_cast<SharePickerController>(shared_from_this());
    }
};

}  // namespace zv::share
