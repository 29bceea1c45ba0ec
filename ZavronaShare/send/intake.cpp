#include <filesystem>

#include "loaders.h"
#include "pipeline.h"
#include "platform/text/text.h"

namespace zv::share {

namespace fs = std::filesystem;
namespace types = providers::types;

namespace {
SendItem text_item(const std::string& t) {
    return {{{"kind", "text"}, {"text", t}}, {}};
}
}  // namespace

std::optional<SendItem> SendPipeline::intakeAttachment(const providers::ItemProvider& p) {
    ShareEnv* env = &env_;
    const std::shared_ptr<SendObserver> observer = observer_;

    if (p.hasItemConformingToTypeIdentifier(types::movie)) {
        auto copy = env_.await([&p, env] { return fileURL(p, types::movie, env->temp_dir); });
        if (!copy) return std::nullopt;
        const std::string label = env_.text("Compressing");
        observer_->itemProgress(label, "", 0);
        const fs::path source = copy->first;
        auto compressed = env_.await([env, observer, source, label] {
            if (!env->media.compress) return std::optional<fs::path>();
            return env->media.compress(source, [env, observer, label](double f) {
                env->post([observer, label, f] { observer->itemProgress(label, "", f); });
            });
        });
        const fs::path sealed = compressed ? *compressed : source;
        std::optional<std::string> poster;
        if (env_.media.pickerThumbnail)
            poster = env_.await([env, sealed] { return env->media.pickerThumbnail(sealed); });
        auto item = buildManifest(MediaSource::file(sealed), "vid", "mp4", copy->second, poster);
        std::error_code ec;
        if (sealed != source) fs::remove(sealed, ec);
        fs::remove(source, ec);
        return item;
    }
    if (p.hasItemConformingToTypeIdentifier(types::url) &&
        !p.hasItemConformingToTypeIdentifier(types::file_url)) {
        if (auto t = env_.await([&p] { return text(p, types::url); })) return text_item(*t);
    }
    if (auto t = env_.await([&p] { return textFace(p); });
        t && !t->empty() && text::grapheme_clusters(*t).size() <= 4500)
        return text_item(*t);

    if (p.hasItemConformingToTypeIdentifier(types::image)) {
        const auto preview_of = [env](const Bytes& jpeg) -> std::optional<std::string> {
            auto img = ui::Image::decode(jpeg);
            if (!img || !env->media.encodePreviewImage) return std::nullopt;
            auto png = env->media.encodePreviewImage(*img, 16000, 200);
            if (!png) return std::nullopt;
            return text::base64_encode(*png);
        };
        auto loaded = env_.await([&p] { return file(p, types::image); });
        if (loaded && env_.media.thumbnailJPEG) {
            const Bytes bytes = std::move(loaded->bytes);
            auto jpeg =
                env_.await([env, &bytes] { return env->media.thumbnailJPEG(bytes, 1600, 0.85); });
            if (jpeg) {
                auto preview = env_.await([&] { return preview_of(*jpeg); });
                return buildManifest(MediaSource::memory(*jpeg), "img", "jpg", loaded->name,
                                     preview);
            }
        }
        auto img = env_.await([&p] { return image(p, types::image); });
        if (img && env_.media.jpegData && env_.media.thumbnailJPEG) {
            auto jpeg = env_.await([env, &img]() -> std::optional<Bytes> {
                auto first = env->media.jpegData(*img, 0.95);
                if (!first) return std::nullopt;
                return env->media.thumbnailJPEG(*first, 1600, 0.85);
            });
            if (jpeg) {
                auto preview = env_.await([&] { return preview_of(*jpeg); });
                return buildManifest(MediaSource::memory(*jpeg), "img", "jpg", std::nullopt,
                                     preview);
            }
        }
        env_.log("sheet ITEM image unreadable");
        return std::nullopt;
    }
    if (p.hasItemConformingToTypeIdentifier(types::data)) {
        auto loaded = env_.await([&p] { return file(p, types::data); });
        if (!loaded) return std::nullopt;
        const std::string ext = loaded->extension.empty() ? "bin" : loaded->extension;
        return buildManifest(MediaSource::memory(loaded->bytes), "doc", ext, loaded->name,
                             std::nullopt);
    }
    if (p.hasItemConformingToTypeIdentifier(types::plain_text)) {
        if (auto t = env_.await([&p] { return text(p, types::plain_text); })) return text_item(*t);
    }
    return std::nullopt;
}

}  // namespace zv::share
