#include "avatar_cell.h"

#include <algorithm>
#include <cmath>

#include "platform/text/text.h"

namespace zv::share {

using namespace zv::ui;

ShareChat chatFromDictionary(const std::map<std::string, std::string>& d) {
    const auto get = [&](const char* k) -> std::optional<std::string> {
        auto it = d.find(k);
        return it == d.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    ShareChat c;
    if (auto t = get("thumb"))
        if (auto bytes = text::base64_decode(*t)) c.thumb = Image::decode(*bytes);
    c.name = get("name").value_or("");
    c.title = get("title").value_or(get("name").value_or(""));
    c.initial = get("initial").value_or("?");
    c.colorHex = get("colorHex").value_or("#30B0C7");
    return c;
}

namespace {
std::shared_ptr<ShapeLayer> ring_layer(Color stroke) {
    auto l = std::make_shared<ShapeLayer>();
    l->fill = colors::clear;
    l->line_width = 3;
    l->round_caps = true;
    l->stroke = stroke;
    return l;
}

std::shared_ptr<View> badge(const std::string& name, const std::string& symbol) {
    auto b = std::make_shared<View>();
    b->name = name;
    b->uses_constraints = true;
    b->background = colors::system_blue;
    b->corner_radius = 12;
    b->border_width = 2;
    b->border_color = colors::white;
    b->hidden = true;
    auto glyph = std::make_shared<ImageView>();
    glyph->name = name + ".symbol";
    glyph->uses_constraints = true;
    glyph->image = Image::named_symbol(symbol, 10, Weight::heavy);
    glyph->tint = colors::white;
    b->add_subview(glyph);
    activate({equal(glyph->anchor(Attr::center_x), b->anchor(Attr::center_x)),
              equal(glyph->anchor(Attr::center_y), b->anchor(Attr::center_y)),
              equal(b->anchor(Attr::width), 24.0), equal(b->anchor(Attr::height), 24.0)});
    return b;
}
}  // namespace

ShareRing::ShareRing() {
    name = "ring";
    uses_constraints = true;
    user_interaction = false;
    background = colors::clear;
    track = ring_layer(colors::white.with_alpha(0.18));
    track->hidden = true;
    fill = ring_layer(colors::system_blue);
    layers = {track, fill};
}

void ShareRing::setRingProgress(double value, bool animated) {
    const double v = std::clamp(value, 0.0, 1.0);
    if (animated) {
        const double from = fill->presentation_stroke_end();
        fill->add_animation("fill", {"strokeEnd", from, v, now_seconds(), 0.25, true});
    }
    fill->stroke_end = v;
}

void ShareRing::layout_subviews() {
    const Rect b = bounds();
    const double r = std::min(b.width, b.height) * 0.5 - 1.5;
    for (auto& l : {track, fill}) {
        l->frame = b;
        l->center = {b.width / 2, b.height / 2};
        l->radius = r;
        l->start_angle = -M_PI / 2;
        l->end_angle = 3 * M_PI / 2;
    }
}

ShareAvatarCell::ShareAvatarCell(const ShareEnv& env) : env_(env) {
    avatar = std::make_shared<ImageView>();
    avatar->name = "avatar";
    avatar->uses_constraints = true;
    avatar->clips = true;
    avatar->corner_radius = 30;
    avatar->border_width = 1;
    avatar->border_color = colors::white.with_alpha(0.45);
    initialLabel = std::make_shared<Label>();
    initialLabel->name = "initial";
    initialLabel->uses_constraints = true;
    initialLabel->color = colors::white;
    initialLabel->font = {22, Weight::semibold};
    initialLabel->alignment = Alignment::center;
    avatar->add_subview(initialLabel);
    nameLabel = std::make_shared<Label>();
    nameLabel->name = "title";
    nameLabel->uses_constraints = true;
    nameLabel->font = {11};
    nameLabel->alignment = Alignment::center;
    nameLabel->lines = 2;
    stateLabel = std::make_shared<Label>();
    stateLabel->name = "state";
    stateLabel->uses_constraints = true;
    stateLabel->font = {11};
    stateLabel->alignment = Alignment::center;
    stateLabel->hidden = true;
    ring = std::make_shared<ShareRing>();
    ring->hidden = true;
    check = badge("check", "checkmark");
    pen = badge("pen", "square.and.pencil");
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{ring, avatar, nameLabel,
                                                                      stateLabel, check, pen})
        content_view->add_subview(v);
    View& c = *content_view;
    activate({equal(avatar->anchor(Attr::top), c.anchor(Attr::top), 6),
              equal(avatar->anchor(Attr::center_x), c.anchor(Attr::center_x)),
              equal(avatar->anchor(Attr::width), 60.0),
              equal(avatar->anchor(Attr::height), 60.0),
              equal(ring->anchor(Attr::center_x), avatar->anchor(Attr::center_x)),
              equal(ring->anchor(Attr::center_y), avatar->anchor(Attr::center_y)),
              equal(ring->anchor(Attr::width), 70.0),
              equal(ring->anchor(Attr::height), 70.0),
              equal(initialLabel->anchor(Attr::center_x), avatar->anchor(Attr::center_x)),
              equal(initialLabel->anchor(Attr::center_y), avatar->anchor(Attr::center_y)),
              equal(nameLabel->anchor(Attr::top), avatar->anchor(Attr::bottom), 6),
              equal(nameLabel->anchor(Attr::leading), c.anchor(Attr::leading), 2),
              equal(nameLabel->anchor(Attr::trailing), c.anchor(Attr::trailing), -2),
              equal(stateLabel->anchor(Attr::top), nameLabel->anchor(Attr::bottom), 1),
              equal(stateLabel->anchor(Attr::leading), c.anchor(Attr::leading), 2),
              equal(stateLabel->anchor(Attr::trailing), c.anchor(Attr::trailing), -2),
              equal(check->anchor(Attr::center_x), avatar->anchor(Attr::center_x), 23.68785),
              equal(check->anchor(Attr::center_y), avatar->anchor(Attr::center_y), 23.68785),
              equal(pen->anchor(Attr::center_x), avatar->anchor(Attr::center_x), 21.213),
              equal(pen->anchor(Attr::center_y), avatar->anchor(Attr::center_y), 21.213)});
}

void ShareAvatarCell::configureCell(const ShareChat& chat, bool selected,
                                    std::optional<Send> send) {
    name = "cell:" + chat.name;
    nameLabel->text = chat.title;
    nameLabel->color = colors::label;
    if (chat.thumb) {
        avatar->image = chat.thumb;
        avatar->background = colors::clear;
        initialLabel->hidden = true;
    } else {
        avatar->image.reset();
        avatar->background = colors::black;
        initialLabel->hidden = false;
        initialLabel->text = chat.initial;
    }
    pen->hidden = chat.name != kWallTarget;
    applySendState(selected, send, false);
}

void ShareAvatarCell::applySendState(bool selected, std::optional<Send> send, bool animated) {
    if (!send) {
        ring->tracked = false;
        ring->track->hidden = true;
        ring->fill->animations.clear();
        ring->fill->stroke_end = 1;
        ring->hidden = !selected;
        check->hidden = !selected;
        stateLabel->hidden = true;
        nameLabel->lines = 2;
        return;
    }
    ring->hidden = false;
    ring->tracked = true;
    ring->track->hidden = false;
    check->hidden = true;
    nameLabel->lines = 1;
    stateLabel->hidden = false;
    switch (send->state) {
        case Send::Case::sending:
            ring->setRingProgress(send->progress, animated);
            stateLabel->text = env_.text("Sending…");
            stateLabel->color = colors::secondary_label;
            break;
        case Send::Case::waiting:
            ring->fill->animations.clear();
            ring->fill->stroke_end = 0;
            stateLabel->text = env_.text("Waiting…");
            stateLabel->color = colors::secondary_label;
            break;
        case Send::Case::sent:
            ring->setRingProgress(1, animated);
            stateLabel->text = env_.text("Sent");
            stateLabel->color = colors::system_blue;
            break;
    }
}

void ShareAvatarCell::prepare_for_reuse() {
    ring->hidden = true;
    check->hidden = true;
    pen->hidden = true;
    stateLabel->hidden = true;
}

}  // namespace zv::share
