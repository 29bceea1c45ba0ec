#include <algorithm>
#include <cctype>
#include <cstdio>

#include "pipeline.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "shared/identity.h"

namespace zv::share {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAudioExtensions[] = {"mp3",  "m4a", "aac",  "wav",
                                                 "flac", "aif", "aiff", "caf"};

std::string lower_extension(const fs::path& p) {
    std::string e = p.extension().string();
    if (!e.empty()) e.erase(0, 1);
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

bool is_audio(const std::string& ext) {
    return std::find(std::begin(kAudioExtensions), std::end(kAudioExtensions), ext) !=
           std::end(kAudioExtensions);
}

std::string megabytes(double done, double total) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f / %.1f MB", done, total);
    return buf;
}

}  // namespace

std::optional<SendItem> SendPipeline::buildManifest(const MediaSource& source,
                                                    const std::string& kind, const std::string& ext,
                                                    const std::optional<std::string>& name,
                                                    const std::optional<std::string>& preview) {
    std::uint64_t display = 0;
    if (source.kind == MediaSource::Kind::file) {
        std::error_code ec;
        const auto s = fs::file_size(source.path, ec);
        if (!ec) display = s;
    } else {
        display = source.bytes.size();
    }
    const double size_mb = double(display) / 1048576.0;
    const std::uint64_t sz = env_.media.byteCount ? env_.media.byteCount(source) : display;
    const std::shared_ptr<SendObserver> observer = observer_;
    ShareEnv* env = &env_;
    const std::string label = env_.text("Preparing");
    auto sealed = env_.await([env, observer, &source, size_mb, label] {
        if (!env->media.sealMedia) return std::optional<SealedMedia>();
        return env->media.sealMedia(source, [env, observer, size_mb, label](double f) {
            env->post([observer, f, size_mb, label] {
                observer->itemProgress(label, megabytes(f * size_mb, size_mb), f);
            });
        });
    });
    if (!sealed) return std::nullopt;
    json::Json chunks = json::Json::array();
    std::vector<relay::UploadChunk> upload;
    upload.reserve(sealed->chunks.size());
    for (const auto& c : sealed->chunks) {
        chunks.push_back({{"bid", c.bid}, {"cs", c.cs}});
        upload.push_back({c.bid, c.sealedSize});
    }
    json::Json m = {{"k", kind},
                    {"e", ext},
                    {"bk", text::base64_encode(sealed->key.span())},
                    {"sz", sz},
                    {"chunks", chunks}};
    if (name) m["n"] = *name;
    if (preview) m["th"] = *preview;
    const std::string ext_arg = lower_extension("x." + ext);
    const bool wants_wave =
        kind == "doc" && (is_audio(lower_extension(name.value_or(""))) || is_audio(ext_arg));
    if (wants_wave && env_.media.writeWaveform && env_.media.waveformBytes) {
        auto peaks =
            env_.await([env, &source, ext] { return env->media.writeWaveform(source, ext); });
        if (peaks) m["wv"] = text::base64_encode(env_.media.waveformBytes(*peaks));
    }
    json::Json item = {{"kind", kind}, {"manifest", m}};
    std::optional<std::string> src;
    if (source.kind == MediaSource::Kind::file) {
        src = shared::copyToHandoff(*env_.ctx, source.path);
    } else {
        const std::string u = text::random_uuid();
        auto url = shared::handoffURL(*env_.ctx, u);
        if (url && files::write_file_atomic(*url, source.bytes)) src = u;
    }
    if (src)
        item["src"] = *src;
    else
        env_.log("shelf REFUSED kind=" + kind + " bytes=" + std::to_string(display));
    return SendItem{std::move(item), std::move(upload)};
}

}  // namespace zv::share
