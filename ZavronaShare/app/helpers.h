#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"

// Small pure helpers of the share sheet: avatar initials, a stable colour
// slot per chat id, short digests that stand for chat names in the log, and
// the translucent panel background.
namespace zv::share {

inline constexpr std::array<std::string_view, 8> chatPalette = {
    "#007AFF", "#34C759", "#FF9500", "#AF52DE", "#FF2D55", "#FF3B30", "#30B0C7", "#5856D6"};

std::uint32_t fnv1a32(std::string_view text);
int paletteIndex(std::string_view text);
std::string nameDigest16(std::string_view text);
// The digests of the first eight names, joined by ".".
std::string namesDigest(const std::vector<std::string>& names);
std::string avatarInitial(std::string_view display_name, std::string_view id);

// The first system version that has the glass effect.
inline constexpr int kGlassSystemVersion = 26;

// The panel background: glass from that version on, else the dark thin
// material blur; made non-interactive by the sheet.
std::shared_ptr<ui::EffectView> glassBackground(bool interactive, double corner_radius,
                                                int system_major);

}  // namespace zv::share
