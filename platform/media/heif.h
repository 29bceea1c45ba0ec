#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The primary picture of a HEIF file (a phone's HEIC photo) as FFmpeg's HEVC
// decoder needs it: the decoder configuration and the coded tiles, with the
// grid that puts them together and the turn and mirror that show it upright.
// It reads outside bytes, so every offset and length is checked.
namespace zv::media {

struct HeifPicture {
    std::vector<std::uint8_t> config;              // the hvcC payload
    std::vector<std::vector<std::uint8_t>> tiles;  // coded pictures, row by row
    int rows = 1;
    int columns = 1;
    int width = 0;  // of the whole picture, before the turn
    int height = 0;
    // The picture's transforms in the order they apply: a turn anticlockwise
    // in quarter turns (irot), or a mirror (imir; 0 about the vertical axis).
    struct Transform {
        bool mirror = false;
        int value = 0;
    };
    std::vector<Transform> transforms;
};

// Whether the bytes begin like a HEIF file of HEVC pictures.
bool is_heif(std::span<const std::uint8_t> bytes);
// Absent when the file is broken, its primary item is not an HEVC picture or
// a grid of them, or it needs what is not read here (external data).
std::optional<HeifPicture> read_heif(std::span<const std::uint8_t> bytes);

}  // namespace zv::media
