#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Clips, pictures and sounds that tests make for themselves, tiny and quick,
// so no media file is checked in.
namespace zv::test {

using Bytes = std::vector<std::uint8_t>;

enum class Pattern {
    bright,      // the whole picture white
    black,       // the whole picture black
    top_bright,  // as shown (after the rotation): the upper half white, the lower black
    texture      // moving grain over gradients, which an encoder has to spend bits on
};

struct ClipSpec {
    int width = 160;  // as stored
    int height = 96;  // as stored
    int fps = 10;
    double seconds = 1;
    int rotation = 0;  // clockwise quarter turn to show it upright: 0, 90, 180, 270
    Pattern pattern = Pattern::bright;
    std::string encoder = "libx264";
    std::string container = "mp4";
    std::int64_t bit_rate = 0;  // 0: the encoder's default quality
    bool audio = false;
    int audio_channels = 2;
    int sample_rate = 44100;
    double tone_hz = 440;
    std::map<std::string, std::string> tags;  // container metadata
    // When set: one picture at each of these moments (seconds, from 0, in
    // order) instead of one every 1/fps, with no sound; fps then only sets
    // the time base.
    std::vector<double> frame_times;
};

// False when the clip could not be made.
bool make_clip(const std::filesystem::path& out, const ClipSpec& spec);

// A JPEG whose picture as shown has its upper half white, with an EXIF block
// carrying the orientation when orientation > 1 (the stored pixels are
// turned accordingly).
Bytes make_jpeg(int shown_width, int shown_height, int orientation = 1, int quality = 90);
// A JPEG of noise (hard to compress), for budget tests.
Bytes make_noise_jpeg(int width, int height, int quality = 95);
// An animated GIF of `frames` pictures: the first has its upper half white
// and its lower half black, every later one is black.
Bytes make_gif(int width, int height, int frames = 2);
// A HEIC photo whose picture as shown has its upper half white: one HEVC
// item, or a grid of tile x tile tiles when tile > 0 (the last row and
// column cut), stored turned so that `irot` quarter turns anticlockwise show
// it upright; the grid's description in the meta box's idat, as phones
// write it, when grid_in_idat. Empty when it could not be made.
Bytes make_heic(int width, int height, int tile = 0, int irot = 0, bool grid_in_idat = false);
// A PNG, with an alpha channel that fades across when `alpha`.
Bytes make_png(int width, int height, bool alpha, bool noise = false);
// 16-bit PCM WAV of interleaved samples in [-1, 1].
Bytes make_wav(const std::vector<float>& interleaved, int sample_rate, int channels);
std::vector<float> sine(double hz, double amplitude, int frames, int sample_rate);

// The EXIF APP1 payload (from "Exif") that carries one orientation.
Bytes exif_orientation_block(int orientation, bool little_endian = true);

}  // namespace zv::test
