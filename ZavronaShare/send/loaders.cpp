#include "loaders.h"

#include <algorithm>
#include <cctype>

#include "ZavronaShare/media/temporaries.h"
#include "platform/dispatch/dispatch.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "shared/identity.h"

namespace zv::share {

namespace fs = std::filesystem;
using providers::Item;
using providers::LoadError;
using providers::Url;
namespace types = providers::types;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string extension_of(const fs::path& p) {
    std::string e = p.extension().string();
    return e.empty() ? e : e.substr(1);
}

// One provider call, its one answer.
template <typename T, typename Start>
std::optional<T> await_completion(Start start) {
    dispatch::ReplyCell<std::optional<T>> cell;
    start([cell](std::optional<T> v) mutable { cell.fulfil(std::move(v)); });
    auto got = cell.wait_for(kLoadWait);
    return got ? std::move(*got) : std::nullopt;
}

std::optional<Item> load_item(const Provider& p, std::string_view type) {
    return await_completion<Item>([&](auto answer) {
        p.loadItem(type, [answer](std::optional<Item> item, std::optional<LoadError> err) mutable {
            answer(err ? std::nullopt : std::move(item));
        });
    });
}

constexpr std::size_t kMaxSharedFileBytes = std::size_t(2) << 30;

}  // namespace

std::string suggestedFileName(const Provider& provider, const fs::path& url) {
    std::string name = text::trim_whitespace(provider.suggestedName().value_or(""));
    if (name.empty()) name = url.filename().string();
    if (fs::path(name).extension().empty() && !url.extension().empty())
        name += url.extension().string();
    return name;
}

std::optional<std::pair<fs::path, std::string>> fileURL(const Provider& p, std::string_view type,
                                                        const fs::path& temp_dir) {
    return await_completion<std::pair<fs::path, std::string>>([&](auto answer) {
        p.loadFileRepresentation(
            type, [&p, temp_dir, answer](std::optional<fs::path> path,
                                         std::optional<LoadError> err) mutable {
                if (err || !path) return answer(std::nullopt);
                std::string ext = extension_of(*path);
                if (!isSafeExtension(ext)) ext = "mov";
                const fs::path copy = temp_dir / ("shin_" + text::random_uuid() + "." + ext);
                Temporaries::process().track(copy);
                std::error_code ec;
                fs::remove(copy, ec);
                fs::copy_file(*path, copy, ec);
                if (ec) return answer(std::nullopt);
                answer(std::make_pair(copy, suggestedFileName(p, *path)));
            });
    });
}

std::optional<LoadedFile> file(const Provider& p, std::string_view type) {
    return await_completion<LoadedFile>([&](auto answer) {
        p.loadFileRepresentation(type, [&p, answer](std::optional<fs::path> path,
                                                    std::optional<LoadError> err) mutable {
            if (err || !path) return answer(std::nullopt);
            // Read whole, never mapped: the sharer's file may change under us.
            auto bytes = files::read_regular_file(*path, kMaxSharedFileBytes);
            if (!bytes) return answer(std::nullopt);
            answer(LoadedFile{std::move(*bytes), extension_of(*path), suggestedFileName(p, *path)});
        });
    });
}

std::optional<ui::Image> image(const Provider& p, std::string_view type) {
    auto item = load_item(p, type);
    if (!item) return std::nullopt;
    if (auto* any = std::get_if<std::any>(&*item))
        if (auto* img = std::any_cast<ui::Image>(any)) return *img;
    if (auto* url = std::get_if<Url>(&*item)) {
        // Only a file of this machine, read rather than mapped.
        if (!url->is_file()) return std::nullopt;
        auto bytes = files::read_regular_file(url->path(), kMaxSharedFileBytes);
        return bytes ? ui::Image::decode(*bytes) : std::nullopt;
    }
    if (auto* bytes = std::get_if<Bytes>(&*item)) return ui::Image::decode(*bytes);
    return std::nullopt;
}

