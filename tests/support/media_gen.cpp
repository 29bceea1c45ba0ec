#include "media_gen.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <random>

#include "platform/media/images.h"

namespace zv::test {
namespace {

// Whether the stored pixel shows in the upper half once turned upright.
bool shown_on_top(int x, int y, int w, int h, int rotation) {
    switch (rotation) {
        case 90:
            return x < w / 2;  // the left edge turns to the top
        case 180:
            return y >= h / 2;  // upside down
        case 270:
            return x >= w / 2;  // the right edge turns to the top
        default:
            return y < h / 2;
    }
}

bool bright_at(const ClipSpec& s, int x, int y) {
    switch (s.pattern) {
        case Pattern::bright:
            return true;
        case Pattern::black:
            return false;
        case Pattern::top_bright:
            return shown_on_top(x, y, s.width, s.height, s.rotation);
        case Pattern::texture:
            return false;
    }
    return false;
}

std::uint8_t luma_at(const ClipSpec& s, int x, int y, int frame) {
    if (s.pattern != Pattern::texture) return bright_at(s, x, y) ? 235 : 16;
    // A cheap hash for the grain, shifted every frame so it moves.
    std::uint32_t h = static_cast<std::uint32_t>(x + 3 * frame) * 2654435761u ^
                      static_cast<std::uint32_t>(y) * 40503u;
    h ^= h >> 13;
    return static_cast<std::uint8_t>(16 + ((x + y + 4 * frame) & 127) + (h & 63));
}

struct Writer {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVPacket* pkt = av_packet_alloc();
    ~Writer() {
        av_packet_free(&pkt);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }
    bool drain(AVCodecContext* enc, AVStream* st) {
        for (;;) {
            const int r = avcodec_receive_packet(enc, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            if (pkt->duration == 0)
                pkt->duration = enc->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : enc->frame_size;
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (av_interleaved_write_frame(fmt, pkt) < 0) return false;
        }
    }
};

}  // namespace

bool make_clip(const std::filesystem::path& out, const ClipSpec& s) {
    av_log_set_level(AV_LOG_QUIET);
    Writer w;
    if (avformat_alloc_output_context2(&w.fmt, nullptr, s.container.c_str(), out.c_str()) < 0)
        return false;
    const AVCodec* vc = avcodec_find_encoder_by_name(s.encoder.c_str());
    if (!vc) return false;
    w.venc = avcodec_alloc_context3(vc);
    w.venc->width = s.width;
    w.venc->height = s.height;
    w.venc->time_base = {1, s.fps};
    w.venc->framerate = {s.fps, 1};
    w.venc->pix_fmt = AV_PIX_FMT_YUV420P;
    w.venc->gop_size = s.fps;
    if (s.bit_rate > 0) w.venc->bit_rate = s.bit_rate;
    av_opt_set(w.venc->priv_data, "preset", "ultrafast", 0);
    av_opt_set(w.venc->priv_data, "x265-params", "log-level=none", 0);
    if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.venc, vc, nullptr) < 0) return false;
    w.vst = avformat_new_stream(w.fmt, nullptr);
    avcodec_parameters_from_context(w.vst->codecpar, w.venc);
    w.vst->time_base = w.venc->time_base;
    if (s.rotation != 0) {
        auto* m = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(w.vst, AV_PKT_DATA_DISPLAYMATRIX, 36));
        if (!m) return false;
        av_display_rotation_set(m, s.rotation);  // clockwise
    }
    if (s.audio) {
        const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        w.aenc = avcodec_alloc_context3(ac);
        w.aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        w.aenc->sample_rate = s.sample_rate;
        av_channel_layout_default(&w.aenc->ch_layout, s.audio_channels);
        w.aenc->bit_rate = 96000;
        w.aenc->time_base = {1, s.sample_rate};
        if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER)
            w.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(w.aenc, ac, nullptr) < 0) return false;
        w.ast = avformat_new_stream(w.fmt, nullptr);
        avcodec_parameters_from_context(w.ast->codecpar, w.aenc);
        w.ast->time_base = w.aenc->time_base;
    }
    for (const auto& [k, v] : s.tags) av_dict_set(&w.fmt->metadata, k.c_str(), v.c_str(), 0);
    if (avio_open(&w.fmt->pb, out.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(w.fmt, nullptr) < 0) return false;

    const int frames = s.frame_times.empty()
                           ? std::max(1, static_cast<int>(std::lround(s.seconds * s.fps)))
                           : static_cast<int>(s.frame_times.size());
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = s.width;
    f->height = s.height;
    bool ok = av_frame_get_buffer(f, 0) >= 0;
    std::int64_t audio_pts = 0;
    const std::int64_t audio_total = static_cast<std::int64_t>(s.seconds * s.sample_rate);
    for (int i = 0; ok && i < frames; ++i) {
        ok = av_frame_make_writable(f) >= 0;
        for (int y = 0; ok && y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                f->data[0][y * f->linesize[0] + x] = luma_at(s, x, y, i);
        for (int p = 1; ok && p < 3; ++p)
            for (int y = 0; y < s.height / 2; ++y)
                for (int x = 0; x < s.width / 2; ++x) f->data[p][y * f->linesize[p] + x] = 128;
        f->pts = s.frame_times.empty() ? i : std::llround(s.frame_times[i] * s.fps);
        ok = ok && avcodec_send_frame(w.venc, f) >= 0 && w.drain(w.venc, w.vst);
        // Audio up to the same moment, in encoder-sized frames.
        while (ok && w.aenc &&
               audio_pts < std::min(audio_total,
                                    static_cast<std::int64_t>((i + 1) * s.sample_rate / s.fps))) {
            AVFrame* a = av_frame_alloc();
            a->nb_samples = w.aenc->frame_size;
            a->format = w.aenc->sample_fmt;
            a->sample_rate = s.sample_rate;
            av_channel_layout_copy(&a->ch_layout, &w.aenc->ch_layout);
            ok = av_frame_get_buffer(a, 0) >= 0;
            for (int c = 0; ok && c < s.audio_channels; ++c) {
                auto* d = reinterpret_cast<float*>(a->data[c]);
                for (int n = 0; n < a->nb_samples; ++n)
                    d[n] = static_cast<float>(
                        0.5 * std::sin(2 * M_PI * s.tone_hz * (audio_pts + n) / s.sample_rate));
            }
            a->pts = audio_pts;
            audio_pts += a->nb_samples;
            ok = ok && avcodec_send_frame(w.aenc, a) >= 0 && w.drain(w.aenc, w.ast);
            av_frame_free(&a);
        }
    }
    av_frame_free(&f);
    ok = ok && avcodec_send_frame(w.venc, nullptr) >= 0 && w.drain(w.venc, w.vst);
    if (w.aenc) ok = ok && avcodec_send_frame(w.aenc, nullptr) >= 0 && w.drain(w.aenc, w.ast);
    return ok && av_write_trailer(w.fmt) >= 0;
}

Bytes exif_orientation_block(int orientation, bool little) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        if (little) {
            b.push_back(v & 0xFF);
            b.push_back(v >> 8 & 0xFF);
        } else {
            b.push_back(v >> 8 & 0xFF);
            b.push_back(v & 0xFF);
        }
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    u16(42);
    u32(8);
    u16(1);       // one entry
    u16(0x0112);  // orientation
    u16(3);       // SHORT
    u32(1);
    u16(static_cast<unsigned>(orientation));
    u16(0);
    u32(0);  // no next directory
    return b;
}

