// The media engine over FFmpeg: one reader, one writer and one encoder per
// pass, every blocking call bounded by the call's limits through the I/O
// interrupt.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "images.h"
#include "media.h"

namespace zv::media {
namespace {

using steady = std::chrono::steady_clock;

// Larger pictures than this are hostile or broken; the pass refuses them.
constexpr int kMaxCodedSide = 16384;
// Each frame thread of a video decoder keeps pictures of its own in flight:
// on the automatic count (up to 16 threads) a 4K source holds over 600 MiB
// during a pass. The threads are limited so that one picture per thread
// fits this budget: two for 4K at 8 bits, nine for 1080p.
constexpr std::int64_t kDecodeThreadPictureBudget = 28 << 20;
constexpr int kMaxAutoDecodeThreads = 16;  // FFmpeg's own cap for "auto"
constexpr const char* kEncoderPreset = "faster";

struct Deadline {
    const dispatch::Cancellation* cancel;
    steady::time_point until;
    explicit Deadline(const CallLimits& l)
        : cancel(l.cancel), until(steady::now() + l.time_limit) {}
    bool cancelled() const { return cancel && cancel->cancelled(); }
    bool expired() const { return cancelled() || steady::now() >= until; }
    Failure why() const { return cancelled() ? Failure::cancelled : Failure::timed_out; }
};

int interrupt_cb(void* opaque) {
    return static_cast<const Deadline*>(opaque)->expired() ? 1 : 0;
}

struct InputCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct GraphFree {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct OutputCloser {
    void operator()(AVFormatContext* f) const {
        if (!f) return;
        if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

FramePtr new_frame() {
    return FramePtr(av_frame_alloc());
}
PacketPtr new_packet() {
    return PacketPtr(av_packet_alloc());
}

std::string error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

struct Input {
    InputPtr fmt;
    int video = -1;
    int audio = -1;
};

// The first video track (cover pictures are not tracks) and the first audio
// track.
Result<Input> open_input(const fs::path& file, Deadline& dl) {
    Result<Input> r;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return {std::nullopt, Failure::io, "no memory"};
    raw->interrupt_callback = {interrupt_cb, &dl};
    const int err = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (err < 0) {
        // On failure the context is already freed.
        return {std::nullopt, dl.expired() ? dl.why() : Failure::not_media, error_text(err)};
    }
    Input in;
    in.fmt.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return {std::nullopt, dl.expired() ? dl.why() : Failure::not_media, "no stream info"};
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        const auto type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && in.video < 0 &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            in.video = static_cast<int>(i);
        if (type == AVMEDIA_TYPE_AUDIO && in.audio < 0) in.audio = static_cast<int>(i);
    }
    r.value = std::move(in);
    return r;
}

int rotation_of(const AVStream* st) {
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    // The matrix turns counter-clockwise; the picture is shown turned the
    // other way, in quarter turns.
    const double ccw = av_display_rotation_get(matrix);
    if (std::isnan(ccw)) return 0;
    int cw = static_cast<int>(std::lround(-ccw / 90.0)) * 90;
    cw %= 360;
    if (cw < 0) cw += 360;
    return cw;
}

std::string name_or_empty(const char* s) {
    return s ? s : "";
}

std::string fourcc(std::uint32_t tag) {
    if (tag == 0) return "";
    char buf[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(buf, tag);
    return buf;
}

// Top-level boxes of an MPEG-4 file, to tell whether the index comes first.
bool index_before_data(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    bool result = false;
    std::uint64_t at = 0;
    for (int boxes = 0; boxes < 64; ++boxes) {
        std::uint8_t h[16];
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(h, 1, 8, f) != 8)
            break;
        std::uint64_t size = static_cast<std::uint64_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
        const std::string type(reinterpret_cast<const char*>(h + 4), 4);
        if (size == 1) {
            if (std::fread(h + 8, 1, 8, f) != 8) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
        }
        if (type == "moov") {
            result = true;
            break;
        }
        if (type == "mdat" || size < 8) break;
        at += size;
    }
    std::fclose(f);
    return result;
}

void collect_tags(const AVDictionary* d, const std::string& prefix,
                  std::map<std::string, std::string>& out) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) out[prefix + e->key] = e->value;
}

Result<AssetInfo> probe_input(const fs::path& file, Input& in) {
    AssetInfo info;
    AVFormatContext* fmt = in.fmt.get();
    info.duration_s =
        fmt->duration != AV_NOPTS_VALUE ? static_cast<double>(fmt->duration) / AV_TIME_BASE : NAN;
    collect_tags(fmt->metadata, "format:", info.tags);
    if (const auto* brand = av_dict_get(fmt->metadata, "major_brand", nullptr, 0))
        info.brand = brand->value;
    else
        info.brand = fmt->iformat->name;
    if (in.video >= 0) {
        const AVStream* st = fmt->streams[in.video];
        const AVCodecParameters* p = st->codecpar;
        VideoTrack v;
        v.coded_width = p->width;
        v.coded_height = p->height;
        v.rotation = rotation_of(st);
        // The declared base rate; the average is skewed by the last frame of a
        // short clip.
        AVRational rate = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
        v.nominal_fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        v.data_rate_bps = static_cast<double>(p->bit_rate > 0 ? p->bit_rate : 0);
        if (v.data_rate_bps == 0 && fmt->bit_rate > 0)
            v.data_rate_bps = static_cast<double>(fmt->bit_rate);
        v.codec = avcodec_get_name(p->codec_id);
        v.codec_tag = fourcc(p->codec_tag);
        v.profile = name_or_empty(avcodec_profile_name(p->codec_id, p->profile));
        v.max_b_frames = p->video_delay;
        v.color_primaries = name_or_empty(av_color_primaries_name(p->color_primaries));
        v.color_transfer = name_or_empty(av_color_transfer_name(p->color_trc));
        v.color_matrix = name_or_empty(av_color_space_name(p->color_space));
        v.color_range = name_or_empty(av_color_range_name(p->color_range));
        v.frame_count = st->nb_frames;
        info.video = v;
        collect_tags(st->metadata, "video:", info.tags);
    }
    if (in.audio >= 0) {
        const AVStream* st = fmt->streams[in.audio];
        AudioTrack a;
        a.sample_rate = st->codecpar->sample_rate;
        a.channels = st->codecpar->ch_layout.nb_channels;
        a.codec = avcodec_get_name(st->codecpar->codec_id);
        a.bit_rate = st->codecpar->bit_rate;
        info.audio = a;
        collect_tags(st->metadata, "audio:", info.tags);
    }
    info.index_first = index_before_data(file);
    return {std::move(info), Failure::none, {}};
}

// 0 (FFmpeg's automatic count) unless the pictures make that too costly.
int decode_threads(const AVCodecParameters* p) {
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || p->width <= 0 || p->height <= 0) return 0;
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p->format));
    const int depth = desc ? desc->comp[0].depth : 8;
    // 4:2:0 at up to 16 bits a sample when the format is not known yet.
    const std::int64_t picture =
        static_cast<std::int64_t>(p->width) * p->height * 3 / 2 * (desc ? (depth > 8 ? 2 : 1) : 2);
    const int automatic = std::min(av_cpu_count() + 1, kMaxAutoDecodeThreads);
    const auto fitting =
        static_cast<int>(kDecodeThreadPictureBudget / std::max<std::int64_t>(picture, 1));
    return fitting >= automatic ? 0 : std::max(fitting, 1);
}

