#include "notifications.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace zv::notifications {
namespace {

using json::Json;

constexpr std::size_t kMaxCenterFileBytes = 8u << 20;
constexpr auto kLockWait = std::chrono::seconds(2);

constexpr std::array<std::pair<InterruptionLevel, std::string_view>, 4> kLevels{{
    {InterruptionLevel::passive, "passive"},
    {InterruptionLevel::active, "active"},
    {InterruptionLevel::time_sensitive, "timeSensitive"},
    {InterruptionLevel::critical, "critical"},
}};

std::string string_or(const Json& o, std::string_view key, std::string fallback = {}) {
    return json::string_member(o, key).value_or(std::move(fallback));
}

Json communication_to_json(const Communication& c) {
    Json o{{"handle", c.sender_handle},
           {"name", c.sender_name},
           {"custom", c.sender_custom_identifier},
           {"conversation", c.conversation_identifier},
           {"group", c.group_name}};
    if (c.sender_image) o["image"] = text::base64_encode(*c.sender_image);
    return o;
}

Communication communication_from_json(const Json& o) {
    Communication c;
    c.sender_handle = string_or(o, "handle");
    c.sender_name = string_or(o, "name");
    c.sender_custom_identifier = string_or(o, "custom");
    c.conversation_identifier = string_or(o, "conversation");
    c.group_name = string_or(o, "group");
    if (auto image = json::string_member(o, "image")) c.sender_image = text::base64_decode(*image);
    return c;
}

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string_view level_name(InterruptionLevel level) noexcept {
    for (const auto& [l, name] : kLevels)
        if (l == level) return name;
    return "active";
}

std::optional<InterruptionLevel> level_from_name(std::string_view name) noexcept {
    for (const auto& [l, n] : kLevels)
        if (n == name) return l;
    return std::nullopt;
}

std::optional<Attachment> make_attachment(std::string identifier,
                                          const std::filesystem::path& file) {
    auto head = files::read_regular_file(file, kMaxAttachmentBytes);
    if (!head) return std::nullopt;
    const auto& b = *head;
    auto starts = [&](std::initializer_list<std::uint8_t> magic, std::size_t at = 0) {
        if (b.size() < at + magic.size()) return false;
        return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    };
    std::string type;
    if (starts({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}))
        type = "public.png";
    else if (starts({0xff, 0xd8, 0xff}))
        type = "public.jpeg";
    else if (starts({'G', 'I', 'F', '8'}))
        type = "public.gif";
    else if (starts({'f', 't', 'y', 'p'}, 4))
        type = "public.mpeg-4";
    else
        return std::nullopt;
    return Attachment{std::move(identifier), file, std::move(type)};
}

Json to_json(const Content& c) {
    Json o{{"title", c.title},
           {"subtitle", c.subtitle},
           {"body", c.body},
           {"category", c.category},
           {"thread", c.thread},
           {"interruption", std::string(level_name(c.interruption_level))},
           {"relevance", c.relevance},
           {"userInfo", c.user_info.is_object() ? c.user_info : Json::object()}};
    o["badge"] = c.badge ? Json(*c.badge) : Json(nullptr);
    o["sound"] = c.sound ? Json(*c.sound) : Json(nullptr);
    Json atts = Json::array();
    for (const auto& a : c.attachments)
        atts.push_back({{"id", a.identifier}, {"file", a.file.string()}, {"type", a.type}});
    o["attachments"] = std::move(atts);
    if (c.communication) o["communication"] = communication_to_json(*c.communication);
    return o;
}

std::optional<Content> content_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    Content c;
    c.title = string_or(v, "title");
    c.subtitle = string_or(v, "subtitle");
    c.body = string_or(v, "body");
    c.category = string_or(v, "category");
    c.thread = string_or(v, "thread");
    if (auto level = json::string_member(v, "interruption"))
        c.interruption_level = level_from_name(*level).value_or(InterruptionLevel::active);
    if (const Json* r = json::member(v, "relevance"); r && r->is_number())
        c.relevance = std::clamp(r->get<double>(), 0.0, 1.0);
    c.badge = json::integer_member(v, "badge");
    c.sound = json::string_member(v, "sound");
    if (const Json* ui = json::member(v, "userInfo"); ui && ui->is_object()) c.user_info = *ui;
    if (const Json* atts = json::member(v, "attachments"); atts && atts->is_array()) {
        for (const auto& a : *atts) {
            auto file = json::string_member(a, "file");
            if (!file) continue;
            c.attachments.push_back(
                {string_or(a, "id"), std::filesystem::path(*file), string_or(a, "type")});
        }
    }
    if (const Json* com = json::member(v, "communication"); com && com->is_object())
        c.communication = communication_from_json(*com);
    return c;
}