Bytes make_jpeg(int shown_w, int shown_h, int orientation, int quality) {
    const int rotation = orientation == 6   ? 90
                         : orientation == 3 ? 180
                         : orientation == 8 ? 270
                                            : 0;
    const bool turned = rotation % 180 != 0;
    media::Image img;
    img.width = turned ? shown_h : shown_w;
    img.height = turned ? shown_w : shown_h;
    img.channels = 3;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 3);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t v = shown_on_top(x, y, img.width, img.height, rotation) ? 250 : 5;
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3];
            p[0] = p[1] = p[2] = v;
        }
    auto jpeg = media::encode_jpeg_bytes(img, quality / 100.0);
    if (!jpeg) return {};
    if (orientation <= 1) return *jpeg;
    const Bytes exif = exif_orientation_block(orientation);
    Bytes out = {0xFF,
                 0xD8,
                 0xFF,
                 0xE1,
                 static_cast<std::uint8_t>((exif.size() + 2) >> 8),
                 static_cast<std::uint8_t>((exif.size() + 2) & 0xFF)};
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg->begin() + 2, jpeg->end());
    return out;
}

Bytes make_noise_jpeg(int width, int height, int quality) {
    media::Image img;
    img.width = width;
    img.height = height;
    img.channels = 3;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    std::mt19937 rng(7);
    for (auto& p : img.pixels) p = static_cast<std::uint8_t>(rng());
    return media::encode_jpeg_bytes(img, quality / 100.0).value_or(Bytes{});
}

