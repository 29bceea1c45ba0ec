#include "share_view_controller.h"

#include "ZavronaShare/app/avatars.h"
#include "ZavronaShare/app/name_digests.h"
#include "ZavronaShare/send/wall.h"
#include "platform/text/json.h"
#include "shared/items.h"

namespace zv::share {

std::vector<ShareChat> loadShareChats(const ShareEnv& env) {
    std::vector<ShareChat> out;
    auto bytes = shared::sharedItem(*env.ctx, shared::items::kShareChats);
    if (!bytes) return out;
    auto v = json::parse(*bytes);
    if (!v || !v->is_array()) return out;
    std::vector<std::map<std::string, std::string>> dicts;
    for (const auto& e : *v) {
        auto d = json::string_map(e);
        if (!d) return {};
        dicts.push_back(std::move(*d));
    }
    for (const auto& d : dicts) {
        ShareChat c = chatFromDictionary(d);
        if (!c.name.empty()) out.push_back(std::move(c));
    }
    return out;
}

ShareChat fixedTargets(const ShareEnv& env, const std::vector<ShareChat>& chats) {
    ShareChat wall;
    wall.name = std::string(kWallTarget);
    wall.title = env.text("My wall");
    for (const auto& c : chats) {
        if (c.name != "Saved Messages") continue;
        wall.initial = c.initial;
        wall.colorHex = c.colorHex;
        wall.thumb = c.thumb;
        return wall;
    }
    wall.initial = avatarInitial(wall.title, "");
    wall.colorHex = std::string(chatPalette[std::size_t(paletteIndex(kWallTarget))]);
    return wall;
}

ShareViewController::ShareViewController(ShareEnv& env, host::ShareExtensionContext* context)
    : env_(env), context_(context) {}

void ShareViewController::viewDidLoad() {
    view().background = ui::colors::black.with_alpha(0.25);
}

void ShareViewController::viewDidAppear(bool) {
    presentPicker();
}

std::function<void()> ShareViewController::closeAction() {
    std::weak_ptr<ShareViewController> weak =
        std::static_pointer_cast<ShareViewController>(shared_from_this());
    auto closing = closing_;
    return [weak, closing] {
        auto self = weak.lock();
        if (!self) return;
        // A cancel during a send and the send's own finish both close: the
        // request completes once.
        if (!closing->claim()) return;
        self->dismiss(true, [weak] {
            auto me = weak.lock();
            if (me && me->context_) me->context_->completeRequest();
        });
    };
}

void ShareViewController::presentPicker() {
    if (shown) return;
    shown = true;
    auto sheet = std::make_shared<SharePickerController>(env_);
    if (context_) {
        std::vector<ProviderRef> attachments;
        bool all_extension_items = true;
        for (const auto& item : context_->inputItems()) {
            if (auto* e = std::get_if<host::ExtensionItem>(&item))
                attachments.insert(attachments.end(), e->attachments.begin(), e->attachments.end());
            else
                all_extension_items = false;
        }
        if (all_extension_items) sheet->attachments = std::move(attachments);
    }
    sheet->chats = loadShareChats(env_);
    const auto& intent = context_ ? context_->intent() : std::nullopt;
    if (intent && intent->conversationIdentifier && !intent->conversationIdentifier->empty()) {
        std::string c = *intent->conversationIdentifier;
        if (c.rfind("n:", 0) == 0) {
            shared::Context* ctx = env_.ctx;
            auto entry =
                ctx->alias_queue().sync([ctx, c] { return shared::resolveAlias(*ctx, c); });
            if (entry) c = *entry;
        }
        int known = 0;
        for (const auto& chat : sheet->chats)
            if (chat.name == c) known = 1;
        // Chat names reach the log only as digests.
        env_.log("sheet intent chat=" + nameDigest16(c) + " known=" + std::to_string(known) +
                 " -- the finger picks");
    } else {
        env_.log("sheet intent none");
    }
    sheet->onClose = closeAction();
    auto nav = std::make_shared<ui::NavigationController>(sheet);
    nav->modal_presentation_style = "pageSheet";
    nav->interface_style = "dark";
    nav->view().background = ui::colors::clear;
    nav->sheet = std::make_shared<ui::SheetPresentationController>();
    nav->sheet->detents = {"medium", "large"};
    nav->sheet->grabber_visible = true;
    std::weak_ptr<ShareViewController> weak =
        std::static_pointer_cast<ShareViewController>(shared_from_this());
    std::weak_ptr<SharePickerController> weak_sheet = sheet;
    nav->sheet->did_dismiss = [weak, weak_sheet] {
        auto self = weak.lock();
        auto s = weak_sheet.lock();
        if (self && s) self->logDismissed(*s);
    };
    sheet_ = sheet;
    present(nav, true);
}

void ShareViewController::logDismissed(SharePickerController& sheet) {
    env_.log("sheet DISMISSED by hand stage=" + std::string(stageName(sheet.stage)));
    if (sheet.onClose) sheet.onClose();
}

}  // namespace zv::share
