#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZavronaShare/app/share_env.h"
#include "ZavronaShare/send/pipeline.h"
#include "avatar_cell.h"
#include "platform/providers/providers.h"
#include "platform/text/json.h"
#include "platform/ui/ui.h"

namespace zv::share {

using ProviderRef = std::shared_ptr<providers::ItemProvider>;

// The sheet: search, the grid of chats with "My wall" in front, the caption
// bar with the send button, and the progress area of a running send, which
// it observes. It runs on the main loop; work off it is awaited through
// ShareEnv::await.
class SharePickerController final : public ui::ViewController, public SendObserver {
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
    Stage stage = Stage::idle;
    bool hostWatched = false;
    int lastShownPct = -1;
    std::string lastStage;
    int batchIndex = 0;
    int batchTotal = 0;
    // Told the stages, the laying of the letters and the end of a send after
    // the sheet (the program's snapshots, phase times and exit status).
    std::shared_ptr<SendObserver> watcher;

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
    void setStage(Stage s);
    void showProgress(const std::string& label, const std::string& detail, double fraction);
    void setOverallProgress(double fraction);
    void markChatDone(const std::string& name, bool ok);
    void refreshVisibleCells(bool animated);
    void showSendingProgress(std::size_t done, std::size_t total, std::size_t position,
                             std::size_t count);
    void showStillOnTheWay();
    void watchHost();
    void startWallHandoff();

    // The send: freezes the sheet and starts the send pipeline over it.
    void sendTap() { startSend(); }
    void startSend();

    // What the send pipeline tells the sheet.
    void stageChanged(Stage s) override;
    void batchChanged(int index, int total) override;
    void itemProgress(const std::string& label, const std::string& detail,
                      double fraction) override;
    void lettersLaid() override;
    void sendingProgress(std::size_t done, std::size_t total, std::size_t position,
                         std::size_t count) override;
    void chatDone(const std::string& name, bool complete) override;
    void sendFinished(const SendOutcome& outcome) override;
    void sendClosed() override;

    ShareEnv& env() { return env_; }

  private:
    void buildViews();
    ShareEnv& env_;
    std::weak_ptr<SharePickerController> weak_self() {
        return std::static_pointer_cast<SharePickerController>(shared_from_this());
    }
};

}  // namespace zv::share
