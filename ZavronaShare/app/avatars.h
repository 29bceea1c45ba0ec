#pragma once

#include <array>
#include <string>
#include <string_view>

// What a chat's avatar shows when it has no picture: its initial, and a
// colour slot that stays the same for the same chat id.
namespace zv::share {

inline constexpr std::array<std::string_view, 8> chatPalette = {
    "#007AFF", "#34C759", "#FF9500", "#AF52DE", "#FF2D55", "#FF3B30", "#30B0C7", "#5856D6"};

int paletteIndex(std::string_view text);
std::string avatarInitial(std::string_view display_name, std::string_view id);

}  // namespace zv::share
