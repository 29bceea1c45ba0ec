#pragma once

#include <memory>

#include "platform/ui/ui.h"

// The sheet's translucent panel background.
namespace zv::share {

// The first system version that has the glass effect.
inline constexpr int kGlassSystemVersion = 26;

// Glass from that version on, else the dark thin material blur; made
// non-interactive by the sheet.
std::shared_ptr<ui::EffectView> glassBackground(bool interactive, double corner_radius,
                                                int system_major);

}  // namespace zv::share