namespace {

void put_be(Bytes& b, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes box(const char* type, const Bytes& body) {
    Bytes b;
    put_be(b, body.size() + 8, 4);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// A full box's version and flags, then the rest of its body.
Bytes full(int version, std::uint32_t flags, const Bytes& rest = {}) {
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(version));
    put_be(b, flags, 3);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The NAL units of an Annex B stream.
std::vector<Bytes> nal_units(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> out;
    std::size_t i = 0, start = SIZE_MAX;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                std::size_t end = i;
                while (end > start && data[end - 1] == 0) --end;
                out.emplace_back(data + start, data + end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX && start < size) out.emplace_back(data + start, data + size);
    return out;
}

}  // namespace

Bytes make_heic(int width, int height, int tile, int irot, bool grid_in_idat) {
    av_log_set_level(AV_LOG_QUIET);
    const bool turned = irot % 2 == 1;
    // The stored picture, which the turn shows upright.
    const int sw = turned ? height : width, sh = turned ? width : height;
    const int tw = tile > 0 ? tile : sw, th = tile > 0 ? tile : sh;
    const int cols = (sw + tw - 1) / tw, rows = (sh + th - 1) / th;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = enc && f && pkt;
    std::vector<Bytes> coded;
    if (ok) {
        enc->width = tw;
        enc->height = th;
        enc->time_base = {1, 1};
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
        av_opt_set(enc->priv_data, "x265-params", "log-level=none:keyint=1:bframes=0", 0);
        ok = avcodec_open2(enc, codec, nullptr) >= 0;
        f->format = AV_PIX_FMT_YUV420P;
        f->width = tw;
        f->height = th;
        ok = ok && av_frame_get_buffer(f, 0) >= 0;
    }
    const auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) >= 0) {
            Bytes sample;
            for (const auto& nal : nal_units(pkt->data, static_cast<std::size_t>(pkt->size))) {
                put_be(sample, nal.size(), 4);
                sample.insert(sample.end(), nal.begin(), nal.end());
            }
            coded.push_back(std::move(sample));
            av_packet_unref(pkt);
        }
    };
    const int cw_turn = ((4 - irot % 4) % 4) * 90;
    for (int t = 0; ok && t < rows * cols; ++t) {
        ok = av_frame_make_writable(f) >= 0;
        const int x0 = (t % cols) * tw, y0 = (t / cols) * th;
        for (int y = 0; ok && y < th; ++y)
            for (int x = 0; x < tw; ++x)
                f->data[0][y * f->linesize[0] + x] =
                    shown_on_top(x0 + x, y0 + y, sw, sh, cw_turn) ? 235 : 16;
        for (int p = 1; ok && p < 3; ++p)
            for (int y = 0; y < th / 2; ++y)
                std::memset(f->data[p] + y * f->linesize[p], 128, static_cast<std::size_t>(tw / 2));
        f->pts = t;
        ok = ok && avcodec_send_frame(enc, f) >= 0;
        if (ok) drain();
    }
    ok = ok && avcodec_send_frame(enc, nullptr) >= 0;
    if (ok) drain();
    Bytes hvcc;
    if (ok && enc->extradata_size > 0) {
        // Only the fields a decoder reads: 4-byte lengths and the parameter sets.
        hvcc.assign(22, 0);
        hvcc[0] = 1;
        hvcc[21] = 0xFC | 3;
        const auto sets = nal_units(enc->extradata, static_cast<std::size_t>(enc->extradata_size));
        hvcc.push_back(static_cast<std::uint8_t>(sets.size()));
        for (const auto& nal : sets) {
            hvcc.push_back(static_cast<std::uint8_t>(0x80 | (nal[0] >> 1 & 0x3F)));
            put_be(hvcc, 1, 2);
            put_be(hvcc, nal.size(), 2);
            hvcc.insert(hvcc.end(), nal.begin(), nal.end());
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&enc);
    if (!ok || hvcc.empty() || coded.size() != static_cast<std::size_t>(rows * cols)) return {};

    const bool grid = tile > 0;
    const int first_tile = grid ? 2 : 1;
    Bytes grid_data;
    if (grid) {
        grid_data = {0, 0, static_cast<std::uint8_t>(rows - 1),
                     static_cast<std::uint8_t>(cols - 1)};
        put_be(grid_data, static_cast<std::uint64_t>(sw), 2);
        put_be(grid_data, static_cast<std::uint64_t>(sh), 2);
    }
    const auto ispe = [](int w, int h) {
        Bytes b;
        put_be(b, static_cast<std::uint64_t>(w), 4);
        put_be(b, static_cast<std::uint64_t>(h), 4);
        return box("ispe", full(0, 0, b));
    };
    // Properties: 1 hvcC, 2 the tile's size, 3 the picture's size, 4 the turn.
    Bytes ipco = cat({box("hvcC", hvcc), ispe(tw, th), ispe(sw, sh)});
    if (irot % 4) ipco = cat({ipco, box("irot", Bytes{static_cast<std::uint8_t>(irot % 4)})});
    Bytes infe_list, ipma_entries, iloc_entries;
    int items = 0;
    const auto add_item = [&](int id, const char* type, const Bytes& props) {
        Bytes infe;
        put_be(infe, static_cast<std::uint64_t>(id), 2);
        put_be(infe, 0, 2);
        infe.insert(infe.end(), type, type + 4);
        infe.push_back(0);
        infe_list = cat({infe_list, box("infe", full(2, 0, infe))});
        put_be(ipma_entries, static_cast<std::uint64_t>(id), 2);
        ipma_entries.push_back(static_cast<std::uint8_t>(props.size()));
        for (auto pr : props) ipma_entries.push_back(static_cast<std::uint8_t>(0x80 | pr));
        ++items;
    };
    Bytes turn;
    if (irot % 4) turn.push_back(4);
    if (grid) add_item(1, "grid", cat({Bytes{3}, turn}));
    for (int t = 0; t < rows * cols; ++t)
        add_item(first_tile + t, "hvc1", grid ? Bytes{1, 2} : cat({Bytes{1, 3}, turn}));
    Bytes iinf;
    put_be(iinf, static_cast<std::uint64_t>(items), 2);
    Bytes ipma;
    put_be(ipma, static_cast<std::uint64_t>(items), 4);
    Bytes hdlr =
        full(0, 0, {0, 0, 0, 0, 'p', 'i', 'c', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes pitm = full(0, 0, {0, 1});
    Bytes iref;
    if (grid) {
        Bytes dimg;
        put_be(dimg, 1, 2);
        put_be(dimg, static_cast<std::uint64_t>(rows * cols), 2);
        for (int t = 0; t < rows * cols; ++t)
            put_be(dimg, static_cast<std::uint64_t>(first_tile + t), 2);
        iref = box("iref", full(0, 0, box("dimg", dimg)));
    }
    // The tiles (and the grid, unless it goes into the meta box's idat) in
    // the mdat that follows the meta box.
    const bool idat = grid && grid_in_idat;
    std::vector<std::pair<int, Bytes>> data;
    if (grid && !idat) data.emplace_back(1, grid_data);
    for (int t = 0; t < rows * cols; ++t) data.emplace_back(first_tile + t, coded[t]);
    const auto meta_for = [&](std::uint64_t base) {
        Bytes iloc = {0x44, 0x00};
        put_be(iloc, data.size() + (idat ? 1 : 0), 2);
        const auto entry = [&](int id, int construction, std::uint64_t at, std::size_t size) {
            put_be(iloc, static_cast<std::uint64_t>(id), 2);
            if (idat) put_be(iloc, static_cast<std::uint64_t>(construction), 2);
            put_be(iloc, 0, 2);
            put_be(iloc, 1, 2);
            put_be(iloc, at, 4);
            put_be(iloc, size, 4);
        };
        if (idat) entry(1, 1, 0, grid_data.size());
        std::uint64_t at = base;
        for (const auto& [id, bytes] : data) {
            entry(id, 0, at, bytes.size());
            at += bytes.size();
        }
        return box("meta",
                   full(0, 0,
                        cat({box("hdlr", hdlr), box("pitm", pitm),
                             box("iinf", full(0, 0, cat({iinf, infe_list}))), iref,
                             box("iprp", cat({box("ipco", ipco),
                                              box("ipma", full(0, 0, cat({ipma, ipma_entries})))})),
                             box("iloc", full(idat ? 1 : 0, 0, iloc)),
                             idat ? box("idat", grid_data) : Bytes{}})));
    };
    const Bytes ftyp =
        box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    const std::uint64_t base = ftyp.size() + meta_for(0).size() + 8;
    Bytes mdat;
    for (const auto& d : data) mdat.insert(mdat.end(), d.second.begin(), d.second.end());
    return cat({ftyp, meta_for(base), box("mdat", mdat)});
}

Bytes make_gif(int width, int height, int frames) {
    av_log_set_level(AV_LOG_QUIET);
    Bytes out;
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, "gif", nullptr) < 0) return out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = enc && f && pkt;
    if (ok) {
        enc->width = width;
        enc->height = height;
        enc->time_base = {1, 10};
        enc->pix_fmt = AV_PIX_FMT_RGB8;
        ok = avcodec_open2(enc, codec, nullptr) >= 0;
    }
    AVStream* st = ok ? avformat_new_stream(fmt, nullptr) : nullptr;
    ok = ok && st && avcodec_parameters_from_context(st->codecpar, enc) >= 0;
    if (ok) st->time_base = enc->time_base;
    ok = ok && avio_open_dyn_buf(&fmt->pb) >= 0 && avformat_write_header(fmt, nullptr) >= 0;
    f->format = AV_PIX_FMT_RGB8;
    f->width = width;
    f->height = height;
    ok = ok && av_frame_get_buffer(f, 0) >= 0;
    const auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) >= 0) {
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = 0;
            if (av_interleaved_write_frame(fmt, pkt) < 0) return false;
        }
        return true;
    };
    for (int i = 0; ok && i < frames; ++i) {
        ok = av_frame_make_writable(f) >= 0;
        for (int y = 0; ok && y < height; ++y)
            std::memset(f->data[0] + y * f->linesize[0], i == 0 && y < height / 2 ? 0xFF : 0,
                        static_cast<std::size_t>(width));
        f->pts = i;
        ok = ok && avcodec_send_frame(enc, f) >= 0 && drain();
    }
    ok = ok && avcodec_send_frame(enc, nullptr) >= 0 && drain() && av_write_trailer(fmt) >= 0;
    if (fmt->pb) {
        std::uint8_t* buf = nullptr;
        const int n = avio_close_dyn_buf(fmt->pb, &buf);
        fmt->pb = nullptr;
        if (ok && n > 0) out.assign(buf, buf + n);
        av_free(buf);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&enc);
    avformat_free_context(fmt);
    return out;
}

