#pragma once

#include <stddef.h>
#include <stdint.h>

// The drawing stack (cairo, pango, fontconfig, libjpeg) behind one table of
// plain functions, in a module of its own: a process loads it, and those
// libraries, only when it first draws. Both sides are built together; the
// table's name carries its version.
extern "C" {

typedef void (*zv_draw_sink)(void* to, const unsigned char* data, size_t length);

struct zv_draw_table {
    // A transparent side x side ARGB picture; null when none can be made.
    void* (*make)(int side);
    void (*release)(void* picture);
    int (*ok)(const void* picture);
    // 0xAARRGGBB, premultiplied.
    uint32_t (*pixel)(const void* picture, int x, int y);
    // A filled disc over the whole square with the UTF-8 text centred on it
    // in bold type `type_px` pixels high; colours are r, g, b from 0 to 1.
    void (*text_disc)(void* picture, const char* text, size_t length, const double disc[3],
                      const double ink[3], double type_px);
    // The encoded bytes go to the sink; 0 when all went.
    int (*encode_png)(const void* picture, zv_draw_sink sink, void* to);
    int (*encode_jpeg)(const void* picture, double quality, zv_draw_sink sink, void* to);
    void (*warm_up_fonts)(void);
};

#define ZV_DRAW_TABLE "zv_draw_table_v1"
__attribute__((visibility("default"))) const struct zv_draw_table* zv_draw_table_v1(void);
}
