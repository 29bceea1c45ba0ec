// Pictures: JPEG through libjpeg-turbo with scaled decoding, PNG through
// libpng a row at a time, GIF and HEIC through FFmpeg's decoders, and the
// encoders, which write pixels only.
#include "images.h"

#include <jpeglib.h>
#include <png.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "exif.h"
#include "heif.h"
#include "platform/jpeg/jpeg.h"

namespace zv::media {
namespace {

// Pictures beyond this are refused before any pixel is decoded.
constexpr std::uint64_t kMaxPixels = 200'000'000;
constexpr int kMaxSide = 65'535;

bool is_jpeg(std::span<const std::uint8_t> b) {
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}
bool is_png(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), kSig, 8) == 0;
}
bool is_gif(std::span<const std::uint8_t> b) {
    return b.size() >= 6 &&
           (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0);
}

// The longer side after the orientation, for choosing a decode scale.
int denominator_for(int w, int h, int max_pixel_size) {
    if (max_pixel_size <= 0) return 1;
    const int longer = std::max(w, h);
    int denom = 1;
    // The smallest decode that is still at least the wanted size, so the
    // final resample only ever shrinks.
    while (denom < 8 && (longer + 2 * denom - 1) / (2 * denom) >= max_pixel_size) denom *= 2;
    return denom;
}