Bytes make_png(int width, int height, bool alpha, bool noise) {
    media::Image img;
    img.width = width;
    img.height = height;
    img.channels = alpha ? 4 : 3;
    img.pixels.resize(static_cast<std::size_t>(width) * height * img.channels);
    std::mt19937 rng(11);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * img.channels];
            for (int c = 0; c < 3; ++c)
                p[c] = noise ? static_cast<std::uint8_t>(rng())
                             : static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            if (alpha) p[3] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
        }
    return media::encode_png_bytes(img).value_or(Bytes{});
}

std::vector<float> sine(double hz, double amplitude, int frames, int sample_rate) {
    std::vector<float> s(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / sample_rate));
    return s;
}

Bytes make_wav(const std::vector<float>& interleaved, int sample_rate, int channels) {
    Bytes b;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(v >> (8 * i) & 0xFF);
    };
    auto u16 = [&](std::uint16_t v) {
        b.push_back(v & 0xFF);
        b.push_back(v >> 8);
    };
    const std::uint32_t data_len = static_cast<std::uint32_t>(interleaved.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data_len);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(sample_rate));
    u32(static_cast<std::uint32_t>(sample_rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    u32(data_len);
    for (float v : interleaved) {
        const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
        u16(static_cast<std::uint16_t>(s));
    }
    return b;
}

}  // namespace zv::test
