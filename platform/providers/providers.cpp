#include "providers.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace zv::providers {

namespace fs = std::filesystem;

const std::vector<TypeRow>& conformance_table() {
    static const auto* table = new std::vector<TypeRow>{
        {types::item, {}},
        {types::data, {types::item}},
        {types::text, {types::data}},
        {types::plain_text, {types::text}},
        {types::utf8_plain_text, {types::plain_text}},
        {types::url, {types::data}},
        {types::file_url, {types::url}},
        {types::image, {types::data}},
        {types::jpeg, {types::image}},
        {types::png, {types::image}},
        {types::heic, {types::image}},
        {types::gif, {types::image}},
        {types::movie, {types::data}},
        {types::mpeg4_movie, {types::movie}},
        {types::mov_movie, {types::movie}},
        {types::audio, {types::data}},
        {types::mp3, {types::audio}},
        {types::m4a, {types::audio}},
        {types::wav, {types::audio}},
        {types::pdf, {types::data}},
        {types::json, {types::text}},
        {types::html, {types::text}},
        {types::zip, {types::data}},
    };
    return *table;
}

bool conforms(std::string_view type, std::string_view target) {
    if (type == target || target == types::item) return true;
    const auto& table = conformance_table();
    auto row =
        std::find_if(table.begin(), table.end(), [&](const TypeRow& r) { return r.id == type; });
    if (row == table.end()) return false;
    return std::any_of(row->parents.begin(), row->parents.end(),
                       [&](std::string_view p) { return conforms(p, target); });
}

std::string type_for_extension(std::string_view extension) {
    static const auto* by_ext = new std::map<std::string, std::string_view>{
        {"txt", types::utf8_plain_text},
        {"text", types::utf8_plain_text},
        {"jpg", types::jpeg},
        {"jpeg", types::jpeg},
        {"png", types::png},
        {"heic", types::heic},
        {"gif", types::gif},
        {"mp4", types::mpeg4_movie},
        {"m4v", types::mpeg4_movie},
        {"mov", types::mov_movie},
        {"mp3", types::mp3},
        {"m4a", types::m4a},
        {"wav", types::wav},
        {"pdf", types::pdf},
        {"json", types::json},
        {"html", types::html},
        {"htm", types::html},
        {"zip", types::zip},
    };
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = by_ext->find(lower);
    return std::string(it == by_ext->end() ? types::data : it->second);
}

fs::path Url::path() const {
    if (!is_file()) return {};
    return fs::path(absolute.substr(7));
}

Url Url::file(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return Url{"file://" + (ec ? p : abs).string()};
}

ItemProvider::ItemProvider(std::vector<Registration> registrations,
                           std::optional<std::string> suggested_name)
    : registrations_(std::move(registrations)), suggested_name_(std::move(suggested_name)) {}

std::vector<std::string> ItemProvider::registeredTypeIdentifiers() const {
    std::vector<std::string> out;
    for (const auto& r : registrations_) out.push_back(r.type);
    return out;
}

bool ItemProvider::hasItemConformingToTypeIdentifier(std::string_view type) const {
    return find(type) != nullptr;
}

const Registration* ItemProvider::find(std::string_view type) const {
    for (const auto& r : registrations_)
        if (conforms(r.type, type)) return &r;
    return nullptr;
}

namespace {

void pause(const Faults& f) {
    if (f.delay.count() > 0) std::this_thread::sleep_for(f.delay);
}

// A private folder that holds the copy handed to one file completion.
std::optional<fs::path> private_copy_dir() {
    std::string tmpl = (fs::temp_directory_path() / "zv-provided-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return std::nullopt;
    return fs::path(tmpl);
}

// A text or bytes item handed as a file, as hosts do for items that have no
// file of their own.
bool write_item_file(const std::optional<Item>& item, const fs::path& dir, fs::path& out) {
    if (!item) return false;
    std::string_view bytes;
    if (auto* s = std::get_if<std::string>(&*item)) {
        out = dir / "text.txt";
        bytes = *s;
    } else if (auto* b = std::get_if<std::vector<std::uint8_t>>(&*item)) {
        out = dir / "data";
        bytes = {reinterpret_cast<const char*>(b->data()), b->size()};
    } else {
        return false;
    }
    std::ofstream f(out, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

}  // namespace

void ItemProvider::loadItem(std::string_view type, ItemCompletion completion) const {
    const Registration* r = find(type);
    std::optional<Registration> copy;
    if (r) copy = *r;
    dispatch::startDetachedTask([copy = std::move(copy), completion = std::move(completion)] {
        if (!copy) return completion(std::nullopt, LoadError{"no item of that type"});
        pause(copy->faults);
        if (copy->faults.fail) return completion(std::nullopt, copy->faults.fail);
        if (copy->item) {
            auto item = copy->item();
            if (!item) return completion(std::nullopt, LoadError{"the item could not be made"});
            return completion(std::move(item), std::nullopt);
        }
        if (copy->file) return completion(Item{Url::file(*copy->file)}, std::nullopt);
        completion(std::nullopt, LoadError{"no item of that type"});
    });
}

void ItemProvider::loadFileRepresentation(std::string_view type, FileCompletion completion) const {
    const Registration* r = find(type);
    std::optional<Registration> copy;
    if (r) copy = *r;
    dispatch::startDetachedTask([copy = std::move(copy), completion = std::move(completion)] {
        if (!copy || (!copy->file && !copy->item))
            return completion(std::nullopt, LoadError{"no file of that type"});
        pause(copy->faults);
        if (copy->faults.fail) return completion(std::nullopt, copy->faults.fail);
        auto dir = private_copy_dir();
        if (!dir) return completion(std::nullopt, LoadError{"no temporary folder"});
        std::error_code ec;
        fs::path handed;
        if (copy->file) {
            handed = *dir / copy->file->filename();
            fs::copy_file(*copy->file, handed, ec);
        } else if (!write_item_file(copy->item(), *dir, handed)) {
            ec = std::make_error_code(std::errc::invalid_argument);
        }
        if (ec) {
            fs::remove_all(*dir, ec);
            return completion(std::nullopt, LoadError{"the file could not be read"});
        }
        if (copy->faults.vanish_file) fs::remove(handed, ec);
        completion(handed, std::nullopt);
        fs::remove_all(*dir, ec);
    });
}

std::shared_ptr<ItemProvider> ItemProvider::for_file(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const std::string type = type_for_extension(ext);
    auto provider = std::make_shared<ItemProvider>();
    provider->register_representation(Registration{type, {}, p, {}});
    provider->register_representation(
        Registration{std::string(types::file_url),
                     [p] { return std::optional<Item>(Url::file(p)); },
                     std::nullopt,
                     {}});
    provider->set_suggested_name(p.filename().string());
    return provider;
}

std::shared_ptr<ItemProvider> ItemProvider::for_text(std::string text) {
    auto provider = std::make_shared<ItemProvider>();
    provider->register_representation(Registration{std::string(types::utf8_plain_text),
                                                   [text] { return std::optional<Item>(text); },
                                                   std::nullopt,
                                                   {}});
    return provider;
}

std::shared_ptr<ItemProvider> ItemProvider::for_web_url(std::string url) {
    auto provider = std::make_shared<ItemProvider>();
    provider->register_representation(Registration{std::string(types::url),
                                                   [url] { return std::optional<Item>(Url{url}); },
                                                   std::nullopt,
                                                   {}});
    return provider;
}

}  // namespace zv::providers