CodecPtr open_decoder(const AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
    if (ctx->codec_type == AVMEDIA_TYPE_VIDEO &&
        (ctx->width <= 0 || ctx->height <= 0 || ctx->width > kMaxCodedSide ||
         ctx->height > kMaxCodedSide))
        return nullptr;
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = decode_threads(st->codecpar);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

// The filters that turn the picture upright.
std::string upright_filters(int rotation) {
    switch (rotation) {
        case 90:
            return "transpose=clock,";
        case 180:
            return "hflip,vflip,";
        case 270:
            return "transpose=cclock,";
        default:
            return "";
    }
}

struct VideoFilter {
    GraphPtr graph;
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
};

bool build_filter(VideoFilter& f, const AVCodecContext* dec, AVRational tb,
                  const std::string& chain) {
    f.graph.reset(avfilter_graph_alloc());
    if (!f.graph) return false;
    char args[256];
    const AVRational sar =
        dec->sample_aspect_ratio.num > 0 ? dec->sample_aspect_ratio : AVRational{1, 1};
    std::snprintf(args, sizeof args,
                  "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", dec->width,
                  dec->height, dec->pix_fmt, tb.num, tb.den, sar.num, sar.den);
    if (avfilter_graph_create_filter(&f.src, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                     f.graph.get()) < 0 ||
        avfilter_graph_create_filter(&f.sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, f.graph.get()) < 0)
        return false;
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = f.src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = f.sink;
    const int err =
        avfilter_graph_parse_ptr(f.graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (err < 0) return false;
    f.graph->nb_threads = 1;
    return avfilter_graph_config(f.graph.get(), nullptr) >= 0;
}

class Pass {
  public:
    Pass(const CompressPlan& plan, PassObserver& obs, const CallLimits& limits)
        : plan_(plan), obs_(obs), dl_(limits) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    // A pass that ended early still drains its video encoder, unwritten: the
    // encoder's wrapper frees what it keeps per queued picture only as the
    // pictures come out.
    ~Pass() {
        if (!venc_ || video_frames_ == 0 || video_flushed_) return;
        auto pkt = new_packet();
        if (avcodec_send_frame(venc_.get(), nullptr) < 0) return;
        while (avcodec_receive_packet(venc_.get(), pkt.get()) >= 0) av_packet_unref(pkt.get());
    }

    PassResult run() {
        auto opened = open_input(plan_.source, dl_);
        if (!opened) return fail(opened.failure, opened.detail);
        in_ = std::move(*opened.value);
        if (in_.video < 0) return fail(Failure::no_video, "no video track");
        if (plan_.width < 2 || plan_.height < 2 || plan_.fps < 1)
            return fail(Failure::unsupported, "plan");
        if (!open_video()) return fail(Failure::codec, "video cannot be configured");
        if (plan_.audio && in_.audio >= 0 && !open_audio())
            return fail(Failure::unsupported, "audio");
        if (!open_output()) return fail(dl_.expired() ? dl_.why() : Failure::io, "output");
        if (!pump()) return fail(dl_.expired() ? dl_.why() : failure_, detail_);
        if (video_frames_ == 0) return fail(Failure::codec, "no frame decoded");
        if (av_write_trailer(out_.get()) < 0)
            return fail(dl_.expired() ? dl_.why() : Failure::io, "trailer");
        if (out_->pb) avio_closep(&out_->pb);
        if (dl_.expired()) return fail(dl_.why(), "after the trailer");
        return {PassStatus::completed, Failure::none, {}};
    }

  private:
    PassResult fail(Failure f, std::string detail) {
        return {f == Failure::cancelled ? PassStatus::cancelled : PassStatus::failed, f,
                std::move(detail)};
    }

    bool open_video() {
        AVStream* st = in_.fmt->streams[in_.video];
        vdec_ = open_decoder(st);
        if (!vdec_) return false;
        char chain[512];
        std::snprintf(chain, sizeof chain,
                      "fps=%d,%sscale=%d:%d:flags=bicubic:out_color_matrix=bt709:out_range=tv,"
                      "format=yuv420p,setsar=1,"
                      "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709",
                      plan_.fps, upright_filters(rotation_of(st)).c_str(), plan_.width,
                      plan_.height);
        if (!build_filter(filter_, vdec_.get(), st->time_base, chain)) return false;
        const AVCodec* codec =
            avcodec_find_encoder_by_name(plan_.codec == VideoCodec::hevc ? "libx265" : "libx264");
        if (!codec) return false;
        venc_.reset(avcodec_alloc_context3(codec));
        if (!venc_) return false;
        AVCodecContext* e = venc_.get();
        e->width = plan_.width;
        e->height = plan_.height;
        e->time_base = {1, plan_.fps};
        e->framerate = {plan_.fps, 1};
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        e->sample_aspect_ratio = {1, 1};
        e->gop_size = plan_.key_interval;
        e->max_b_frames = 0;
        e->color_primaries = AVCOL_PRI_BT709;
        e->color_trc = AVCOL_TRC_BT709;
        e->colorspace = AVCOL_SPC_BT709;
        e->color_range = AVCOL_RANGE_MPEG;
        e->thread_count = 0;
        av_opt_set(e->priv_data, "preset", kEncoderPreset, 0);
        if (plan_.quality) {
            av_opt_set_double(e->priv_data, "crf", *plan_.quality, 0);
        } else {
            e->bit_rate = plan_.bit_rate;
        }
        if (plan_.codec == VideoCodec::hevc) {
            e->codec_tag = MKTAG('h', 'v', 'c', '1');
            av_opt_set(e->priv_data, "profile", "main", 0);
            av_opt_set(e->priv_data, "x265-params", "log-level=error:bframes=0", 0);
        } else {
            av_opt_set(e->priv_data, "profile", "high", 0);
            av_opt_set(e->priv_data, "coder", "cabac", 0);
        }
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return avcodec_open2(e, codec, nullptr) >= 0;
    }

    bool open_audio() {
        AVStream* st = in_.fmt->streams[in_.audio];
        adec_ = open_decoder(st);
        if (!adec_ || adec_->sample_rate <= 0) return false;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) return false;
        aenc_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* e = aenc_.get();
        e->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e->sample_rate = plan_.audio->sample_rate;
        av_channel_layout_default(&e->ch_layout, plan_.audio->channels);
        e->bit_rate = plan_.audio->bit_rate;
        e->time_base = {1, e->sample_rate};
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(e, codec, nullptr) < 0) return false;
        AVChannelLayout in_layout;
        if (adec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || adec_->ch_layout.nb_channels == 0)
            av_channel_layout_default(&in_layout, std::max(1, adec_->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&in_layout, &adec_->ch_layout);
        SwrContext* swr = nullptr;
        const int err =
            swr_alloc_set_opts2(&swr, &e->ch_layout, e->sample_fmt, e->sample_rate, &in_layout,
                                adec_->sample_fmt, adec_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        swr_.reset(swr);
        if (err < 0 || swr_init(swr) < 0) return false;
        fifo_.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels,
                                        std::max(e->frame_size, 1024)));
        return fifo_ != nullptr;
    }

    bool open_output() {
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, "mp4", plan_.output.c_str()) < 0 || !raw)
            return false;
        out_.reset(raw);
        raw->interrupt_callback = {interrupt_cb, &dl_};
        vst_ = avformat_new_stream(raw, nullptr);
        if (!vst_ || avcodec_parameters_from_context(vst_->codecpar, venc_.get()) < 0) return false;
        vst_->time_base = venc_->time_base;
        vst_->avg_frame_rate = {plan_.fps, 1};
        if (aenc_) {
            ast_ = avformat_new_stream(raw, nullptr);
            if (!ast_ || avcodec_parameters_from_context(ast_->codecpar, aenc_.get()) < 0)
                return false;
            ast_->time_base = aenc_->time_base;
        }
        if (avio_open2(&raw->pb, plan_.output.c_str(), AVIO_FLAG_WRITE, &raw->interrupt_callback,
                       nullptr) < 0)
            return false;
        // Nothing of the source's metadata is carried over; the index goes
        // first so a receiver can play while it loads.
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "movflags", "+faststart", 0);
        const int err = avformat_write_header(raw, &opts);
        av_dict_free(&opts);
        return err >= 0;
    }

    bool write_packets(AVCodecContext* enc, AVStream* st) {
        auto pkt = new_packet();
        for (;;) {
            const int r = avcodec_receive_packet(enc, pkt.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return set_failure(Failure::codec, "encode");
            av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (av_interleaved_write_frame(out_.get(), pkt.get()) < 0)
                return set_failure(Failure::io, "write");
        }
    }

    bool set_failure(Failure f, std::string detail) {
        failure_ = f;
        detail_ = std::move(detail);
        return false;
    }

    bool encode_video(AVFrame* frame) {
        if (frame) {
            const double allowance = plan_.repeat_allowance_s * plan_.fps;
            if (static_cast<double>(video_frames_) >=
                static_cast<double>(plan_.max_repeats) * static_cast<double>(video_in_) + allowance)
                return set_failure(Failure::too_many_repeats,
                                   std::to_string(video_frames_) + " output frames for " +
                                       std::to_string(video_in_) + " source frames");
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            ++video_frames_;
            obs_.sample(Track::video, static_cast<double>(frame->pts) / plan_.fps);
        }
        if (avcodec_send_frame(venc_.get(), frame) < 0)
            return set_failure(Failure::codec, "encode video");
        return write_packets(venc_.get(), vst_);
    }

    bool drain_filter() {
        auto out = new_frame();
        for (;;) {
            const int r = av_buffersink_get_frame(filter_.sink, out.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return set_failure(Failure::codec, "filter");
            const bool ok = encode_video(out.get());
            av_frame_unref(out.get());
            if (!ok) return false;
        }
    }

    // Skips what comes before the range, stops after it; times from zero.
    bool video_frame(AVFrame* frame) {
        const AVRational tb = in_.fmt->streams[in_.video]->time_base;
        std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = next_video_pts_;
        next_video_pts_ = pts + std::max<std::int64_t>(frame->pkt_duration, 1);
        const double t = pts * av_q2d(tb);
        if (plan_.range) {
            if (t < plan_.range->start_s) return true;
            if (t >= plan_.range->start_s + plan_.range->duration_s) {
                video_input_done_ = video_range_over_ = true;
                return true;
            }
        }
        frame->pts = pts - static_cast<std::int64_t>(start_s() / av_q2d(tb));
        ++video_in_;
        if (av_buffersrc_add_frame_flags(filter_.src, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            return set_failure(Failure::codec, "filter in");
        return drain_filter();
    }

    double start_s() const { return plan_.range ? plan_.range->start_s : first_pts_s_; }

    bool encode_audio_fifo(bool final) {
        AVCodecContext* e = aenc_.get();
        const int fs = e->frame_size > 0 ? e->frame_size : 1024;
        while (av_audio_fifo_size(fifo_.get()) >= fs ||
               (final && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int n = std::min(fs, av_audio_fifo_size(fifo_.get()));
            auto frame = new_frame();
            frame->nb_samples = n;
            frame->format = e->sample_fmt;
            frame->sample_rate = e->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &e->ch_layout);
            if (av_frame_get_buffer(frame.get(), 0) < 0)
                return set_failure(Failure::codec, "audio buffer");
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), n) < n)
                return set_failure(Failure::codec, "audio fifo");
            frame->pts = audio_samples_;
            audio_samples_ += n;
            obs_.sample(Track::audio, static_cast<double>(frame->pts) / e->sample_rate);
            if (avcodec_send_frame(e, frame.get()) < 0)
                return set_failure(Failure::codec, "encode audio");
            if (!write_packets(e, ast_)) return false;
        }
        return true;
    }

    bool convert_audio(const AVFrame* frame) {
        const int cap = swr_get_out_samples(swr_.get(), frame ? frame->nb_samples : 0);
        if (cap <= 0) return true;
        std::uint8_t** buf = nullptr;
        if (av_samples_alloc_array_and_samples(&buf, nullptr, aenc_->ch_layout.nb_channels, cap,
                                               aenc_->sample_fmt, 0) < 0)
            return set_failure(Failure::codec, "audio buffer");
        const int got =
            swr_convert(swr_.get(), buf, cap,
                        frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                        frame ? frame->nb_samples : 0);
        bool ok = got >= 0;
        if (got > 0)
            ok = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(buf), got) >= got;
        av_freep(&buf[0]);
        av_freep(&buf);
        if (!ok) return set_failure(Failure::codec, "resample");
        return encode_audio_fifo(false);
    }

    bool audio_frame(AVFrame* frame) {
        const AVRational tb = in_.fmt->streams[in_.audio]->time_base;
        const std::int64_t pts = frame->best_effort_timestamp;
        if (plan_.range && pts != AV_NOPTS_VALUE) {
            const double t = pts * av_q2d(tb);
            if (t < plan_.range->start_s) return true;
            if (t >= plan_.range->start_s + plan_.range->duration_s) {
                audio_input_done_ = audio_range_over_ = true;
                return true;
            }
        }
        return convert_audio(frame);
    }

    template <typename OnFrame>
    bool decode(AVCodecContext* dec, const AVPacket* pkt, OnFrame on_frame) {
        // A packet the decoder rejects is skipped, as a player would.
        if (avcodec_send_packet(dec, pkt) < 0 && pkt) return true;
        auto frame = new_frame();
        for (;;) {
            const int r = avcodec_receive_frame(dec, frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return true;
            const bool ok = on_frame(frame.get());
            av_frame_unref(frame.get());
            if (!ok) return false;
        }
    }

    bool finish_video() {
        if (video_finished_) return true;
        video_finished_ = true;
        if (!decode(vdec_.get(), nullptr,
                    [&](AVFrame* f) { return video_range_over_ || video_frame(f); }))
            return false;
        if (av_buffersrc_add_frame_flags(filter_.src, nullptr, 0) < 0 || !drain_filter())
            return false;
        video_flushed_ = true;
        if (!encode_video(nullptr)) return false;
        obs_.pump_finished(Track::video);
        return true;
    }

    bool finish_audio() {
        if (!aenc_ || audio_finished_) return true;
        audio_finished_ = true;
        if (!decode(adec_.get(), nullptr,
                    [&](AVFrame* f) { return audio_range_over_ || audio_frame(f); }))
            return false;
        if (!convert_audio(nullptr) || !encode_audio_fifo(true)) return false;
        if (avcodec_send_frame(aenc_.get(), nullptr) < 0 || !write_packets(aenc_.get(), ast_))
            return false;
        obs_.pump_finished(Track::audio);
        return true;
    }

    bool pump() {
        const AVStream* vs = in_.fmt->streams[in_.video];
        first_pts_s_ =
            vs->start_time != AV_NOPTS_VALUE ? vs->start_time * av_q2d(vs->time_base) : 0;
        if (plan_.range) {
            const std::int64_t ts = static_cast<std::int64_t>(plan_.range->start_s * AV_TIME_BASE);
            if (ts > 0) av_seek_frame(in_.fmt.get(), -1, ts, AVSEEK_FLAG_BACKWARD);
        }
        auto pkt = new_packet();
        for (;;) {
            if (dl_.expired()) return set_failure(dl_.why(), "interrupted");
            if (video_input_done_ && !finish_video()) return false;
            if ((audio_input_done_ || !aenc_) && !finish_audio()) return false;
            if (video_finished_ && (!aenc_ || audio_finished_)) return true;
            const int r = av_read_frame(in_.fmt.get(), pkt.get());
            if (r == AVERROR_EOF || (r < 0 && !dl_.expired() && r != AVERROR_EXIT)) {
                video_input_done_ = audio_input_done_ = true;
                continue;
            }
            if (r < 0) return set_failure(dl_.why(), "interrupted");
            bool ok = true;
            if (pkt->stream_index == in_.video && !video_input_done_)
                ok = decode(vdec_.get(), pkt.get(),
                            [&](AVFrame* f) { return video_range_over_ || video_frame(f); });
            else if (aenc_ && pkt->stream_index == in_.audio && !audio_input_done_)
                ok = decode(adec_.get(), pkt.get(),
                            [&](AVFrame* f) { return audio_range_over_ || audio_frame(f); });
            av_packet_unref(pkt.get());
            if (!ok) return false;
        }
    }

    const CompressPlan& plan_;
    PassObserver& obs_;
    Deadline dl_;
    Input in_;
    CodecPtr vdec_, venc_, adec_, aenc_;
    VideoFilter filter_;
    SwrPtr swr_;
    FifoPtr fifo_;
    OutputPtr out_;
    AVStream* vst_ = nullptr;
    AVStream* ast_ = nullptr;
    std::int64_t video_frames_ = 0;
    std::int64_t video_in_ = 0;  // source pictures handed to the filter
    std::int64_t audio_samples_ = 0;
    std::int64_t next_video_pts_ = 0;
    double first_pts_s_ = 0;
    bool video_input_done_ = false, audio_input_done_ = false;
    bool video_finished_ = false, audio_finished_ = false;
    bool video_flushed_ = false;
    // Frames past the end of the range are dropped, not those still in a
    // decoder at the end of the input.
    bool video_range_over_ = false, audio_range_over_ = false;
    Failure failure_ = Failure::codec;
    std::string detail_ = "pass";
};