// Stays in a frame of its own: the jump back lands here with no C++
// destructor skipped on the way.
bool decode_jpeg_into(std::span<const std::uint8_t> bytes, int max_pixel_size, Image& out) {
    jpeg_decompress_struct cinfo;
    jpeg::ErrorJump err;
    cinfo.err = jpeg::quiet_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denominator_for(
        static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), max_pixel_size));
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.channels = 3;
    const std::size_t stride = static_cast<std::size_t>(out.width) * 3;
    out.pixels.assign(stride * static_cast<std::size_t>(out.height), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct PngReadState {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (s->bytes.size() - s->at < n) png_error(png, "truncated");
    std::memcpy(out, s->bytes.data() + s->at, n);
    s->at += n;
}
void png_quiet(png_structp, png_const_charp) {}

// Box-averages whole source rows into the smaller picture as they come, so a
// picture larger than wanted is never held at full size.
class RowShrinker {
  public:
    RowShrinker(int src_w, int src_h, int dst_w, int dst_h, int channels)
        : sw_(src_w),
          sh_(src_h),
          dw_(dst_w),
          dh_(dst_h),
          ch_(channels),
          acc_(static_cast<std::size_t>(dst_w) * channels, 0),
          counts_(dst_w, 0) {
        out_.width = dst_w;
        out_.height = dst_h;
        out_.channels = channels;
        out_.pixels.assign(static_cast<std::size_t>(dst_w) * dst_h * channels, 0);
    }
    void add_row(int y, const std::uint8_t* row) {
        const int dy = static_cast<int>(static_cast<std::int64_t>(y) * dh_ / sh_);
        if (dy != current_) flush();
        current_ = dy;
        for (int x = 0; x < sw_; ++x) {
            const int dx = static_cast<int>(static_cast<std::int64_t>(x) * dw_ / sw_);
            for (int c = 0; c < ch_; ++c)
                acc_[static_cast<std::size_t>(dx) * ch_ + c] += row[x * ch_ + c];
            ++counts_[dx];
        }
    }
    Image finish() {
        flush();
        return std::move(out_);
    }

  private:
    void flush() {
        if (current_ < 0) return;
        std::uint8_t* dst = out_.pixels.data() + static_cast<std::size_t>(current_) * dw_ * ch_;
        for (int x = 0; x < dw_; ++x) {
            const auto n = std::max<std::uint32_t>(counts_[x], 1);
            for (int c = 0; c < ch_; ++c) {
                auto& a = acc_[static_cast<std::size_t>(x) * ch_ + c];
                dst[x * ch_ + c] = static_cast<std::uint8_t>((a + n / 2) / n);
                a = 0;
            }
            counts_[x] = 0;
        }
        current_ = -1;
    }

    int sw_, sh_, dw_, dh_, ch_;
    std::vector<std::uint32_t> acc_;
    std::vector<std::uint32_t> counts_;
    int current_ = -1;
    Image out_;
};

std::pair<int, int> fit_inside(int w, int h, int max_side) {
    if (max_side <= 0 || std::max(w, h) <= max_side) return {w, h};
    if (w >= h)
        return {
            max_side,
            std::max(1, static_cast<int>((static_cast<std::int64_t>(h) * max_side + w / 2) / w))};
    return {std::max(1, static_cast<int>((static_cast<std::int64_t>(w) * max_side + h / 2) / h)),
            max_side};
}

bool decode_png_into(std::span<const std::uint8_t> bytes, int max_pixel_size, Image& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngReadState state{bytes, 0};
    // Heap-held so the jump back skips no destructor; volatile so their
    // values survive the jump.
    RowShrinker* volatile shrinker = nullptr;
    std::uint8_t* volatile row = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        delete shrinker;
        delete[] row;
        delete[] rows;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, png_read_mem);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels)
        png_error(png, "too large");
    const int color = png_get_color_type(png, info);
    const bool alpha =
        (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!alpha) png_set_strip_alpha(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (channels != (alpha ? 4 : 3)) png_error(png, "unexpected layout");
    const std::size_t stride = static_cast<std::size_t>(w) * channels;
    if (passes > 1) {
        // Interlaced pictures need every row at once; they are read whole.
        out.width = w;
        out.height = h;
        out.channels = channels;
        out.pixels.assign(stride * static_cast<std::size_t>(h), 0);
        rows = new png_bytep[static_cast<std::size_t>(h)];
        for (int y = 0; y < h; ++y) rows[y] = out.pixels.data() + stride * y;
        png_read_image(png, rows);
    } else {
        const auto [dw, dh] = fit_inside(w, h, max_pixel_size);
        shrinker = new RowShrinker(w, h, dw, dh, channels);
        row = new std::uint8_t[stride];
        for (int y = 0; y < h; ++y) {
            png_read_row(png, row, nullptr);
            shrinker->add_row(y, row);
        }
        out = shrinker->finish();
    }
    delete shrinker;
    delete[] row;
    delete[] rows;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// One of FFmpeg's decoders for still pictures, fed whole coded pictures.
class StillDecoder {
  public:
    StillDecoder() = default;
    StillDecoder(const StillDecoder&) = delete;
    StillDecoder& operator=(const StillDecoder&) = delete;
    ~StillDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }
    bool open(AVCodecID id, std::span<const std::uint8_t> config) {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec || config.size() > kMaxConfig) return false;
        ctx_ = avcodec_alloc_context3(codec);
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!ctx_ || !pkt_ || !frame_) return false;
        if (!config.empty()) {
            ctx_->extradata = static_cast<std::uint8_t*>(
                av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!ctx_->extradata) return false;
            std::memcpy(ctx_->extradata, config.data(), config.size());
            ctx_->extradata_size = static_cast<int>(config.size());
        }
        ctx_->max_pixels = static_cast<std::int64_t>(kMaxPixels);
        ctx_->thread_count = 1;
        return avcodec_open2(ctx_, codec, nullptr) >= 0;
    }
    // An empty span flushes the decoder.
    bool send(std::span<const std::uint8_t> coded) {
        if (coded.empty()) return avcodec_send_packet(ctx_, nullptr) >= 0;
        if (coded.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
            av_new_packet(pkt_, static_cast<int>(coded.size())) < 0)
            return false;
        std::memcpy(pkt_->data, coded.data(), coded.size());
        const int r = avcodec_send_packet(ctx_, pkt_);
        av_packet_unref(pkt_);
        return r >= 0;
    }
    // The next decoded picture as packed RGBA, or absent.
    std::optional<Image> receive() {
        if (avcodec_receive_frame(ctx_, frame_) < 0) return std::nullopt;
        std::optional<Image> out = to_rgba(frame_);
        av_frame_unref(frame_);
        return out;
    }

  private:
    static constexpr std::size_t kMaxConfig = 1 << 20;
    static constexpr std::size_t kScaleSlack = 256;

    static std::optional<Image> to_rgba(const AVFrame* f) {
        const int w = f->width, h = f->height;
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
            static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels)
            return std::nullopt;
        SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(f->format), w, h,
                                         AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
        if (!sws) return std::nullopt;
        Image img;
        img.width = w;
        img.height = h;
        img.channels = 4;
        // The converters write whole vectors, past the end of a short last row.
        const std::size_t size = static_cast<std::size_t>(w) * h * 4;
        img.pixels.resize(size + kScaleSlack);
        std::uint8_t* dst[4] = {img.pixels.data(), nullptr, nullptr, nullptr};
        const int dst_stride[4] = {w * 4, 0, 0, 0};
        const int rows = sws_scale(sws, f->data, f->linesize, 0, h, dst, dst_stride);
        sws_freeContext(sws);
        if (rows != h) return std::nullopt;
        img.pixels.resize(size);
        return img;
    }

    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// Packed RGB unless some pixel is not opaque.
