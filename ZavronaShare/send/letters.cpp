#include "letters.h"

#include <algorithm>

#include "pipeline.h"
#include "platform/notify/notify.h"
#include "platform/text/text.h"
#include "shared/items.h"
#include "shared/relay/relay_call.h"
#include "shared/relay/wake_send.h"

namespace zv::share {

namespace {

std::string text_or(const json::Json& o, const char* key, std::string fallback = {}) {
    auto v = json::string_member(o, key);
    return v ? *v : fallback;
}

bool is_media_kind(const json::Json& item) {
    const std::string k = text_or(item, "kind");
    return k == "img" || k == "vid";
}

std::string first_chars(std::string_view s, std::size_t n) {
    return relay::prefixChars(s, n);
}

double unix_seconds(const ShareEnv& env) {
    return std::chrono::duration<double>(env.ctx->clock().wall().time_since_epoch()).count();
}

std::optional<Bytes> dump_bytes(const json::Json& v) {
    auto d = json::dump(v);
    if (!d) return std::nullopt;
    return Bytes(d->begin(), d->end());
}

}  // namespace

std::optional<json::Json> objectArray(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    auto v = json::parse(*bytes);
    if (!v || !v->is_array()) return std::nullopt;
    for (const auto& e : *v)
        if (!e.is_object()) return std::nullopt;
    return v;
}

ArrayAppend appendToArrayItem(const ShareEnv& env, std::string_view item,
                              const std::vector<json::Json>& values) {
    ArrayAppend result;
    result.stored =
        env.ctx->store().update(item, [&](const std::optional<Bytes>& old) -> std::optional<Bytes> {
            json::Json array = json::Json::array();
            if (old) {
                auto parsed = objectArray(old);
                // What we cannot read may be the main application's: keep it.
                if (!parsed) {
                    result.unreadable = true;
                    return std::nullopt;
                }
                array = std::move(*parsed);
            }
            for (const auto& v : values) array.push_back(v);
            return dump_bytes(array);
        });
    return result;
}

LaidLetters saveLetters(ShareEnv& env, std::vector<json::Json> items, const std::string& caption,
                        const std::vector<std::string>& selected,
                        const std::map<std::string, std::string>& titles) {
    std::size_t media = 0;
    for (const auto& it : items)
        if (is_media_kind(it)) ++media;
    const auto plan = env.media.albumGrouping ? env.media.albumGrouping(media)
                                              : std::vector<std::optional<AlbumSlot>>(media);
    bool placed = false;
    std::size_t j = 0;
    for (auto& item : items) {
        json::Json* m = item.contains("manifest") ? &item["manifest"] : nullptr;
        if (!m || !m->is_object()) continue;
        if (!caption.empty() && !placed) {
            (*m)["cap"] = caption;
            placed = true;
        }
        if (is_media_kind(item)) {
            if (j < plan.size() && plan[j]) {
                (*m)["gk"] = plan[j]->groupKey;
                (*m)["gi"] = plan[j]->index;
                (*m)["gn"] = plan[j]->size;
            }
            ++j;
        }
        item["uploaded"] = false;
    }
    if (items.size() >= 2) {
        const std::string key = !plan.empty() && plan[0] ? first_chars(plan[0]->groupKey, 8) : "-";
        env.log("sheet GROUP n=" + std::to_string(media) + " of=" + std::to_string(items.size()) +
                " key=" + key);
    }
    const std::int64_t T = std::chrono::duration_cast<std::chrono::milliseconds>(
                               env.ctx->clock().wall().time_since_epoch())
                               .count();
    std::int64_t k = 0;
    LaidLetters out;
    for (const auto& name : selected) {
        const auto titled = titles.find(name);
        const std::string title = titled == titles.end() ? name : titled->second;
        json::Json letter_items = json::Json::array();
        for (const auto& item : items) {
            json::Json it = item;
            it["mid"] = "t" + std::to_string(T + k++) + "-" + text::random_uuid();
            it["sent"] = false;
            letter_items.push_back(std::move(it));
        }
        out.letters.push_back({{"peer", name},
                               {"title", title},
                               {"caption", placed ? "" : caption},
                               {"items", std::move(letter_items)},
                               {"owner", "sheet"},
                               {"born", unix_seconds(env)}});
    }
    const ArrayAppend laid = appendToArrayItem(env, shared::items::kPendingShare, out.letters);
    out.laid = laid.stored;
    const bool unreadable = laid.unreadable;
    if (unreadable) env.log("sheet SAVED REFUSED pendingShare unreadable -- kept for the hand-off");
    out.items = std::move(items);
    env.log("sheet SAVED items=" + std::to_string(out.items.size()) +
            " peers=" + std::to_string(selected.size()));
    return out;
}

bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

std::vector<std::string> letterMids(const json::Json& letter) {
    std::vector<std::string> mids;
    const json::Json* items = json::member(letter, "items");
    if (!items || !items->is_array()) return mids;
    for (const auto& it : *items)
        if (auto mid = json::string_member(it, "mid")) mids.push_back(*mid);
    return mids;
}

bool sameLetter(const json::Json& a, const json::Json& b, const std::vector<std::string>& mids) {
    const auto pa = json::string_member(a, "peer");
    const auto pb = json::string_member(b, "peer");
    if (pa != pb) return false;
    return sameStrings(letterMids(a), mids);
}

void postPendingNotice(const ShareEnv& env) {
    if (!env.notify_root.empty()) notify::post(env.notify_root, kPendingNotice);
}

HandOff handOffLetters(ShareEnv& env, const LaidLetters& laid) {
    HandOff result = HandOff::nothing_to_write;
    const bool ok = env.ctx->store().update(
        shared::items::kPendingShare, [&](const std::optional<Bytes>& old) -> std::optional<Bytes> {
            json::Json array = json::Json::array();
            if (old) {
                auto parsed = objectArray(old);
                if (!parsed) {
                    result = HandOff::unreadable;
                    return std::nullopt;
                }
                array = std::move(*parsed);
            } else if (laid.laid) {
                // The main application took every letter already.
                return std::nullopt;
            }
            bool changed = false;
            for (const auto& l : laid.letters) {
                json::Json handed = l;
                handed["owner"] = "app";
                const auto mids = letterMids(l);
                bool found = false;
                for (auto& e : array) {
                    if (sameLetter(e, handed, mids)) {
                        e = handed;
                        found = changed = true;
                        break;
                    }
                }
                // A letter the laying could not write goes in now; one the
                // main application took away stays away.
                if (!found && !laid.laid) {
                    array.push_back(handed);
                    changed = true;
                }
            }
            if (!changed) return std::nullopt;
            auto bytes = dump_bytes(array);
            if (bytes) result = HandOff::written;
            return bytes;
        });
    if (result == HandOff::written && !ok) result = HandOff::refused;
    return result;
}

bool deliverLetters(ShareEnv& env, LaidLetters& laid, const Delivery& d, SendObserver& observer) {
    // Every letter carries the same manifests: each is written out once.
    std::map<std::size_t, std::optional<Bytes>> manifest_text;
    bool delivered = true;
    for (auto& letter : laid.letters) {
        const std::string peer = text_or(letter, "peer");
        const bool group = peer.rfind("grp:", 0) == 0;
        json::Json items = json::Json::array();
        if (const json::Json* it = json::member(letter, "items");
            it && it->is_array() &&
            std::all_of(it->begin(), it->end(), [](const json::Json& e) { return e.is_object(); }))
            items = *it;
        for (std::size_t i = 0; i < items.size(); ++i) {
            json::Json& item = items[i];
            const std::string mid = text_or(item, "mid", text::random_uuid());
            std::string text;
            if (text_or(item, "kind") == "text") {
                text = text_or(item, "text");
            } else if (const json::Json* m = json::member(item, "manifest"); m && m->is_object()) {
                const bool ok = i < d.uploaded.size() && d.uploaded[i];
                item["uploaded"] = ok;
                if (ok) {
                    auto [at, fresh] = manifest_text.try_emplace(i);
                    if (fresh) at->second = dump_bytes(*m);
                    const std::optional<Bytes>& bytes = at->second;
                    std::optional<std::string> letter_text;
                    if (bytes && env.media.manifestLetterText) {
                        const Bytes& b = *bytes;
                        letter_text =
                            env.await([&env, &b] { return env.media.manifestLetterText(b); }).first;
                    }
                    if (!letter_text)
                        env.log("letter SKIP manifest mid=" + first_chars(mid, 8));
                    else
                        text = *letter_text;
                }
            }
            bool sent = false;
            if (!text.empty()) {
                item["letter"] = text;
                if (!group) {
                    sent = env.await([&env, peer, mid, text] {
                        return relay::wakeRecipients(env.relay, peer, mid, text);
                    });
                }
            }
            item["sent"] = sent;
            if (text.empty() || (!group && !sent)) delivered = false;
        }
        letter["items"] = items;
        bool complete = !d.intakeFailed;
        for (const auto& it : items)
            if (json::bool_member(it, "sent") != std::optional<bool>(true)) complete = false;
        observer.chatDone(peer, complete);
    }
    switch (handOffLetters(env, laid)) {
        case HandOff::unreadable:
            env.log("sheet DONE REFUSED pendingShare unreadable -- left as it is");
            break;
        case HandOff::refused:
            env.log("sheet DONE REFUSED by the keychain");
            break;
        default:
            break;
    }
    env.log("sheet DONE lettered=" + std::to_string(d.itemCount) +
            " failed=" + std::to_string(d.failCount));
    postPendingNotice(env);
    return delivered;
}

}  // namespace zv::share
