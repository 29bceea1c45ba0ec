#include "outbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "identity.h"
#include "items.h"
#include "platform/crypto/aead.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "record_fields.h"

namespace zv::shared {
namespace {

using json::Json;
using namespace fields;

constexpr const char* kOutboxKinds[] = {"letter", "picture", "piece", "profile",
                                        "about",  "ground",  "page"};

}  // namespace

std::optional<ZVOutbox::Item> decodeOutboxItem(const Json& o) {
    if (!o.is_object()) return std::nullopt;
    Reader r{o};
    ZVOutbox::Item it;
    it.to = r.req(text_field(o, "to"));
    it.chat = r.req(text_field(o, "chat"));
    it.mid = r.req(text_field(o, "mid"));
    it.text = r.req(text_field(o, "text"));
    it.silent = r.req(bool_field(o, "silent"));
    it.since = r.req(double_field(o, "since"));
    it.tries = r.req(int_field(o, "tries"));
    it.lastTry = r.req(double_field(o, "lastTry"));
    it.headless = r.opt(bool_field(o, "headless"));
    const auto kind = r.req(text_field(o, "kind"));
    it.nodeAck = r.opt(bool_field(o, "nodeAck"));
    it.qt = r.opt(text_field(o, "qt"));
    it.qm = r.opt(text_field(o, "qm"));
    it.lp = r.opt(text_field(o, "lp"));
    it.wire = r.opt(text_field(o, "wire"));
    it.boxGraves = r.opt(texts_field(o, "boxGraves"));
    it.boxGravesHeld = r.opt(texts_field(o, "boxGravesHeld"));
    it.tag = r.opt(text_field(o, "tag"));
    if (r.bad) return std::nullopt;
    const auto k = enum_from<ZVOutbox::Kind>(kind, kOutboxKinds);
    if (!k) return std::nullopt;
    it.kind = *k;
    return it;
}

Json encodeOutboxItem(const ZVOutbox::Item& it) {
    Json o{{"to", it.to},
           {"chat", it.chat},
           {"mid", it.mid},
           {"text", it.text},
           {"silent", it.silent},
           {"since", it.since},
           {"tries", it.tries},
           {"lastTry", it.lastTry},
           {"kind", kOutboxKinds[static_cast<int>(it.kind)]}};
    if (it.headless) o["headless"] = *it.headless;
    if (it.nodeAck) o["nodeAck"] = *it.nodeAck;
    if (it.qt) o["qt"] = *it.qt;
    if (it.qm) o["qm"] = *it.qm;
    if (it.lp) o["lp"] = *it.lp;
    if (it.wire) o["wire"] = *it.wire;
    if (it.boxGraves) o["boxGraves"] = *it.boxGraves;
    if (it.boxGravesHeld) o["boxGravesHeld"] = *it.boxGravesHeld;
    if (it.tag) o["tag"] = *it.tag;
    return o;
}

std::optional<std::vector<ZVOutbox::Item>> decodeOutboxItems(std::span<const std::uint8_t> bytes) {
    const auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<ZVOutbox::Item> items;
    items.reserve(parsed->size());
    for (const auto& e : *parsed) {
        auto item = decodeOutboxItem(e);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

std::optional<std::filesystem::path> pendingSealedURL(const Context& ctx) {
    auto folder = appGroupFolder(ctx, "delivery");
    if (!folder) return std::nullopt;
    return *folder / "pending.sealed";
}

std::optional<ZVOutbox::Stamp> outboxStamp(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return ZVOutbox::Stamp{
        static_cast<std::int64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool outboxCacheOn(const Context& ctx) {
    return !ctx.running_as_extension();
}

std::optional<crypto::SecretKey32> outboxKey(Context& ctx, bool create) {
    const bool keep = outboxCacheOn(ctx);
    auto& cache = ctx.outbox_cache();
    if (keep) {
        std::lock_guard lock(cache.mu);
        if (cache.key) return cache.key;
    }
    std::optional<crypto::SecretKey32> key;
    if (const auto raw = ctx.store().read_secret(kOutboxKeyItem); raw && raw->size() == 32) {
        key.emplace();
        std::copy(raw->begin(), raw->end(), key->bytes.begin());
    } else if (create) {
        key.emplace();
        text::system_random(key->bytes);
        if (!setSharedItem(ctx, kOutboxKeyItem, key->bytes)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (keep) {
        std::lock_guard lock(cache.mu);
        cache.key = key;
    }
    return key;
}

ZVOutbox::Reading readOutbox(Context& ctx) {
    const auto url = pendingSealedURL(ctx);
    if (!url) return ZVOutbox::Absent{};
    const auto stamp = outboxStamp(*url);
    if (!stamp) return ZVOutbox::Absent{};
    if (stamp->size > static_cast<std::int64_t>(kMaxOutboxBytes))
        return ZVOutbox::Unreadable{stamp->size};
    const bool keep = outboxCacheOn(ctx);
    auto& cache = ctx.outbox_cache();
    if (keep) {
        std::lock_guard lock(cache.mu);
        if (cache.kept && cache.kept->stamp == *stamp) return cache.kept->items;
    }
    const auto sealed = files::read_regular_file(*url, kMaxOutboxBytes);
    if (!sealed) return ZVOutbox::Absent{};
    const ZVOutbox::Unreadable unreadable{static_cast<std::int64_t>(sealed->size())};
    const auto key = outboxKey(ctx, false);
    if (!key) return unreadable;
    const auto plain =
        crypto::chacha_open_combined(key->span(), *sealed, text::as_bytes(kOutboxAad));
    if (!plain) return unreadable;
    auto items = decodeOutboxItems(*plain);
    if (!items) return unreadable;
    if (keep) {
        std::lock_guard lock(cache.mu);
        cache.kept = ZVOutbox::Kept{*stamp, *items};
    }
    return std::move(*items);
}

}  // namespace zv::shared