Image drop_opaque_alpha(Image rgba) {
    bool alpha = false;
    for (std::size_t i = 3; i < rgba.pixels.size() && !alpha; i += 4)
        alpha = rgba.pixels[i] != 0xFF;
    if (alpha) return rgba;
    Image out;
    out.width = rgba.width;
    out.height = rgba.height;
    out.channels = 3;
    out.pixels.resize(static_cast<std::size_t>(rgba.width) * rgba.height * 3);
    for (std::size_t i = 0, n = out.pixels.size() / 3; i < n; ++i)
        std::memcpy(&out.pixels[i * 3], &rgba.pixels[i * 4], 3);
    return out;
}

// The whole file goes to the decoder as one packet: it reads the header and
// the first picture (of an animation, its first frame) and stops there.
bool decode_gif_into(std::span<const std::uint8_t> bytes, Image& out) {
    StillDecoder d;
    if (!d.open(AV_CODEC_ID_GIF, {}) || !d.send(bytes)) return false;
    d.send({});
    auto img = d.receive();
    if (!img) return false;
    out = drop_opaque_alpha(std::move(*img));
    return true;
}

// The tiles decoded one by one into the grid's picture (cut at its right and
// bottom edges), then turned and mirrored as the file says.
bool decode_heif_into(std::span<const std::uint8_t> bytes, Image& out) {
    const auto pic = read_heif(bytes);
    if (!pic || static_cast<std::uint64_t>(pic->width) * pic->height > kMaxPixels) return false;
    StillDecoder d;
    if (!d.open(AV_CODEC_ID_HEVC, pic->config)) return false;
    Image canvas;
    canvas.width = pic->width;
    canvas.height = pic->height;
    canvas.channels = 3;
    canvas.pixels.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 3, 0);
    std::size_t placed = 0;
    int tile_w = 0, tile_h = 0;
    const auto place = [&](const Image& tile) {
        if (placed == 0) {
            tile_w = tile.width;
            tile_h = tile.height;
        }
        if (tile.width != tile_w || tile.height != tile_h) return false;
        const int x0 = static_cast<int>(placed % pic->columns) * tile_w;
        const int y0 = static_cast<int>(placed / pic->columns) * tile_h;
        ++placed;
        for (int y = 0; y < tile_h && y0 + y < canvas.height; ++y)
            for (int x = 0; x < tile_w && x0 + x < canvas.width; ++x)
                std::memcpy(
                    &canvas.pixels[(static_cast<std::size_t>(y0 + y) * canvas.width + x0 + x) * 3],
                    &tile.pixels[(static_cast<std::size_t>(y) * tile_w + x) * 4], 3);
        return true;
    };
    for (const auto& coded : pic->tiles) {
        if (!d.send(coded)) return false;
        while (auto tile = d.receive())
            if (!place(*tile)) return false;
    }
    d.send({});
    while (auto tile = d.receive())
        if (!place(*tile)) return false;
    // Every tile, and together they cover the picture.
    if (placed != pic->tiles.size() ||
        static_cast<std::int64_t>(tile_w) * pic->columns < canvas.width ||
        static_cast<std::int64_t>(tile_h) * pic->rows < canvas.height)
        return false;
    for (const auto& t : pic->transforms) {
        // As EXIF orientations: quarter turns anticlockwise, mirrors about
        // the vertical or the horizontal axis.
        static constexpr int kTurn[] = {1, 8, 3, 6};
        canvas = apply_exif_orientation(std::move(canvas),
                                        t.mirror ? (t.value ? 4 : 2) : kTurn[t.value & 3]);
    }
    out = std::move(canvas);
    return true;
}

}  // namespace

