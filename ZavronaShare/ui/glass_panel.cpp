#include "glass_panel.h"

namespace zv::share {

std::shared_ptr<ui::EffectView> glassBackground(bool interactive, double corner_radius,
                                                int system_major) {
    auto v = std::make_shared<ui::EffectView>();
    v->name = "glass";
    if (system_major >= kGlassSystemVersion)
        v->effect = interactive ? "glass.interactive" : "glass";
    else
        v->effect = "blur.dark";
    v->clips = true;
    v->user_interaction = false;
    v->corner_radius = corner_radius;
    return v;
}

}  // namespace zv::share
