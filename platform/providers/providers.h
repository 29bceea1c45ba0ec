#pragma once

#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Item providers as a share host hands them over: ordered registrations of
// typed representations, loaded asynchronously, each completion called once
// on a worker thread. Type identifiers conform along one checked-in table.
namespace zv::providers {

namespace types {
inline constexpr std::string_view item = "public.item";
inline constexpr std::string_view data = "public.data";
inline constexpr std::string_view text = "public.text";
inline constexpr std::string_view plain_text = "public.plain-text";
inline constexpr std::string_view utf8_plain_text = "public.utf8-plain-text";
inline constexpr std::string_view url = "public.url";
inline constexpr std::string_view file_url = "public.file-url";
inline constexpr std::string_view image = "public.image";
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view heic = "public.heic";
inline constexpr std::string_view gif = "public.gif";
inline constexpr std::string_view movie = "public.movie";
inline constexpr std::string_view mpeg4_movie = "public.mpeg-4";
inline constexpr std::string_view mov_movie = "public.mov-movie";
inline constexpr std::string_view audio = "public.audio";
inline constexpr std::string_view mp3 = "public.mp3";
inline constexpr std::string_view m4a = "public.mpeg-4-audio";
inline constexpr std::string_view wav = "public.wav-audio";
inline constexpr std::string_view pdf = "public.pdf";
inline constexpr std::string_view json = "public.json";
inline constexpr std::string_view html = "public.html";
inline constexpr std::string_view zip = "public.zip-archive";
}  // namespace types

// Whether `type` is `target` or conforms to it through the table. Unknown
// identifiers conform only to themselves and to public.item.
bool conforms(std::string_view type, std::string_view target);
// The type of a file by its extension (any case); public.data when unknown.
std::string type_for_extension(std::string_view extension);
// The table's rows: identifier and its direct parents.
struct TypeRow {
    std::string_view id;
    std::vector<std::string_view> parents;
};
const std::vector<TypeRow>& conformance_table();

struct Url {
    std::string absolute;  // "file:///…" for file URLs
    bool is_file() const { return absolute.rfind("file://", 0) == 0; }
    // The path of a file URL (percent escapes are not used by us).
    std::filesystem::path path() const;
    static Url file(const std::filesystem::path& p);
};

// What a loaded item is: a text, a URL, bytes, or a platform object (such as
// an image of the view layer).
using Item = std::variant<std::string, Url, std::vector<std::uint8_t>, std::any>;

struct LoadError {
    std::string description;
};

// How a representation misbehaves, for tests of the callers.
struct Faults {
    std::optional<LoadError> fail;       // answers this error
    std::chrono::milliseconds delay{0};  // before answering
    bool vanish_file = false;            // the file is gone when the handler runs
};

struct Registration {
    std::string type;
    // For loadItem; empty means the file as a file URL when there is one.
    std::function<std::optional<Item>()> item;
    // For loadFileRepresentation; the provider hands a private copy.
    std::optional<std::filesystem::path> file;
    Faults faults;
};

using ItemCompletion = std::function<void(std::optional<Item>, std::optional<LoadError>)>;
// The path is valid only while the handler runs.
using FileCompletion =
    std::function<void(std::optional<std::filesystem::path>, std::optional<LoadError>)>;

class ItemProvider {
  public:
    ItemProvider() = default;
    explicit ItemProvider(std::vector<Registration> registrations,
                          std::optional<std::string> suggested_name = std::nullopt);

    void register_representation(Registration r) { registrations_.push_back(std::move(r)); }
    std::vector<std::string> registeredTypeIdentifiers() const;
    bool hasItemConformingToTypeIdentifier(std::string_view type) const;
    const std::optional<std::string>& suggestedName() const { return suggested_name_; }
    void set_suggested_name(std::optional<std::string> n) { suggested_name_ = std::move(n); }

    // The first registration conforming to the type answers; completions run
    // once, on a worker thread.
    void loadItem(std::string_view type, ItemCompletion completion) const;
    void loadFileRepresentation(std::string_view type, FileCompletion completion) const;

    // Providers for the usual shared things.
    static std::shared_ptr<ItemProvider> for_file(const std::filesystem::path& p);
    static std::shared_ptr<ItemProvider> for_text(std::string text);
    static std::shared_ptr<ItemProvider> for_web_url(std::string url);

  private:
    const Registration* find(std::string_view type) const;

    std::vector<Registration> registrations_;
    std::optional<std::string> suggested_name_;
};

}  // namespace zv::providers
