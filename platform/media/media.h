#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/tasks.h"

// The host platform's media services as the share extension needs them:
// reading a clip's first video and audio tracks, re-encoding it to a plan,
// a stock export, frame grabs, picture decoding at a bounded size with the
// EXIF orientation applied, JPEG and PNG encoding without metadata, and
// audio decoding to float. One interface, a real engine over FFmpeg,
// libjpeg-turbo and libpng, and a fake for tests.
namespace zv::media {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

enum class VideoCodec { hevc, h264 };
enum class Track { video, audio };

struct VideoTrack {
    int coded_width = 0;
    int coded_height = 0;
    // Clockwise quarter turns of the display matrix, in degrees: 0, 90, 180
    // or 270.
    int rotation = 0;
    double nominal_fps = 0;    // 0 when unknown
    double data_rate_bps = 0;  // estimated; 0 when unknown
    std::string codec;         // "hevc", "h264", ...
    std::string codec_tag;     // four characters as stored, "hvc1", "avc1", ...
    std::string profile;       // "Main", "High", ... when known
    int max_b_frames = 0;      // as declared by the stream, when known
    std::string color_primaries, color_transfer, color_matrix, color_range;
    std::int64_t frame_count = 0;  // 0 when unknown

    // The picture as shown: the coded size under the display matrix.
    int natural_width() const { return rotation % 180 == 0 ? coded_width : coded_height; }
    int natural_height() const { return rotation % 180 == 0 ? coded_height : coded_width; }
};

struct AudioTrack {
    int sample_rate = 0;  // 0 when the description has none
    int channels = 0;     // 0 when the description has none
    std::string codec;
    std::int64_t bit_rate = 0;
};

struct AssetInfo {
    double duration_s = 0;  // NaN when unknown
    std::optional<VideoTrack> video;
    std::optional<AudioTrack> audio;
    // Container and stream tags, joined; for checking what an output carries.
    std::map<std::string, std::string> tags;
    // The container's major brand (or format name) as stored.
    std::string brand;
    // Whether the index comes before the media data (MPEG-4 "fast start").
    bool index_first = false;
};

enum class Failure {
    none,
    not_media,
    no_video,
    unsupported,
    io,
    codec,
    cancelled,
    timed_out,
    // The source has too few pictures for its length (see CompressPlan).
    too_many_repeats,
};

// Every call ends within its limit or when cancelled, whichever is first;
// blocked reads and writes return through the I/O interrupt.
struct CallLimits {
    const dispatch::Cancellation* cancel = nullptr;
    std::chrono::milliseconds time_limit{std::chrono::minutes(10)};
};

template <typename T>
struct Result {
    std::optional<T> value;
    Failure failure = Failure::none;
    std::string detail;
    explicit operator bool() const { return value.has_value(); }
};

struct AudioPlan {
    int channels = 2;
    int sample_rate = 44100;
    std::int64_t bit_rate = 64000;
};

struct TimeRange {
    double start_s = 0;
    double duration_s = 0;
};

struct CompressPlan {
    fs::path source;
    fs::path output;
    int width = 0;
    int height = 0;
    int fps = 30;
    std::int64_t bit_rate = 0;   // average; used unless quality is set
    std::optional<int> quality;  // constant-quality factor instead of a bit rate
    VideoCodec codec = VideoCodec::h264;
    int key_interval = 60;
    // Audio of the first audio track; none writes a video-only file.
    std::optional<AudioPlan> audio;
    std::optional<TimeRange> range;
    // The pass writes a picture every 1/fps, repeating a source picture
    // until the next one starts. It fails (too_many_repeats) once it has
    // written more than max_repeats pictures per decoded source picture plus
    // repeat_allowance_s seconds' worth: two pictures a day apart would
    // otherwise cost hours of encoding and a file of megabytes.
    int max_repeats = 8;
    double repeat_allowance_s = 10;
};

// Told of every sample the pass hands to an encoder, and once per track when
// that track's pump has handed over its last sample and flushed.
class PassObserver {
  public:
    virtual ~PassObserver() = default;
    virtual void sample(Track track, double pts_s) = 0;
    virtual void pump_finished(Track track) = 0;
};

enum class PassStatus { completed, failed, cancelled };

struct PassResult {
    PassStatus status = PassStatus::failed;
    Failure failure = Failure::none;
    std::string detail;
};

// 8-bit pixels, rows packed: RGB (3 channels) or RGBA (4, straight alpha).
struct Image {
    int width = 0;
    int height = 0;
    int channels = 3;
    Bytes pixels;
    bool has_alpha() const { return channels == 4; }
};

// Which decoded frame a grab takes for a moment.
enum class FrameTolerance {
    any_nearby,    // the first frame at or after the key frame before it
    at_or_before,  // the last frame that starts at or before it
};

// Mono reading of a decoded audio file in float.
class AudioReader {
  public:
    virtual ~AudioReader() = default;
    virtual std::int64_t length_frames() const = 0;
    virtual int sample_rate() const = 0;
    // Up to `frames` frames of the first channel from the position on; empty
    // when nothing could be read there.
    virtual std::vector<float> read_first_channel(std::int64_t position, int frames) = 0;
};

class Engine {
  public:
    virtual ~Engine() = default;
    virtual Result<AssetInfo> probe(const fs::path& file, const CallLimits& limits) = 0;
    virtual bool hevc_encoder_available() = 0;
    virtual PassResult compress(const CompressPlan& plan, PassObserver& observer,
                                const CallLimits& limits) = 0;
    // The stock export: H.264 High fitted inside 1280x720 without upscaling,
    // quality-based rate, AAC 128 kbit/s (see export_plan).
    virtual PassResult export_1280x720(const fs::path& source, const fs::path& output,
                                       const std::function<void(double)>& progress,
                                       const CallLimits& limits) = 0;
    // The frame shown near the moment, upright, fitted inside max_side.
    virtual std::optional<Image> grab_frame(const fs::path& file, double seconds, int max_side,
                                            FrameTolerance tolerance, const CallLimits& limits) = 0;
    // JPEG, PNG, GIF (its first frame) or HEIC, upright per its EXIF
    // orientation or HEIF transforms. With max_pixel_size > 0 the longer
    // side is at most that (never scaled up) and a JPEG or PNG is never
    // decoded at full size when a smaller one will do.
    virtual std::optional<Image> decode_image(std::span<const std::uint8_t> bytes,
                                              int max_pixel_size) = 0;
    // No metadata is written into either.
    virtual std::optional<Bytes> encode_jpeg(const Image& image, double quality) = 0;
    virtual std::optional<Bytes> encode_png(const Image& image) = 0;
    virtual std::optional<Image> resize(const Image& image, int width, int height) = 0;
    virtual std::unique_ptr<AudioReader> open_audio(const fs::path& file,
                                                    const CallLimits& limits) = 0;
};

// The stock export's plan for a source: H.264 High, fitted inside 1280x720
// (even sides, never scaled up), the source's rate rounded and capped at 60
// (30 when unknown), quality factor 23, AAC 128 kbit/s in at most two
// channels at the source's rate.
CompressPlan export_plan(const AssetInfo& source_info, const fs::path& source,
                         const fs::path& output);

// The process's FFmpeg engine; never destroyed.
Engine& ffmpeg_engine();

// Quarter-turn orientation of the EXIF tag 1-8 applied to a picture.
Image apply_exif_orientation(Image image, int orientation);

}  // namespace zv::media