Image apply_exif_orientation(Image image, int orientation) {
    if (orientation <= 1 || orientation > 8 || image.pixels.empty()) return image;
    const int w = image.width, h = image.height, ch = image.channels;
    const bool swap = orientation >= 5;
    Image out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.channels = ch;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int ox = x, oy = y;
            switch (orientation) {
                case 2:
                    ox = w - 1 - x;
                    break;
                case 3:
                    ox = w - 1 - x;
                    oy = h - 1 - y;
                    break;
                case 4:
                    oy = h - 1 - y;
                    break;
                case 5:
                    ox = y;
                    oy = x;
                    break;
                case 6:
                    ox = h - 1 - y;
                    oy = x;
                    break;
                case 7:
                    ox = h - 1 - y;
                    oy = w - 1 - x;
                    break;
                case 8:
                    ox = y;
                    oy = w - 1 - x;
                    break;
                default:
                    break;
            }
            std::memcpy(&out.pixels[(static_cast<std::size_t>(oy) * out.width + ox) * ch],
                        &image.pixels[(static_cast<std::size_t>(y) * w + x) * ch],
                        static_cast<std::size_t>(ch));
        }
    }
    return out;
}

std::optional<Image> decode_picture(std::span<const std::uint8_t> bytes, int max_pixel_size,
                                    const Resizer& resize) {
    Image image;
    int orientation = 1;
    if (is_jpeg(bytes)) {
        if (!decode_jpeg_into(bytes, max_pixel_size, image)) return std::nullopt;
        orientation = jpeg_exif_orientation(bytes);
    } else if (is_png(bytes)) {
        if (!decode_png_into(bytes, max_pixel_size, image)) return std::nullopt;
    } else if (is_gif(bytes)) {
        if (!decode_gif_into(bytes, image)) return std::nullopt;
    } else if (is_heif(bytes)) {
        if (!decode_heif_into(bytes, image)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    image = apply_exif_orientation(std::move(image), orientation);
    const auto [w, h] = fit_inside(image.width, image.height, max_pixel_size);
    if (w == image.width && h == image.height) return image;
    return resize(image, w, h);
}

std::optional<Bytes> encode_jpeg_bytes(const Image& image, double quality) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * image.height * image.channels)
        return std::nullopt;
    // JPEG has no alpha: it is dropped, not composited.
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* src = image.pixels.data();
    if (image.channels == 4) {
        rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i)
            std::memcpy(&rgb[i * 3], &src[i * 4], 3);
        src = rgb.data();
    }
    return jpeg::encode_rgb(src, image.width, image.height, quality);
}

namespace {
void png_write_mem(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void png_flush_none(png_structp) {}
}  // namespace

std::optional<Bytes> encode_png_bytes(const Image& image) {
    if (image.width <= 0 || image.height <= 0 || (image.channels != 3 && image.channels != 4) ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * image.height * image.channels)
        return std::nullopt;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet, png_quiet);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    auto* out = new Bytes();
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        delete out;
        return std::nullopt;
    }
    png_set_write_fn(png, out, png_write_mem, png_flush_none);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + stride * y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    Bytes result = std::move(*out);
    delete out;
    return result;
}

}  // namespace zv::media
