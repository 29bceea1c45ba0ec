#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/json.h"

// User notifications: the content an extension hands back or posts, files
// attached to it, and the centre that keeps what was delivered. The centre
// is shared by every process of the app group, so each change is made under
// one lock.
namespace zv::notifications {

using Bytes = std::vector<std::uint8_t>;

enum class InterruptionLevel { passive, active, time_sensitive, critical };
std::string_view level_name(InterruptionLevel level) noexcept;
std::optional<InterruptionLevel> level_from_name(std::string_view name) noexcept;

inline constexpr std::string_view kDefaultSound = "default";

// A file shown with the notification. Made only through make_attachment, so
// the file was a readable picture or clip when it was attached.
struct Attachment {
    std::string identifier;
    std::filesystem::path file;
    std::string type;  // "public.png", "public.jpeg", "public.gif", "public.mpeg-4"
    bool operator==(const Attachment&) const = default;
};

// Limits of an attached file; a larger one is refused.
inline constexpr std::uintmax_t kMaxAttachmentBytes = 10u << 20;

// The type of the file from its first bytes; absent when it is none of the
// kinds a notification can show, not a regular file, or too large.
std::optional<Attachment> make_attachment(std::string identifier,
                                          const std::filesystem::path& file);

// Who a communication notification is from, as an intent gave it.
struct Communication {
    std::string sender_handle;
    std::string sender_name;
    std::string sender_custom_identifier;
    std::string conversation_identifier;
    std::string group_name;
    std::optional<Bytes> sender_image;
    bool operator==(const Communication&) const = default;
};

struct Content {
    std::string title;
    std::string subtitle;
    std::string body;
    std::optional<std::int64_t> badge;
    // kDefaultSound, a sound name, or no sound.
    std::optional<std::string> sound;
    std::string category;
    std::string thread;
    InterruptionLevel interruption_level = InterruptionLevel::active;
    double relevance = 0.0;
    json::Json user_info = json::Json::object();
    std::vector<Attachment> attachments;
    std::optional<Communication> communication;

    bool operator==(const Content&) const = default;
};

json::Json to_json(const Content& c);
// Members of the wrong type are left at their defaults; absent only when the
// value is not an object. Attachments are taken as recorded (they were
// checked when made).
std::optional<Content> content_from_json(const json::Json& v);

struct Request {
    std::string identifier;
    Content content;
};

struct Delivered {
    std::string identifier;
    Content content;
    std::int64_t date_ms = 0;
};

class NotificationCenter {
  public:
    virtual ~NotificationCenter() = default;
    virtual std::vector<Delivered> delivered() = 0;
    // Unknown identifiers are ignored.
    virtual void remove_delivered(const std::vector<std::string>& identifiers) = 0;
    // Shows a content now; a later one with the same identifier replaces it.
    virtual bool add(const Request& request) = 0;
    // Like add; a refusal answers the error's description (English, the key
    // of its localised text), a shown content nothing.
    virtual std::optional<std::string> try_add(const Request& request) {
        if (add(request)) return std::nullopt;
        return "The notification could not be added.";
    }
};

// At most this many delivered notifications are kept, oldest dropped first.
inline constexpr std::size_t kMaxDelivered = 64;

// The centre in one JSON file, changed under an exclusive lock on a file
// beside it that every process honours, and replaced whole so a reader never
// sees a torn list. An unreadable file counts as empty and is rewritten at
// the next change.
class FileNotificationCenter final : public NotificationCenter {
  public:
    // `now_ms` dates new notifications; the default reads the system clock.
    explicit FileNotificationCenter(std::filesystem::path file,
                                    std::function<std::int64_t()> now_ms = {});
    std::vector<Delivered> delivered() override;
    void remove_delivered(const std::vector<std::string>& identifiers) override;
    bool add(const Request& request) override;
    std::optional<std::string> try_add(const Request& request) override;

    const std::filesystem::path& file() const noexcept { return file_; }

  private:
    // Nothing when the change was written, else why not.
    std::optional<std::string> change(const std::function<void(std::vector<Delivered>&)>& edit);

    std::filesystem::path file_;
    std::function<std::int64_t()> now_ms_;
};

// The centre's file in an app-group container.
std::filesystem::path center_file(const std::filesystem::path& container);

class MemoryNotificationCenter final : public NotificationCenter {
  public:
    std::vector<Delivered> delivered() override;
    void remove_delivered(const std::vector<std::string>& identifiers) override;
    bool add(const Request& request) override;
    // Every identifier asked to be removed, in order.
    std::vector<std::string> removals() const;

  private:
    mutable std::mutex mu_;
    std::vector<Delivered> delivered_;
    std::vector<std::string> removals_;
    std::int64_t next_date_ = 1;
};

// The list as stored: a JSON array of {"id", "date", "content"}.
json::Json delivered_to_json(const std::vector<Delivered>& list);
std::vector<Delivered> delivered_from_json(const json::Json& v);

}  // namespace zv::notifications
