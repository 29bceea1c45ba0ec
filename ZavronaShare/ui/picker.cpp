#include "picker.h"

#include <algorithm>
#include <cmath>

#include "ZavronaShare/app/name_digests.h"
#include "ZavronaShare/send/letters.h"
#include "ZavronaShare/send/loaders.h"
#include "ZavronaShare/send/wall.h"
#include "glass_panel.h"
#include "platform/text/text.h"
#include "share_view_controller.h"
#include "shared/diary.h"

namespace zv::share {

using namespace zv::ui;

SharePickerController::SharePickerController(ShareEnv& env) : env_(env) {
    search = std::make_shared<TextField>();
    bar = std::make_shared<View>();
    caption = std::make_shared<TextView>();
    captionPlaceholder = std::make_shared<Label>();
    road = std::make_shared<View>();
    progress = std::make_shared<ProgressView>();
    status = std::make_shared<Label>();
    emptyLabel = std::make_shared<Label>();
}

namespace {

void pinToEdges(View& panel, double radius, int system_major) {
    auto glass = glassBackground(false, radius, system_major);
    glass->uses_constraints = true;
    panel.insert_subview(glass, 0);
    activate({equal(glass->anchor(Attr::top), panel.anchor(Attr::top)),
              equal(glass->anchor(Attr::bottom), panel.anchor(Attr::bottom)),
              equal(glass->anchor(Attr::leading), panel.anchor(Attr::leading)),
              equal(glass->anchor(Attr::trailing), panel.anchor(Attr::trailing))});
}

template <typename T>
std::shared_ptr<T> named(std::shared_ptr<T> v, const char* name) {
    v->name = name;
    v->uses_constraints = true;
    return v;
}

}  // namespace

void SharePickerController::viewDidLoad() {
    View& v = view();
    v.background = colors::clear;
    // The panel of the whole view: a glass fill to the edges, square corners.
    auto whole = glassBackground(false, 0, env_.systemMajor);
    whole->frame = {0, 0, 0, 0};
    v.insert_subview(whole, 0);
    whole->uses_constraints = true;
    activate({equal(whole->anchor(Attr::top), v.anchor(Attr::top)),
              equal(whole->anchor(Attr::bottom), v.anchor(Attr::bottom)),
              equal(whole->anchor(Attr::leading), v.anchor(Attr::leading)),
              equal(whole->anchor(Attr::trailing), v.anchor(Attr::trailing))});

    navigation_item.title = env_.text("Send to Zavrona");
    navigation_item.left = BarButtonItem{"close", [this] { cancelTap(); }};
    navigation_item.back_button_mode = "minimal";

    all.clear();
    all.push_back(fixedTargets(env_, chats));
    all.insert(all.end(), chats.begin(), chats.end());
    std::vector<std::string> names;
    for (const auto& c : chats) names.push_back(c.name);
    env_.log("sheet ORDER n=" + std::to_string(chats.size()) + " order=" + namesDigest(names));
    shown = all;
    buildViews();
}

void SharePickerController::buildViews() {
    View& v = view();
    auto searchWrap = named(std::make_shared<View>(), "searchWrap");
    pinToEdges(*searchWrap, 22, env_.systemMajor);
    named(search, "search");
    search->placeholder = env_.text("Search");
    search->font = {17};
    search->on_editing_changed = [this] { searchChanged(); };
    search->should_return = [this] {
        search->first_responder = false;
        return true;
    };
    auto left = std::make_shared<View>();
    left->name = "searchIcon";
    left->frame = {0, 0, 38, 44};
    auto glass = std::make_shared<ImageView>();
    glass->name = "magnifier";
    glass->image = Image::named_symbol("magnifyingglass", 17);
    glass->tint = colors::secondary_label;
    glass->frame = {12, 12, 20, 20};
    left->add_subview(glass);
    search->left_view = left;
    search->add_subview(left);
    searchWrap->add_subview(search);

    collection = named(std::make_shared<CollectionView>(), "grid");
    collection->min_interitem_spacing = 0;
    collection->min_line_spacing = 4;
    collection->background = colors::clear;
    collection->register_cell("c", [this] { return std::make_shared<ShareAvatarCell>(env_); });
    collection->number_of_items = [this] { return numberOfItems(); };
    collection->cell_for_item = [this](IndexPath ip) { return cellForItem(ip); };
    collection->size_for_item = [this](IndexPath) { return sizeForItem(); };
    collection->section_inset = [] { return EdgeInsets{4, 12, 12, 12}; };
    collection->did_select = [this](IndexPath ip) { toggleChat(ip); };

    named(emptyLabel, "empty");
    emptyLabel->text = env_.text("No active chats.\nOpen Zavrona and start a conversation.");
    emptyLabel->lines = 0;
    emptyLabel->alignment = Alignment::center;
    emptyLabel->color = colors::secondary_label;
    emptyLabel->font = {15};
    emptyLabel->hidden = !chats.empty();

    named(bar, "captionBar");
    bar->hidden = true;
    auto captionWrap = named(std::make_shared<View>(), "captionWrap");
    pinToEdges(*captionWrap, 22, env_.systemMajor);
    named(caption, "caption");
    caption->font = {17};
    caption->background = colors::clear;
    caption->inset = {12, 10, 12, 10};
    caption->scroll_enabled = false;
    caption->on_change = [this] { fitCaption(); };
    named(captionPlaceholder, "placeholder");
    captionPlaceholder->text = env_.text("Add a caption…");
    captionPlaceholder->font = {17};
    captionPlaceholder->color = colors::placeholder_text;
    caption->add_subview(captionPlaceholder);
    captionWrap->add_subview(caption);
    sendButton = named(std::make_shared<Button>(), "send");
    sendButton->image = Image::named_symbol("SendButton", 44);
    sendButton->accessibility_label = env_.text("Send");
    sendButton->action = [this] { sendTap(); };
    bar->add_subview(captionWrap);
    bar->add_subview(sendButton);

    named(road, "road");
    road->hidden = true;
    pinToEdges(*road, 22, env_.systemMajor);
    named(status, "status");
    status->font = {15, Weight::medium};
    status->color = colors::label;
    status->lines = 2;
    named(progress, "progress");
    progress->tint = colors::system_blue;
    progress->hidden = true;
    road->add_subview(status);
    road->add_subview(progress);

    for (const auto& s : std::initializer_list<std::shared_ptr<View>>{searchWrap, collection,
                                                                      emptyLabel, bar, road})
        v.add_subview(s);

    View* safe = safe_area_guide();
    View* kb = keyboard_guide();
    captionHeight = equal(caption->anchor(Attr::height), 44.0);
    activate({
        equal(searchWrap->anchor(Attr::top), safe->anchor(Attr::top), 8),
        equal(searchWrap->anchor(Attr::leading), v.anchor(Attr::leading), 16),
        equal(searchWrap->anchor(Attr::trailing), v.anchor(Attr::trailing), -16),
        equal(searchWrap->anchor(Attr::height), 44.0),
        equal(search->anchor(Attr::top), searchWrap->anchor(Attr::top)),
        equal(search->anchor(Attr::bottom), searchWrap->anchor(Attr::bottom)),
        equal(search->anchor(Attr::leading), searchWrap->anchor(Attr::leading)),
        equal(search->anchor(Attr::trailing), searchWrap->anchor(Attr::trailing), -8),
        equal(collection->anchor(Attr::top), searchWrap->anchor(Attr::bottom), 8),
        equal(collection->anchor(Attr::leading), v.anchor(Attr::leading)),
        equal(collection->anchor(Attr::trailing), v.anchor(Attr::trailing)),
        equal(collection->anchor(Attr::bottom), v.anchor(Attr::bottom)),
        equal(emptyLabel->anchor(Attr::top), collection->anchor(Attr::top), 150),
        equal(emptyLabel->anchor(Attr::leading), v.anchor(Attr::leading), 32),
        equal(emptyLabel->anchor(Attr::trailing), v.anchor(Attr::trailing), -32),
        equal(bar->anchor(Attr::leading), v.anchor(Attr::leading), 12),
        equal(bar->anchor(Attr::trailing), v.anchor(Attr::trailing), -12),
        equal(bar->anchor(Attr::bottom), kb->anchor(Attr::top), -10),
        equal(captionWrap->anchor(Attr::top), bar->anchor(Attr::top)),
        equal(captionWrap->anchor(Attr::bottom), bar->anchor(Attr::bottom)),
        equal(captionWrap->anchor(Attr::leading), bar->anchor(Attr::leading)),
        equal(captionWrap->anchor(Attr::trailing), sendButton->anchor(Attr::leading), -8),
        equal(caption->anchor(Attr::top), captionWrap->anchor(Attr::top)),
        equal(caption->anchor(Attr::bottom), captionWrap->anchor(Attr::bottom)),
        equal(caption->anchor(Attr::leading), captionWrap->anchor(Attr::leading)),
        equal(caption->anchor(Attr::trailing), captionWrap->anchor(Attr::trailing)),
        captionHeight,
        equal(captionPlaceholder->anchor(Attr::leading), caption->anchor(Attr::leading), 14),
        equal(captionPlaceholder->anchor(Attr::top), caption->anchor(Attr::top), 12),
        equal(sendButton->anchor(Attr::trailing), bar->anchor(Attr::trailing)),
        equal(sendButton->anchor(Attr::bottom), bar->anchor(Attr::bottom)),
        equal(sendButton->anchor(Attr::width), 44.0),
        equal(sendButton->anchor(Attr::height), 44.0),
        equal(road->anchor(Attr::leading), bar->anchor(Attr::leading)),
        equal(road->anchor(Attr::trailing), bar->anchor(Attr::trailing)),
        equal(road->anchor(Attr::bottom), kb->anchor(Attr::top), -10),
        equal(status->anchor(Attr::top), road->anchor(Attr::top), 12),
        equal(status->anchor(Attr::leading), road->anchor(Attr::leading), 16),
        equal(status->anchor(Attr::trailing), road->anchor(Attr::trailing), -16),
        equal(progress->anchor(Attr::top), status->anchor(Attr::bottom), 10),
        equal(progress->anchor(Attr::leading), road->anchor(Attr::leading), 16),
        equal(progress->anchor(Attr::trailing), road->anchor(Attr::trailing), -16),
        equal(progress->anchor(Attr::bottom), road->anchor(Attr::bottom), -14),
    });
}

std::shared_ptr<CollectionViewCell> SharePickerController::cellForItem(IndexPath ip) {
    auto cell = std::static_pointer_cast<ShareAvatarCell>(collection->dequeue("c", ip));
    const ShareChat& chat = shown[std::size_t(ip.item)];
    std::optional<Send> send;
    if (auto it = sends.find(chat.name); it != sends.end()) send = it->second;
    cell->configureCell(chat, selectedSet.count(chat.name) != 0, send);
    return cell;
}

Size SharePickerController::gridItemSize(double width) {
    const double usable = width - 24;
    const int columns = std::max(4, int(std::floor(usable / 84)));
    // A grid not laid out yet still gets items of at least one point.
    const double item = std::max(1.0, std::floor(usable / columns));
    return {item, item + 22};
}

Size SharePickerController::sizeForItem() const {
    return gridItemSize(collection ? collection->frame.width : 0);
}

void SharePickerController::toggleChat(IndexPath ip) {
    if (ip.item < 0 || std::size_t(ip.item) >= shown.size()) return;
    const std::string name = shown[std::size_t(ip.item)].name;
    if (name == kWallTarget) return startWallHandoff();
    if (selectedSet.count(name)) {
        selectedSet.erase(name);
        selected.erase(std::remove(selected.begin(), selected.end(), name), selected.end());
    } else {
        selectedSet.insert(name);
        selected.push_back(name);
    }
    collection->reload_items({ip});
    bar->hidden = selected.empty();
    collection->content_inset.bottom = selected.empty() ? 0 : 72;
}

void SharePickerController::filterChats() {
    const std::string q = text::lowercase(text::trim_whitespace_only(search->text));
    if (q.empty()) {
        shown = all;
    } else {
        shown.clear();
        for (const auto& c : all)
            if (text::lowercase(c.title).find(q) != std::string::npos ||
                text::lowercase(c.name).find(q) != std::string::npos)
                shown.push_back(c);
    }
    collection->reload_data();
}

void SharePickerController::fitCaption() {
    captionPlaceholder->hidden = !caption->text.empty();
    const double h = caption->size_that_fits({caption->frame.width, 1e9}).height;
    captionHeight->constant = std::min(std::max(h, 44.0), 120.0);
    caption->scroll_enabled = h > 120;
}

void SharePickerController::cancelTap() {
    env_.log("sheet CANCEL by hand stage=" + std::string(stageName(stage)));
    if (onClose) onClose();
}

void SharePickerController::setStage(Stage s) {
    stage = s;
    env_.log("sheet STAGE " + std::string(stageName(s)));
    if (watcher) watcher->stageChanged(s);
}

void SharePickerController::showProgress(const std::string& label, const std::string& detail,
                                         double fraction) {
    const std::string key = label + "#" + std::to_string(batchIndex);
    if (key != lastStage) {
        lastStage = key;
        lastShownPct = -1;
        progress->set_progress(0, false);
    }
    const double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    progress->hidden = false;
    progress->set_progress(f, true);
    const int pct = int(f * 100);
    if (pct == lastShownPct) return;
    lastShownPct = pct;
    std::string prefix;
    if (batchTotal >= 2)
        prefix = std::to_string(batchIndex) + "/" + std::to_string(batchTotal) + "  ";
    std::string t = label + "  " + std::to_string(pct) + "%";
    if (!detail.empty()) t += "   " + detail;
    status->text = prefix + t;
}

void SharePickerController::setOverallProgress(double fraction) {
    const double p = fraction < 1 ? 0.9 * std::max(0.0, fraction) : 0.9;
    for (auto& [name, s] : sends)
        if (s.state != Send::Case::sent) s = Send::sending(p);
    refreshVisibleCells(true);
}

void SharePickerController::markChatDone(const std::string& name, bool ok) {
    sends[name] = ok ? Send::sent() : Send::sending(0.9);
    refreshVisibleCells(true);
}

void SharePickerController::refreshVisibleCells(bool animated) {
    if (!collection) return;
    for (const auto& c : collection->visible_cells()) {
        auto* cell = dynamic_cast<ShareAvatarCell*>(c.get());
        if (!cell || c->index_path.item < 0 || std::size_t(c->index_path.item) >= shown.size())
            continue;
        const std::string& name = shown[std::size_t(c->index_path.item)].name;
        std::optional<Send> send;
        if (auto it = sends.find(name); it != sends.end()) send = it->second;
        cell->applySendState(selectedSet.count(name) != 0, send, animated);
    }
}

void SharePickerController::showSendingProgress(std::size_t done, std::size_t total,
                                                std::size_t position, std::size_t count) {
    auto self = std::static_pointer_cast<SharePickerController>(shared_from_this());
    env_.post([self, done, total, position, count] {
        const double f = double(done) / double(std::max<std::size_t>(total, 1));
        self->showProgress(self->env_.text("Sending"), "", f);
        self->setOverallProgress((f + double(position)) / double(std::max<std::size_t>(count, 1)));
    });
}

void SharePickerController::stageChanged(Stage s) {
    setStage(s);
}

void SharePickerController::batchChanged(int index, int total) {
    batchIndex = index;
    batchTotal = total;
}

void SharePickerController::itemProgress(const std::string& label, const std::string& detail,
                                         double fraction) {
    showProgress(label, detail, fraction);
}

void SharePickerController::lettersLaid() {
    if (watcher) watcher->lettersLaid();
}

void SharePickerController::sendingProgress(std::size_t done, std::size_t total,
                                            std::size_t position, std::size_t count) {
    showSendingProgress(done, total, position, count);
}

void SharePickerController::chatDone(const std::string& name, bool complete) {
    markChatDone(name, complete);
}

void SharePickerController::sendFinished(const SendOutcome& outcome) {
    if (outcome.failCount > 0) showStillOnTheWay();
    if (watcher) watcher->sendFinished(outcome);
}

void SharePickerController::sendClosed() {
    if (onClose) onClose();
}

void SharePickerController::showStillOnTheWay() {
    status->text = env_.text("Some items are still on their way — Zavrona will send them.");
}

void SharePickerController::watchHost() {
    if (hostWatched || !env_.host_notices) return;
    hostWatched = true;
    std::weak_ptr<SharePickerController> weak =
        std::static_pointer_cast<SharePickerController>(shared_from_this());
    ShareEnv* env = &env_;
    const auto watch = [&](const char* notice, const char* word) {
        env_.host_notices->observe(notice, [weak, env, word] {
            env->post([weak, env, word] {
                auto self = weak.lock();
                env->log(std::string("sheet HOST ") + word +
                         " stage=" + std::string(self ? stageName(self->stage) : "?"));
            });
        });
    };
    watch(host::kWillResignActive, "resigned");
    watch(host::kDidEnterBackground, "background");
}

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
    setStage(Stage::prepare);
    ShareEnv* env = &env_;
    env_.post([env] {
        const std::string report = env->await([env] { return shared::netEnv(*env->ctx); });
        env->log("sheet NET " + report);
    });
    namespace types = providers::types;
    bool web_link = false;
    for (const auto& a : attachments)
        if (a->hasItemConformingToTypeIdentifier(types::url) &&
            !a->hasItemConformingToTypeIdentifier(types::file_url))
            web_link = true;
    SendPipeline::Request request;
    for (const auto& a : attachments)
        if (!web_link || a->hasItemConformingToTypeIdentifier(types::url) ||
            a->hasItemConformingToTypeIdentifier(types::plain_text))
            request.providers.push_back(a);
    request.caption = caption_text;
    request.selected = selected;
    for (const auto& c : all) request.titles.emplace(c.name, c.title);
    auto self = std::static_pointer_cast<SharePickerController>(shared_from_this());
    auto pipeline = std::make_shared<SendPipeline>(env_, self, std::move(request));
    env_.post([pipeline] { pipeline->run(); });
}

void SharePickerController::startWallHandoff() {
    if (handing) return;
    handing = true;
    end_editing();
    bar->hidden = true;
    road->hidden = false;
    collection->user_interaction = false;
    search->enabled = false;
    status->text = env_.text("Preparing");
    env_.log("sheet WALL hand items=" + std::to_string(attachments.size()));
    std::weak_ptr<SharePickerController> weak =
        std::static_pointer_cast<SharePickerController>(shared_from_this());
    ShareEnv* env = &env_;
    auto items = attachments;
    env_.post([weak, env, items] {
        const bool laid = env->await([env, items] { return handItemsToWall(*env, items); });
        if (laid) {
            postPendingNotice(*env);
            env->await([env] {
                postWallNotice(*env);
                return true;
            });
        }
        if (auto self = weak.lock())
            if (self->onClose) self->onClose();
    });
}

}  // namespace zv::share
