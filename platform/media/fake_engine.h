#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "media.h"

// An engine whose answers the test writes; pictures go through the real
// picture codecs, since they are quick and need no clip.
namespace zv::media {

class FakeEngine final : public Engine {
  public:
    using CompressFn =
        std::function<PassResult(const CompressPlan&, PassObserver&, const CallLimits&)>;
    using ExportFn = std::function<PassResult(const fs::path&, const fs::path&, const CallLimits&)>;
    using GrabFn =
        std::function<std::optional<Image>(const fs::path&, double, int, FrameTolerance)>;
    using AudioFn = std::function<std::unique_ptr<AudioReader>(const fs::path&)>;

    // Answers per file; any other file is not media.
    std::map<fs::path, AssetInfo> assets;
    bool hevc = true;
    // Unset: writes a few bytes to the output, reports one sample per track
    // and completes.
    CompressFn on_compress;
    ExportFn on_export;
    GrabFn on_grab;
    AudioFn on_audio;

    std::vector<CompressPlan> compress_calls() const;
    std::vector<fs::path> export_calls() const;

    Result<AssetInfo> probe(const fs::path& file, const CallLimits& limits) override;
    bool hevc_encoder_available() override { return hevc; }
    PassResult compress(const CompressPlan& plan, PassObserver& observer,
                        const CallLimits& limits) override;
    PassResult export_1280x720(const fs::path& source, const fs::path& output,
                               const std::function<void(double)>& progress,
                               const CallLimits& limits) override;
    std::optional<Image> grab_frame(const fs::path& file, double seconds, int max_side,
                                    FrameTolerance tolerance, const CallLimits& limits) override;
    std::optional<Image> decode_image(std::span<const std::uint8_t> bytes,
                                      int max_pixel_size) override;
    std::optional<Bytes> encode_jpeg(const Image& image, double quality) override;
    std::optional<Bytes> encode_png(const Image& image) override;
    std::optional<Image> resize(const Image& image, int width, int height) override;
    std::unique_ptr<AudioReader> open_audio(const fs::path& file,
                                            const CallLimits& limits) override;

  private:
    mutable std::mutex mu_;
    std::vector<CompressPlan> compress_calls_;
    std::vector<fs::path> export_calls_;
};

// A flat picture of one grey level, for brightness answers.
Image flat_image(int width, int height, std::uint8_t level);
// Nearest-pixel resampling, for engines without a scaler.
Image resize_nearest(const Image& image, int width, int height);

}  // namespace zv::media