std::optional<std::string> text(const Provider& p, std::string_view type) {
    auto item = load_item(p, type);
    if (!item) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*item)) return *s;
    if (auto* url = std::get_if<Url>(&*item)) {
        if (url->is_file()) return std::nullopt;
        return url->absolute;
    }
    if (auto* bytes = std::get_if<Bytes>(&*item)) {
        const auto t = text::as_text(*bytes);
        if (!text::is_valid_utf8(t)) return std::nullopt;
        return std::string(t);
    }
    return std::nullopt;
}

std::optional<std::string> textFace(const Provider& p) {
    if (p.hasItemConformingToTypeIdentifier(types::plain_text)) {
        if (auto t = text(p, types::plain_text)) return text::trim_whitespace(*t);
    }
    if (!p.hasItemConformingToTypeIdentifier(types::file_url)) return std::nullopt;
    auto item = load_item(p, types::file_url);
    if (!item) return std::nullopt;
    std::optional<fs::path> path;
    if (auto* url = std::get_if<Url>(&*item); url && url->is_file()) path = url->path();
    if (auto* bytes = std::get_if<Bytes>(&*item)) {
        const Url u{std::string(text::as_text(*bytes))};
        if (u.is_file()) path = u.path();
    }
    if (!path) return std::nullopt;
    const std::string ext = lower(extension_of(*path));
    if (ext != "txt" && ext != "text") return std::nullopt;
    auto bytes = files::read_regular_file(*path, kTextFileLimit);
    if (!bytes) return std::nullopt;
    const auto t = text::as_text(*bytes);
    if (!text::is_valid_utf8(t)) return std::nullopt;
    return text::trim_whitespace(t);
}

std::optional<HandoffRecord> shelve(shared::Context& ctx, const Provider& p,
                                    std::string_view type) {
    return await_completion<HandoffRecord>([&](auto answer) {
        p.loadFileRepresentation(type, [&ctx, &p, answer](std::optional<fs::path> path,
                                                          std::optional<LoadError> err) mutable {
            if (err || !path) return answer(std::nullopt);
            auto id = shared::copyToHandoff(ctx, *path);
            if (!id) return answer(std::nullopt);
            const std::string name = suggestedFileName(p, *path);
            std::string ext = extension_of(*path);
            if (ext.empty()) ext = extension_of(name);
            answer(HandoffRecord{{"src", *id}, {"name", name}, {"ext", ext}});
        });
    });
}

Shelved shelveAttachment(const ShareEnv& env, const Provider& p) {
    shared::Context& ctx = *env.ctx;
    if (p.hasItemConformingToTypeIdentifier(types::movie)) {
        if (auto r = shelve(ctx, p, types::movie)) return *r;
        return {};
    }
    if (p.hasItemConformingToTypeIdentifier(types::url) &&
        !p.hasItemConformingToTypeIdentifier(types::file_url)) {
        if (auto t = text(p, types::url)) return *t;
    }
    if (auto t = textFace(p); t && !t->empty() && text::grapheme_clusters(*t).size() <= 4500)
        return *t;
    if (p.hasItemConformingToTypeIdentifier(types::image)) {
        if (auto r = shelve(ctx, p, types::image)) return *r;
        auto img = image(p, types::image);
        if (!img || !env.media.jpegData) return {};
        auto jpeg = env.media.jpegData(*img, 0.95);
        const std::string u = text::random_uuid();
        auto url = shared::handoffURL(ctx, u);
        if (!jpeg || !url || !files::write_file_atomic(*url, *jpeg)) return {};
        return HandoffRecord{{"src", u}, {"name", u + ".jpg"}, {"ext", "jpg"}};
    }
    if (p.hasItemConformingToTypeIdentifier(types::data)) {
        if (auto r = shelve(ctx, p, types::data)) return *r;
        return {};
    }
    if (p.hasItemConformingToTypeIdentifier(types::plain_text)) {
        if (auto t = text(p, types::plain_text)) return *t;
    }
    return {};
}

std::string firstTypes(const Provider& p) {
    const auto t = p.registeredTypeIdentifiers();
    std::string out;
    for (std::size_t i = 0; i < t.size() && i < 3; ++i) {
        if (i) out += ",";
        out += t[i];
    }
    return out;
}

}  // namespace zv::share
