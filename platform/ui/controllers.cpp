#include <algorithm>

#include "ui.h"

namespace zv::ui {

View& ViewController::view() {
    return *view_ptr();
}

std::shared_ptr<View> ViewController::view_ptr() {
    if (!view_) {
        view_ = load_view();
        safe_guide_ = std::make_shared<LayoutGuide>();
        safe_guide_->name = "safeArea";
        keyboard_guide_ = std::make_shared<LayoutGuide>();
        keyboard_guide_->name = "keyboard";
        view_->add_subview(safe_guide_);
        view_->add_subview(keyboard_guide_);
        viewDidLoad();
    }
    return view_;
}

LayoutGuide* ViewController::safe_area_guide() {
    view();
    return safe_guide_.get();
}

LayoutGuide* ViewController::keyboard_guide() {
    view();
    return keyboard_guide_.get();
}

std::shared_ptr<View> ViewController::load_view() {
    auto v = std::make_shared<View>();
    v->name = "view";
    return v;
}

void ViewController::appear(bool animated) {
    view();
    viewDidAppear(animated);
}

void ViewController::present(std::shared_ptr<ViewController> vc, bool animated,
                             std::function<void()> completion) {
    if (presented_) return;
    presented_ = std::move(vc);
    presented_->presenting_ = this;
    if (presented_->modal_presentation_style == "pageSheet" && !presented_->sheet)
        presented_->sheet = std::make_shared<SheetPresentationController>();
    presented_->appear(animated);
    if (completion) completion();
}

void ViewController::dismiss(bool, std::function<void()> completion) {
    if (presented_) {
        presented_->presenting_ = nullptr;
        presented_.reset();
    }
    if (completion) completion();
}

void ViewController::swipe_presented_away() {
    auto p = presented_;
    if (!p) return;
    p->presenting_ = nullptr;
    presented_.reset();
    if (p->sheet && p->sheet->did_dismiss) p->sheet->did_dismiss();
}

namespace {
void resign_all(View& v) {
    if (auto* f = dynamic_cast<TextField*>(&v)) f->first_responder = false;
    for (const auto& s : v.subviews()) resign_all(*s);
}
}  // namespace

void ViewController::end_editing() {
    if (view_) resign_all(*view_);
}

void ViewController::lay_out_in(Rect frame) {
    View& v = view();
    v.frame = frame;
    safe_guide_->frame = {safe_area.left, safe_area.top,
                          std::max(0.0, frame.width - safe_area.left - safe_area.right),
                          std::max(0.0, frame.height - safe_area.top - safe_area.bottom)};
    // No software keyboard on this host: the guide sits on the bottom edge.
    keyboard_guide_->frame = {0, frame.height, frame.width, 0};
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root)
    : root_(std::move(root)) {}

void NavigationController::viewDidLoad() {
    view().add_subview(root_->view_ptr());
    bar_ = std::make_shared<View>();
    bar_->name = "navBar";
    view().add_subview(bar_);
    refresh_bar();
}

void NavigationController::refresh_bar() {
    if (!bar_) return;
    while (!bar_->subviews().empty()) bar_->subviews().back()->remove_from_superview();
    auto title = std::make_shared<Label>();
    title->name = "title";
    title->text = root_->navigation_item.title;
    title->font = {17, Weight::semibold};
    title->alignment = Alignment::center;
    bar_->add_subview(title);
    if (root_->navigation_item.left) {
        auto close = std::make_shared<Button>();
        close->name = "barLeft";
        close->image = Image::named_symbol("xmark", 15, Weight::bold);
        close->accessibility_label = "Close";
        close->corner_radius = 15;
        close->background = colors::white.with_alpha(0.12);
        close->action = root_->navigation_item.left->action;
        bar_->add_subview(close);
    }
}

void NavigationController::viewDidAppear(bool animated) {
    root_->appear(animated);
}

void NavigationController::lay_out_in(Rect frame) {
    ViewController::lay_out_in(frame);
    refresh_bar();
    root_->safe_area = {kBarHeight, 0, 0, 0};
    root_->lay_out_in({0, 0, frame.width, frame.height});
    bar_->frame = {0, 0, frame.width, kBarHeight};
    for (const auto& s : bar_->subviews()) {
        if (s->name == "title") {
            auto* l = static_cast<Label*>(s.get());
            const Size m = measurer().measure(l->text, l->font, frame.width - 120, 1);
            l->frame = {(frame.width - m.width) / 2, (kBarHeight - m.height) / 2, m.width,
                        m.height};
        } else {
            s->frame = {16, (kBarHeight - 30) / 2, 30, 30};
        }
    }
}

Window::Window(Size size, std::shared_ptr<ViewController> root)
    : size_(size), root_(std::move(root)) {}

void Window::show() {
    layout();
    root_->appear(false);
    layout();
}

std::vector<ViewController*> Window::chain() const {
    std::vector<ViewController*> out;
    for (ViewController* c = root_.get(); c; c = c->presented().get()) out.push_back(c);
    return out;
}

std::vector<std::string> Window::layout() {
    std::vector<std::string> issues;
    Rect frame{0, 0, size_.width, size_.height};
    for (ViewController* c : chain()) {
        if (c != root_.get()) {
            // A page sheet at the large detent leaves a strip of the host.
            const double top = c->sheet ? 40 : 0;
            frame = {0, top, size_.width, size_.height - top};
        }
        c->lay_out_in(frame);
        auto more = ui::layout(c->view());
        issues.insert(issues.end(), more.begin(), more.end());
    }
    return issues;
}

std::string Window::dump() const {
    std::string out;
    for (ViewController* c : chain()) out += ui::dump(c->view());
    return out;
}

}  // namespace zv::ui