Json delivered_to_json(const std::vector<Delivered>& list) {
    Json a = Json::array();
    for (const auto& d : list)
        a.push_back({{"id", d.identifier}, {"date", d.date_ms}, {"content", to_json(d.content)}});
    return a;
}

std::vector<Delivered> delivered_from_json(const Json& v) {
    std::vector<Delivered> out;
    if (!v.is_array()) return out;
    for (const auto& e : v) {
        auto id = json::string_member(e, "id");
        const Json* content = json::member(e, "content");
        if (!id || !content) continue;
        auto c = content_from_json(*content);
        if (!c) continue;
        out.push_back({*id, std::move(*c), json::integer_member(e, "date").value_or(0)});
    }
    return out;
}

std::filesystem::path center_file(const std::filesystem::path& container) {
    return container / "notifications" / "delivered.json";
}

FileNotificationCenter::FileNotificationCenter(std::filesystem::path file,
                                               std::function<std::int64_t()> now_ms)
    : file_(std::move(file)), now_ms_(now_ms ? std::move(now_ms) : system_now_ms) {}

std::vector<Delivered> FileNotificationCenter::delivered() {
    auto bytes = files::read_regular_file(file_, kMaxCenterFileBytes);
    if (!bytes) return {};
    auto v = json::parse(*bytes);
    return v ? delivered_from_json(*v) : std::vector<Delivered>{};
}

std::optional<std::string> FileNotificationCenter::change(
    const std::function<void(std::vector<Delivered>&)>& edit) {
    if (!files::make_private_directories(file_.parent_path()))
        return "The notification centre's folder could not be made.";
    const auto lock_path = file_.parent_path() / (file_.filename().string() + ".lock");
    files::Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.ok()) return "The notification centre could not be opened.";
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            return "The notification centre is busy.";
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    auto list = delivered();
    edit(list);
    auto text = json::dump(delivered_to_json(list));
    const bool ok = text && files::write_file_atomic(file_, text::as_bytes(*text));
    ::flock(lock.get(), LOCK_UN);
    if (!ok) return "The notification could not be saved.";
    return std::nullopt;
}

void FileNotificationCenter::remove_delivered(const std::vector<std::string>& identifiers) {
    if (identifiers.empty()) return;
    change([&](std::vector<Delivered>& list) {
        std::erase_if(list, [&](const Delivered& d) {
            return std::find(identifiers.begin(), identifiers.end(), d.identifier) !=
                   identifiers.end();
        });
    });
}

namespace {
void put_request(std::vector<Delivered>& list, const Request& r, std::int64_t date) {
    std::erase_if(list, [&](const Delivered& d) { return d.identifier == r.identifier; });
    list.push_back({r.identifier, r.content, date});
    if (list.size() > kMaxDelivered)
        list.erase(list.begin(),
                   list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxDelivered));
}
}  // namespace

bool FileNotificationCenter::add(const Request& request) {
    return !try_add(request);
}

std::optional<std::string> FileNotificationCenter::try_add(const Request& request) {
    if (request.identifier.empty()) return "A notification needs an identifier.";
    const auto now = now_ms_();
    return change([&](std::vector<Delivered>& list) { put_request(list, request, now); });
}

std::vector<Delivered> MemoryNotificationCenter::delivered() {
    std::lock_guard lock(mu_);
    return delivered_;
}

void MemoryNotificationCenter::remove_delivered(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mu_);
    for (const auto& id : identifiers) {
        removals_.push_back(id);
        std::erase_if(delivered_, [&](const Delivered& d) { return d.identifier == id; });
    }
}

bool MemoryNotificationCenter::add(const Request& request) {
    if (request.identifier.empty()) return false;
    std::lock_guard lock(mu_);
    put_request(delivered_, request, next_date_++);
    return true;
}

std::vector<std::string> MemoryNotificationCenter::removals() const {
    std::lock_guard lock(mu_);
    return removals_;
}

}  // namespace zv::notifications
