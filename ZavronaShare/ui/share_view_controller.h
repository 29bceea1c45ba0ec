#pragma once

#include <memory>
#include <vector>

#include "ZavronaShare/app/share_env.h"
#include "avatar_cell.h"
#include "picker.h"
#include "platform/host/share_context.h"
#include "platform/ui/ui.h"

namespace zv::share {

std::vector<ShareChat> loadShareChats(const ShareEnv& env);
ShareChat fixedTargets(const ShareEnv& env, const std::vector<ShareChat>& chats);

// The extension's principal class: dims the host, presents the sheet once,
// and owns the two ways out (the close action and the swipe-away).
class ShareViewController final : public ui::ViewController {
  public:
    ShareViewController(ShareEnv& env, host::ShareExtensionContext* context);

    bool shown = false;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void presentPicker();
    void logDismissed(SharePickerController& sheet);
    // The sheet once presented.
    std::shared_ptr<SharePickerController> sheet() const { return sheet_.lock(); }

  private:
    std::function<void()> closeAction();
    ShareEnv& env_;
    host::ShareExtensionContext* context_;
    std::weak_ptr<SharePickerController> sheet_;
    std::shared_ptr<dispatch::Once> closing_ = std::make_shared<dispatch::Once>();
};

}  // namespace zv::share
