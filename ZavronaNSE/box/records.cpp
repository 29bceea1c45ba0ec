#include "records.h"

#include <algorithm>
#include <cmath>

#include "platform/text/text.h"
#include "shared/identity.h"
#include "shared/items.h"
#include "shared/record_fields.h"

namespace zv::nse {
namespace {

using json::Json;
using namespace shared::fields;

constexpr const char* kKinds[] = {"invite", "accept", "decline", "move", "resign",
                                  "draw",   "claim",  "timeout", "end"};
constexpr const char* kOutcomes[] = {"won", "lost", "drawn", "declined", "ended"};
constexpr const char* kCauses[] = {"mate",      "stalemate", "resign",    "time",
                                   "agreement", "claim",     "material",  "repetition",
                                   "moves",     "declined",  "withdrawn", "ended"};

std::optional<ZVChessEnd> decode_end(const Json& o) {
    if (!o.is_object()) return std::nullopt;
    Reader r{o};
    const auto outcome = r.req(text_field(o, "outcome"));
    const auto cause = r.req(text_field(o, "cause"));
    const auto moves = r.req(int_field(o, "moves"));
    if (r.bad) return std::nullopt;
    auto oc = enum_from<ZVChessEnd::Outcome>(outcome, kOutcomes);
    auto ca = enum_from<ZVChessEnd::Cause>(cause, kCauses);
    if (!oc || !ca) return std::nullopt;
    return ZVChessEnd{*oc, *ca, moves};
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool checks_hold(const ZVChessLetter& l) {
    using K = ZVChessLetter::Kind;
    if (!isUuidText(l.game) || !isUuidText(l.id) || (!l.parent.empty() && !isUuidText(l.parent)))
        return false;
    if (l.at < 0 || l.at > 32'503'680'000'000) return false;
    if (l.move && l.move->size() > 5) return false;
    if (l.spent) {
        if (l.kind != K::move && l.kind != K::draw && l.kind != K::claim && l.kind != K::timeout)
            return false;
        if (*l.spent < 0 || *l.spent > 86'400'000) return false;
    }
    if (l.end) {
        if (l.kind == K::invite || l.kind == K::accept) return false;
        if (l.end->moves < 0 || l.end->moves > 10'000) return false;
    }
    if (l.coins && (l.kind != K::move || *l.coins < 0 || *l.coins > 1'000'000'000'000))
        return false;
    if (l.stake && (l.kind != K::invite || *l.stake < 1 || *l.stake > 1'000'000'000'000))
        return false;
    if (l.kind == K::invite) {
        if (l.id != l.game || !l.parent.empty() || !l.seconds || l.move || l.offerDraw)
            return false;
        const auto s = *l.seconds;
        return s == 0 || s == 300 || s == 600 || s == 900 || s == 1800;
    }
    if (l.id == l.game || l.parent.empty() || l.seconds) return false;
    if (l.kind == K::move) return true;
    if (l.offerDraw) return false;
    if (l.kind == K::claim) return true;
    return !l.move;
}

std::optional<std::vector<std::uint8_t>> read_item(shared::Context& ctx, std::string_view name) {
    return shared::sharedItem(ctx, name);
}

}  // namespace

std::vector<std::string> sharedTextList(shared::Context& ctx, std::string_view item) {
    const auto raw = read_item(ctx, item);
    if (!raw) return {};
    const auto parsed = json::parse(*raw);
    if (!parsed) return {};
    return json::string_array(*parsed).value_or(std::vector<std::string>{});
}

std::optional<std::vector<TextMap>> decodeTextMaps(std::span<const std::uint8_t> bytes) {
    const auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<TextMap> out;
    for (const auto& e : *parsed) {
        auto m = json::string_map(e);
        if (!m) return std::nullopt;
        out.push_back(std::move(*m));
    }
    return out;
}

// ---- wall card ----

namespace {
std::optional<ZVWallCard> wall_card_from(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Reader r{value};
    ZVWallCard card;
    card.id = r.req(text_field(value, "id"));
    card.tx = r.req(text_field(value, "tx"));
    card.k = r.opt(text_field(value, "k"));
    if (r.bad) return std::nullopt;
    return card;
}
}  // namespace

std::optional<ZVWallCard> decodeWallCard(std::string_view json_text) {
    const auto parsed = json::parse(json_text);
    if (!parsed) return std::nullopt;
    return wall_card_from(*parsed);
}

// ---- chess ----

bool isUuidText(std::string_view s) noexcept {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
    }
    return true;
}

std::vector<std::string_view> letterLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
        out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

std::optional<ZVChessLetter> decodeChessRecord(const Json& o) {
    if (!o.is_object()) return std::nullopt;
    Reader r{o};
    ZVChessLetter l;
    l.game = r.req(text_field(o, "game"));
    l.id = r.req(text_field(o, "id"));
    l.parent = r.req(text_field(o, "parent"));
    const auto kind = r.req(text_field(o, "kind"));
    l.at = r.req(int_field(o, "at"));
    l.move = r.opt(text_field(o, "move"));
    l.seconds = r.opt(int_field(o, "seconds"));
    l.offerDraw = r.opt(bool_field(o, "offerDraw"));
    l.spent = r.opt(int_field(o, "spent"));
    if (const Json* e = present(o, "end")) {
        l.end = decode_end(*e);
        if (!l.end) return std::nullopt;
    }
    l.coins = r.opt(int_field(o, "coins"));
    l.stake = r.opt(int_field(o, "stake"));
    if (r.bad) return std::nullopt;
    const auto k = enum_from<ZVChessLetter::Kind>(kind, kKinds);
    if (!k) return std::nullopt;
    l.kind = *k;
    return l;
}

Json encodeChessRecord(const ZVChessLetter& l) {
    Json o = Json::object();
    o["game"] = l.game;
    o["id"] = l.id;
    o["parent"] = l.parent;
    o["kind"] = kKinds[static_cast<int>(l.kind)];
    o["at"] = l.at;
    if (l.move) o["move"] = *l.move;
    if (l.seconds) o["seconds"] = *l.seconds;
    if (l.offerDraw) o["offerDraw"] = *l.offerDraw;
    if (l.spent) o["spent"] = *l.spent;
    if (l.end)
        o["end"] = Json{{"outcome", kOutcomes[static_cast<int>(l.end->outcome)]},
                        {"cause", kCauses[static_cast<int>(l.end->cause)]},
                        {"moves", l.end->moves}};
    if (l.coins) o["coins"] = *l.coins;
    if (l.stake) o["stake"] = *l.stake;
    return o;
}

std::optional<ZVChessLetter> decodeChessLetter(std::string_view text) {
    if (!text.starts_with(kChessPrefix) || text.size() > kMaxChessLetterBytes) return std::nullopt;
    std::string_view last = letterLines(text).back();
    if (!last.starts_with(kChessLink)) return std::nullopt;
    last.remove_prefix(kChessLink.size());
    std::string b64(last);
    std::replace(b64.begin(), b64.end(), '-', '+');
    std::replace(b64.begin(), b64.end(), '_', '/');
    const auto bytes = text::base64_decode(b64);
    if (!bytes) return std::nullopt;
    const auto parsed = json::parse(*bytes);
    if (!parsed) return std::nullopt;
    auto letter = decodeChessRecord(*parsed);
    if (!letter || !checks_hold(*letter)) return std::nullopt;
    return letter;
}

bool chessShowsBanner(const ZVChessLetter& l) {
    return l.kind == ZVChessLetter::Kind::invite || l.end.has_value();
}

bool chessIsPastInvite(const ZVChessLetter& l) {
    return l.kind != ZVChessLetter::Kind::invite;
}

// ---- node wire ----

std::vector<ZVNodeWire::ShelfEar> loadShelf(shared::Context& ctx) {
    const auto raw = read_item(ctx, "nseShelf");
    if (!raw) return {};
    const auto parsed = json::parse(*raw);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<ZVNodeWire::ShelfEar> out;
    for (const auto& e : *parsed) {
        if (!e.is_object()) return {};
        auto seat = json::string_member(e, "seat");
        auto name = json::string_member(e, "name");
        const Json* keys = json::member(e, "keys");
        if (!seat || !name || keys == nullptr || !keys->is_object()) return {};
        ZVNodeWire::ShelfEar ear{std::move(*seat), std::move(*name), {}};
        for (auto it = keys->begin(); it != keys->end(); ++it) {
            if (!it.value().is_string()) return {};
            auto bytes = text::base64_decode(it.value().get_ref<const std::string&>());
            if (!bytes) return {};
            ear.keys.emplace(it.key(), crypto::SecretBytes(bytes->begin(), bytes->end()));
            crypto::wipe(bytes->data(), bytes->size());
        }
        out.push_back(std::move(ear));
    }
    return out;
}

namespace {
std::map<std::string, double, std::less<>> decodeKnocked(const std::optional<shared::Bytes>& raw) {
    std::map<std::string, double, std::less<>> times;
    if (!raw) return times;
    const auto parsed = json::parse(*raw);
    if (!parsed || !parsed->is_object()) return times;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (!it.value().is_number()) return {};
        times[it.key()] = it.value().get<double>();
    }
    return times;
}
}  // namespace

std::map<std::string, double, std::less<>> loadKnocked(shared::Context& ctx) {
    return decodeKnocked(shared::sharedItem(ctx, "nseKnocked"));
}

void markKnocked(shared::Context& ctx, std::string_view mid) {
    const double now = std::chrono::duration<double>(ctx.clock().wall().time_since_epoch()).count();
    ctx.store().update(
        "nseKnocked", [&](const std::optional<shared::Bytes>& old) -> std::optional<shared::Bytes> {
            auto times = decodeKnocked(old);
            times[std::string(mid)] = now;
            if (times.size() > kKnockedCap) {
                std::vector<std::pair<double, std::string>> by_time;
                for (const auto& [k, v] : times) by_time.emplace_back(v, k);
                std::sort(by_time.begin(), by_time.end());
                for (std::size_t i = 0; i < times.size() - kKnockedCap; ++i)
                    times.erase(by_time[i].second);
            }
            auto encoded = json::dump(Json(times));
            if (!encoded) return std::nullopt;
            return shared::Bytes(encoded->begin(), encoded->end());
        });
}

}  // namespace zv::nse