std::optional<Image> scale_rgb(const std::uint8_t* const* data, const int* linesize, int w, int h,
                               AVPixelFormat fmt, int dw, int dh, int channels) {
    const AVPixelFormat out_fmt = channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    SwsPtr sws(sws_getContext(w, h, fmt, dw, dh, out_fmt, SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) return std::nullopt;
    Image img;
    img.width = dw;
    img.height = dh;
    img.channels = channels;
    img.pixels.assign(static_cast<std::size_t>(dw) * dh * channels, 0);
    std::uint8_t* dst[4] = {img.pixels.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {dw * channels, 0, 0, 0};
    if (sws_scale(sws.get(), data, linesize, 0, h, dst, dst_stride) != dh) return std::nullopt;
    return img;
}

std::pair<int, int> fit(int w, int h, int max_side) {
    if (max_side <= 0 || std::max(w, h) <= max_side) return {w, h};
    const double k = static_cast<double>(max_side) / std::max(w, h);
    return {std::max(1, static_cast<int>(std::lround(w * k))),
            std::max(1, static_cast<int>(std::lround(h * k)))};
}

int exif_for_rotation(int rotation) {
    return rotation == 90 ? 6 : rotation == 180 ? 3 : rotation == 270 ? 8 : 1;
}

class FfmpegAudioReader final : public AudioReader {
  public:
    // The deadline is the one the input was opened with: the I/O layer keeps
    // a pointer to it.
    FfmpegAudioReader(std::unique_ptr<Deadline> dl, Input in, CodecPtr dec)
        : dl_(std::move(dl)), in_(std::move(in)), dec_(std::move(dec)) {
        const AVStream* st = in_.fmt->streams[in_.audio];
        rate_ = dec_->sample_rate;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            length_ = av_rescale_q(st->duration, st->time_base, AVRational{1, rate_});
        else if (in_.fmt->duration != AV_NOPTS_VALUE && in_.fmt->duration > 0)
            length_ = av_rescale(in_.fmt->duration, rate_, AV_TIME_BASE);
    }
    std::int64_t length_frames() const override { return length_; }
    int sample_rate() const override { return rate_; }

    std::vector<float> read_first_channel(std::int64_t position, int frames) override {
        std::vector<float> out;
        if (frames <= 0 || dl_->expired()) return out;
        AVStream* st = in_.fmt->streams[in_.audio];
        const std::int64_t ts = av_rescale_q(position, AVRational{1, rate_}, st->time_base) +
                                (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
        if (av_seek_frame(in_.fmt.get(), in_.audio, ts, AVSEEK_FLAG_BACKWARD) < 0) return out;
        avcodec_flush_buffers(dec_.get());
        auto pkt = new_packet();
        auto frame = new_frame();
        SwrPtr swr;
        std::int64_t cursor = -1;
        while (static_cast<int>(out.size()) < frames && !dl_->expired()) {
            if (av_read_frame(in_.fmt.get(), pkt.get()) < 0) break;
            if (pkt->stream_index != in_.audio) {
                av_packet_unref(pkt.get());
                continue;
            }
            const int sent = avcodec_send_packet(dec_.get(), pkt.get());
            av_packet_unref(pkt.get());
            if (sent < 0) continue;
            while (static_cast<int>(out.size()) < frames &&
                   avcodec_receive_frame(dec_.get(), frame.get()) >= 0) {
                std::int64_t start = cursor;
                if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                    start =
                        av_rescale_q(frame->best_effort_timestamp -
                                         (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0),
                                     st->time_base, AVRational{1, rate_});
                if (start < 0) start = std::max<std::int64_t>(cursor, 0);
                cursor = start + frame->nb_samples;
                take(frame.get(), start, position, frames, out);
                av_frame_unref(frame.get());
            }
        }
        return out;
    }

  private:
    // The frame's first channel as float, from the position on.
    void take(const AVFrame* f, std::int64_t start, std::int64_t position, int frames,
              std::vector<float>& out) {
        const int n = f->nb_samples;
        const int ch = std::max(1, f->ch_layout.nb_channels);
        const auto fmt = static_cast<AVSampleFormat>(f->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        for (int i = 0; i < n && static_cast<int>(out.size()) < frames; ++i) {
            if (start + i < position) continue;
            const int idx = planar ? i : i * ch;
            const std::uint8_t* p = f->extended_data[0];
            float v = 0;
            switch (av_get_packed_sample_fmt(fmt)) {
                case AV_SAMPLE_FMT_U8:
                    v = (p[idx] - 128) / 128.0f;
                    break;
                case AV_SAMPLE_FMT_S16:
                    v = reinterpret_cast<const std::int16_t*>(p)[idx] / 32768.0f;
                    break;
                case AV_SAMPLE_FMT_S32:
                    v = static_cast<float>(reinterpret_cast<const std::int32_t*>(p)[idx] /
                                           2147483648.0);
                    break;
                case AV_SAMPLE_FMT_FLT:
                    v = reinterpret_cast<const float*>(p)[idx];
                    break;
                case AV_SAMPLE_FMT_DBL:
                    v = static_cast<float>(reinterpret_cast<const double*>(p)[idx]);
                    break;
                case AV_SAMPLE_FMT_S64:
                    v = static_cast<float>(reinterpret_cast<const std::int64_t*>(p)[idx] /
                                           9223372036854775808.0);
                    break;
                default:
                    return;
            }
            out.push_back(v);
        }
    }

    std::unique_ptr<Deadline> dl_;
    Input in_;
    CodecPtr dec_;
    int rate_ = 0;
    std::int64_t length_ = 0;
};

// Reports the export's progress from the pictures it writes.
class ProgressObserver final : public PassObserver {
  public:
    ProgressObserver(const std::function<void(double)>& progress, double span)
        : progress_(progress), span_(span) {}
    void sample(Track track, double pts_s) override {
        if (track == Track::video && progress_ && span_ > 0)
            progress_(std::min(pts_s / span_, 0.99));
    }
    void pump_finished(Track) override {}

  private:
    const std::function<void(double)>& progress_;
    double span_;
};

class FfmpegEngine final : public Engine {
  public:
    FfmpegEngine() { av_log_set_level(AV_LOG_QUIET); }

    Result<AssetInfo> probe(const fs::path& file, const CallLimits& limits) override {
        Deadline dl(limits);
        auto in = open_input(file, dl);
        if (!in) return {std::nullopt, in.failure, in.detail};
        return probe_input(file, *in.value);
    }

    bool hevc_encoder_available() override {
        std::call_once(hevc_once_, [this] {
            const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
            if (!codec) return;
            CodecPtr ctx(avcodec_alloc_context3(codec));
            if (!ctx) return;
            ctx->width = 1920;
            ctx->height = 1080;
            ctx->time_base = {1, 30};
            ctx->pix_fmt = AV_PIX_FMT_YUV420P;
            av_opt_set(ctx->priv_data, "x265-params", "log-level=none", 0);
            hevc_ = avcodec_open2(ctx.get(), codec, nullptr) >= 0;
        });
        return hevc_;
    }

    PassResult compress(const CompressPlan& plan, PassObserver& observer,
                        const CallLimits& limits) override {
        Pass pass(plan, observer, limits);
        return pass.run();
    }

    PassResult export_1280x720(const fs::path& source, const fs::path& output,
                               const std::function<void(double)>& progress,
                               const CallLimits& limits) override {
        auto info = probe(source, limits);
        if (!info) return {PassStatus::failed, info.failure, info.detail};
        if (!info.value->video) return {PassStatus::failed, Failure::no_video, "no video track"};
        const CompressPlan plan = export_plan(*info.value, source, output);
        const double d = info.value->duration_s;
        ProgressObserver obs(progress, std::isfinite(d) && d > 0 ? d : 0);
        Pass pass(plan, obs, limits);
        return pass.run();
    }

    std::optional<Image> grab_frame(const fs::path& file, double seconds, int max_side,
                                    FrameTolerance tolerance, const CallLimits& limits) override {
        Deadline dl(limits);
        auto opened = open_input(file, dl);
        if (!opened || opened.value->video < 0) return std::nullopt;
        Input& in = *opened.value;
        AVStream* st = in.fmt->streams[in.video];
        auto dec = open_decoder(st);
        if (!dec) return std::nullopt;
        const double tb = av_q2d(st->time_base);
        const std::int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const std::int64_t target = origin + static_cast<std::int64_t>(std::max(seconds, 0.0) / tb);
        av_seek_frame(in.fmt.get(), in.video, target, AVSEEK_FLAG_BACKWARD);
        auto pkt = new_packet();
        auto frame = new_frame();
        FramePtr kept;
        bool done = false, flushing = false;
        while (!done && !dl.expired()) {
            if (!flushing) {
                const int r = av_read_frame(in.fmt.get(), pkt.get());
                if (r < 0) {
                    flushing = true;
                    avcodec_send_packet(dec.get(), nullptr);
                } else {
                    if (pkt->stream_index == in.video) avcodec_send_packet(dec.get(), pkt.get());
                    av_packet_unref(pkt.get());
                }
            }
            for (;;) {
                const int r = avcodec_receive_frame(dec.get(), frame.get());
                if (r == AVERROR_EOF) done = true;
                if (r < 0) break;
                const std::int64_t pts = frame->best_effort_timestamp;
                const bool after = pts != AV_NOPTS_VALUE && pts > target;
                if (tolerance == FrameTolerance::any_nearby || !after || !kept) {
                    kept.reset(av_frame_clone(frame.get()));
                }
                av_frame_unref(frame.get());
                if (tolerance == FrameTolerance::any_nearby || after) {
                    done = true;
                    break;
                }
            }
        }
        if (!kept || dl.expired()) return std::nullopt;
        const int rotation = rotation_of(st);
        const bool turned = rotation % 180 != 0;
        const auto [uw, uh] =
            fit(turned ? kept->height : kept->width, turned ? kept->width : kept->height, max_side);
        auto img = scale_rgb(kept->data, kept->linesize, kept->width, kept->height,
                             static_cast<AVPixelFormat>(kept->format), turned ? uh : uw,
                             turned ? uw : uh, 3);
        if (!img) return std::nullopt;
        return apply_exif_orientation(std::move(*img), exif_for_rotation(rotation));
    }

    std::optional<Image> decode_image(std::span<const std::uint8_t> bytes,
                                      int max_pixel_size) override {
        return decode_picture(bytes, max_pixel_size,
                              [this](const Image& i, int w, int h) { return resize(i, w, h); });
    }

    std::optional<Bytes> encode_jpeg(const Image& image, double quality) override {
        return encode_jpeg_bytes(image, quality);
    }
    std::optional<Bytes> encode_png(const Image& image) override { return encode_png_bytes(image); }

    std::optional<Image> resize(const Image& image, int width, int height) override {
        if (width < 1 || height < 1 || image.width < 1 || image.height < 1 ||
            (image.channels != 3 && image.channels != 4) ||
            image.pixels.size() !=
                static_cast<std::size_t>(image.width) * image.height * image.channels)
            return std::nullopt;
        if (width == image.width && height == image.height) return image;
        const std::uint8_t* src[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {image.width * image.channels, 0, 0, 0};
        return scale_rgb(src, stride, image.width, image.height,
                         image.channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, width, height,
                         image.channels);
    }

    std::unique_ptr<AudioReader> open_audio(const fs::path& file,
                                            const CallLimits& limits) override {
        auto dl = std::make_unique<Deadline>(limits);
        auto opened = open_input(file, *dl);
        if (!opened || opened.value->audio < 0) return nullptr;
        auto dec = open_decoder(opened.value->fmt->streams[opened.value->audio]);
        if (!dec || dec->sample_rate <= 0) return nullptr;
        return std::make_unique<FfmpegAudioReader>(std::move(dl), std::move(*opened.value),
                                                   std::move(dec));
    }

  private:
    std::once_flag hevc_once_;
    bool hevc_ = false;
};

}  // namespace

CompressPlan export_plan(const AssetInfo& info, const fs::path& source, const fs::path& output) {
    CompressPlan plan;
    plan.source = source;
    plan.output = output;
    const int w = info.video ? info.video->natural_width() : 0;
    const int h = info.video ? info.video->natural_height() : 0;
    double k = 1;
    if (w > 0 && h > 0) k = std::min({1.0, 1280.0 / w, 720.0 / h});
    const auto even = [](double v) { return std::max(2, static_cast<int>(std::floor(v / 2)) * 2); };
    plan.width = even(w * k);
    plan.height = even(h * k);
    const double fps = info.video ? info.video->nominal_fps : 0;
    plan.fps = fps > 1 ? std::min(60, static_cast<int>(std::lround(fps))) : 30;
    plan.key_interval = 2 * plan.fps;
    plan.codec = VideoCodec::h264;
    plan.quality = 23;
    if (info.audio) {
        AudioPlan a;
        a.channels = std::clamp(info.audio->channels, 1, 2);
        a.sample_rate = info.audio->sample_rate > 0 ? info.audio->sample_rate : 44100;
        a.bit_rate = 128000;
        plan.audio = a;
    }
    return plan;
}

Engine& ffmpeg_engine() {
    static auto* engine = new FfmpegEngine();
    return *engine;
}

}  // namespace zv::media
