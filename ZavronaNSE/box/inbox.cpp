#include <charconv>
#include <ctime>

#include "container.h"
#include "platform/store/item_store.h"
#include "previews.h"
#include "services.h"
#include "shared/items.h"
#include "shared/relay/relay_call.h"

// Filing opened letters for the main application: `nseInbox` and the
// chat-list overlay.
namespace zv::nse {
namespace {

using json::Json;

// The inbox as stored, element by element, so entries this code does not
// understand stay as the main application wrote them.
Json inbox_array(const std::optional<shared::Bytes>& raw) {
    if (raw)
        if (auto parsed = json::parse(*raw); parsed && parsed->is_array())
            return std::move(*parsed);
    return Json::array();
}

bool inbox_has(const Json& inbox, std::string_view mid) {
    for (const auto& e : inbox)
        if (json::string_member(e, "m") == std::optional<std::string>(std::string(mid)))
            return true;
    return false;
}

std::optional<shared::Bytes> encoded(const Json& value) {
    auto text = json::dump(value);
    if (!text) return std::nullopt;
    return shared::Bytes(text->begin(), text->end());
}

bool inbox_holds(shared::Context& ctx, std::string_view mid) {
    return inbox_has(inbox_array(shared::sharedItem(ctx, shared::items::kNseInbox)), mid);
}

std::string local_hh_mm(clock::WallTime t) {
    const std::time_t s = static_cast<std::time_t>(clock::unix_seconds(t));
    std::tm local{};
    localtime_r(&s, &local);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
    return buf;
}

}  // namespace

bool fileInInbox(shared::Context& ctx, std::string_view mid, Json entry) {
    bool present = false;
    bool too_large = false;
    std::size_t dropped = 0;
    const bool written = ctx.store().update(
        shared::items::kNseInbox,
        [&](const std::optional<shared::Bytes>& old) -> std::optional<shared::Bytes> {
            present = too_large = false;
            dropped = 0;
            Json inbox = inbox_array(old);
            if (inbox_has(inbox, mid)) {
                present = true;
                return std::nullopt;
            }
            inbox.push_back(entry);
            if (inbox.size() > kInboxCap)
                inbox.erase(inbox.begin(),
                            inbox.begin() + static_cast<std::ptrdiff_t>(inbox.size() - kInboxCap));
            // The store takes no value past its limit: the oldest entries
            // make room for the new one, as they do past 200.
            std::vector<std::string> parts;
            parts.reserve(inbox.size());
            std::size_t total = 1;  // the brackets, less the comma the first entry lacks
            for (const auto& e : inbox) {
                auto text = json::dump(e);
                if (!text) return std::nullopt;
                total += text->size() + 1;
                parts.push_back(std::move(*text));
            }
            while (total > store::kMaxValueBytes && dropped + 1 < parts.size())
                total -= parts[dropped++].size() + 1;
            if (total > store::kMaxValueBytes) {
                too_large = true;
                return std::nullopt;
            }
            shared::Bytes bytes;
            bytes.reserve(total);
            bytes.push_back('[');
            for (std::size_t i = dropped; i < parts.size(); ++i) {
                if (i > dropped) bytes.push_back(',');
                bytes.insert(bytes.end(), parts[i].begin(), parts[i].end());
            }
            bytes.push_back(']');
            return bytes;
        });
    if (present) return false;
    const std::string who = " mid=" + relay::prefixChars(mid, 8);
    if (!written) {
        nseLog(ctx, too_large ? "inbox: letter too large to file" + who
                              : "inbox: letter not filed \xE2\x80\x94 the store refused it" + who);
        return false;
    }
    if (dropped > 0)
        nseLog(ctx, "inbox: full \xE2\x80\x94 dropped the oldest " + std::to_string(dropped) +
                        " to file" + who);
    return true;
}

void appendInbox(shared::Context& ctx, std::string_view mid, std::string_view text,
                 std::string_view name, std::string_view glyph, std::string_view head,
                 std::string_view rendezvous, std::string_view quote) {
    if (mid.empty() || text.empty()) return;
    Json entry{{"c", "rdv"}, {"m", mid},        {"t", text},
               {"k", head},  {"i", rendezvous}, {"cf", quote}};
    if (!name.empty()) entry["n"] = name;
    if (!glyph.empty()) entry["g"] = glyph;
    fileInInbox(ctx, mid, std::move(entry));
}

void writeChatListOverlay(shared::Context& ctx, const OverlayLetter& l,
                          std::string_view currentPipe) {
    if (l.mid.empty() || l.text.empty()) return;
    if (inbox_holds(ctx, l.mid)) return;
    Json entry{{"c", l.chat}, {"m", l.mid}, {"t", l.text}};
    if (l.sendTime > 0) entry["at"] = std::to_string(static_cast<std::int64_t>(l.sendTime));
    if (!l.name.empty()) entry["n"] = l.name;
    if (!l.glyph.empty()) entry["g"] = l.glyph;
    if (!l.qt.empty()) {
        entry["qt"] = l.qt;
        entry["qm"] = l.qm;
    }
    if (!l.lp.empty()) entry["lp"] = l.lp;
    if (l.own)
        entry["own"] = "1";
    else if (!l.authorTag.empty())
        entry["au"] = l.authorTag;
    // Only a letter filed here counts in the overlay: one that another
    // writer filed in between counts there, one the store refused nowhere.
    if (!fileInInbox(ctx, l.mid, std::move(entry))) return;
    if (l.own || !overlayPreview(l.text)) return;

    const auto now = ctx.clock().wall();
    const std::string preview = previewText(ctx, l.text);
    const auto kind = overlayMediaKind(l.text);
    const auto title = chatTitle(ctx, l.chat, currentPipe);
    ctx.store().update(
        "chatListOverlay",
        [&](const std::optional<shared::Bytes>& old) -> std::optional<shared::Bytes> {
            Json overlay = Json::object();
            if (old)
                if (auto parsed = json::parse(*old); parsed && parsed->is_object())
                    overlay = std::move(*parsed);
            std::map<std::string, std::string> previous;
            if (auto it = overlay.find(l.chat); it != overlay.end())
                previous = json::string_map(*it).value_or(previous);
            Json row{{"p", preview},
                     {"t", local_hh_mm(now)},
                     {"id", l.mid},
                     {"at", std::to_string(clock::unix_seconds(now))},
                     {"atm", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                now.time_since_epoch())
                                                .count())}};
            if (kind) row["k"] = *kind;
            if (title)
                row["n"] = *title;
            else if (!l.name.empty())
                row["n"] = l.name;
            else if (auto it = previous.find("n"); it != previous.end() && !it->second.empty())
                row["n"] = it->second;
            std::int64_t u = 0;
            if (auto it = previous.find("u"); it != previous.end()) {
                const std::string& v = it->second;
                std::int64_t parsed = 0;
                const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
                if (!v.empty() && ec == std::errc() && end == v.data() + v.size()) u = parsed;
            }
            row["u"] = std::to_string(u + 1);
            overlay[l.chat] = std::move(row);
            return encoded(overlay);
        });
}

}  // namespace zv::nse
