#pragma once

#include <stddef.h>
#include <stdio.h>
// jpeglib needs size_t and FILE first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <optional>
#include <vector>

// libjpeg with its errors as a jump back to the caller and its messages
// silenced, and the one JPEG writer of the platform layer.
namespace zv::jpeg {

// libjpeg's error manager, whose fatal errors jump to `jump`.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Sets `e` up for `cinfo.err`: fatal errors longjmp to e.jump (set it with
// setjmp before the first libjpeg call), warnings and traces say nothing.
jpeg_error_mgr* quiet_errors(ErrorJump& e) noexcept;

// `height` rows of packed 8-bit RGB, `width` pixels each, at `quality` (0 to
// 1, rounded to libjpeg's 1 to 100). Only the JFIF header is written, nothing
// of a source. Absent when libjpeg fails.
std::optional<std::vector<std::uint8_t>> encode_rgb(const std::uint8_t* rgb, int width, int height,
                                                    double quality);

}  // namespace zv::jpeg
