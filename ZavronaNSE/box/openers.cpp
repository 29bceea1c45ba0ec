#include <algorithm>

#include "platform/text/text.h"
#include "previews.h"
#include "services.h"
#include "shared/items.h"
#include "shared/letters/letter_open.h"

// The push's send time and the three envelope openers, with the long text a
// letter may stand for.
namespace zv::nse {
namespace {

using json::Json;

constexpr std::chrono::milliseconds kBlobGetTimeout{60'000};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

std::optional<Bytes> open_at_minute(letters::ByteView secret, std::int64_t minute,
                                    letters::ByteView envelope) {
    const auto day_key = letters::pipeRatchet(secret, floor_div(minute, 1440));
    const auto key = letters::pipeKey(day_key, minute);
    return letters::openBlob(key.span(), envelope);
}

std::size_t zero_count(letters::ByteView b) {
    return static_cast<std::size_t>(std::count(b.begin(), b.end(), std::uint8_t{0}));
}

std::string utf8_or_empty(letters::ByteView b) {
    const std::string_view s = text::as_text(b);
    return text::is_valid_utf8(s) ? std::string(s) : std::string();
}

}  // namespace

std::int64_t pushSentAt(const Json& userInfo) {
    if (auto sat = json::integer_member(userInfo, "sat")) return *sat;
    if (auto at = json::integer_member(userInfo, "at")) return *at;
    return 0;
}

std::vector<std::int64_t> candidateMinutes(std::int64_t nowSeconds, std::int64_t sentAt) {
    const std::int64_t n = floor_div(nowSeconds, 60);
    std::vector<std::int64_t> out{n - 1, n, n + 1};
    if (sentAt >= 1) {
        const std::int64_t a = sentAt / 60;
        for (const std::int64_t m : {a, a - 1, a + 1, a - 2, a - 3, a - 4, a - 5})
            if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    return out;
}

std::optional<PipeLetter> openPipeLetter(shared::Context& ctx, letters::ByteView envelope,
                                         std::int64_t sentAt) {
    const auto secrets = loadPipeSecrets(ctx);
    if (secrets.empty()) return std::nullopt;
    const auto minutes = candidateMinutes(clock::unix_seconds(ctx.clock().wall()), sentAt);
    const auto author = letters::myAuthorKey(shared::itemReader(ctx));
    for (const auto& [name, secret] : secrets) {
        for (const std::int64_t m : minutes) {
            const auto opened = open_at_minute(secret, m, envelope);
            // Eight fields need at least seven separators.
            if (!opened || zero_count(*opened) < letters::kWakeFields - 1) continue;
            auto fields = letters::splitWakeFields(*opened);
            if (fields.text.empty()) continue;
            const bool own = letters::checkLetterAuthor(
                fields.authorTag,
                author ? std::optional<letters::ByteView>(author->bytes) : std::nullopt, secret,
                fields.mid, fields.text);
            return PipeLetter{name, std::move(fields), own};
        }
    }
    return std::nullopt;
}

std::optional<RendezvousLetter> openRendezvousLetter(shared::Context& ctx,
                                                     letters::ByteView envelope,
                                                     std::int64_t sentAt) {
    const auto pipes = rendezvousPipes(loadPipeSecrets(ctx));
    if (pipes.empty()) return std::nullopt;
    const auto minutes = candidateMinutes(clock::unix_seconds(ctx.clock().wall()), sentAt);
    for (const auto& [name, secret] : pipes) {
        for (const std::int64_t m : minutes) {
            const auto opened = open_at_minute(secret, m, envelope);
            if (!opened || opened->size() <= kRendezvousHeadBytes + 4) continue;
            const letters::ByteView all(*opened);
            letters::ByteView rest = all.subspan(kRendezvousHeadBytes);
            std::array<std::string, 5> f;
            for (auto& field : f) {
                const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
                if (nul == rest.end()) continue;  // unterminated: empty, rest unchanged
                const auto len = static_cast<std::size_t>(nul - rest.begin());
                field = utf8_or_empty(rest.first(len));
                rest = rest.subspan(len + 1);
            }
            auto& [mid, said, sender, glyph, fifth] = f;
            if (mid.empty() || said.empty()) continue;
            return RendezvousLetter{std::move(mid),
                                    std::move(said),
                                    std::move(sender),
                                    std::move(glyph),
                                    text::base64_encode(all.first(kRendezvousHeadBytes)),
                                    name.substr(kRendezvousPrefix.size()),
                                    std::move(fifth)};
        }
    }
    return std::nullopt;
}

std::optional<ShelfLetter> openShelfLetter(shared::Context& ctx, letters::ByteView envelope,
                                           std::int64_t sentAt) {
    const auto ears = loadShelf(ctx);
    if (ears.empty()) return std::nullopt;
    const auto minutes = candidateMinutes(clock::unix_seconds(ctx.clock().wall()), sentAt);
    for (const auto& ear : ears) {
        for (const auto& [key_name, secret] : ear.keys) {
            const bool rendezvous = key_name.starts_with(kRendezvousPrefix);
            for (const std::int64_t m : minutes) {
                const auto opened = open_at_minute(secret, m, envelope);
                if (!opened) continue;
                letters::ByteView body(*opened);
                if (rendezvous) {
                    if (body.size() <= kRendezvousHeadBytes + 4) continue;
                    body = body.subspan(kRendezvousHeadBytes);
                }
                if (zero_count(body) < 2) continue;
                auto f = letters::splitWakeFields(body);
                if (f.mid.empty() || f.text.empty()) continue;
                return ShelfLetter{ear.seat, ear.name, std::move(f.mid), std::move(f.text),
                                   std::move(f.sender)};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> fetchBlob(shared::Context& ctx, std::string_view letterText,
                                     std::chrono::milliseconds wait) {
    const auto base = shared::sharedText(ctx, shared::items::kWakeBase);
    if (!base || base->empty()) return std::nullopt;
    if (!letterText.starts_with(kHiddenTextPrefix)) return std::nullopt;
    const auto parsed = json::parse(letterText.substr(kHiddenTextPrefix.size()));
    if (!parsed) return std::nullopt;
    const auto ref = json::string_map(*parsed);
    if (!ref || !ref->count("r") || !ref->count("k")) return std::nullopt;
    auto key = text::base64_decode(ref->at("k"));
    if (!key || key->size() != 32) return std::nullopt;
    crypto::SecretKey32 blob_key;
    std::copy(key->begin(), key->end(), blob_key.bytes.begin());
    crypto::wipe(key->data(), key->size());

    const auto body = json::dump(Json{{"bid", ref->at("r")}});
    if (!body) return std::nullopt;
    http::Request request = http::json_post(*base + "/blob-get", *body, kBlobGetTimeout);
    request.max_response_bytes = kBlobAnswerCap;
    const auto answer = awaitRelay(ctx, std::move(request), wait);
    if (!answer) return std::nullopt;
    const auto sealed = blobGetReply(*answer);
    if (!sealed) return std::nullopt;
    const auto opened = letters::openBlob(blob_key.span(), *sealed);
    if (!opened) return std::nullopt;
    const auto nul = std::find(opened->begin(), opened->end(), std::uint8_t{0});
    if (nul == opened->end()) return std::nullopt;
    const std::string_view rest = text::as_text(
        letters::ByteView(*opened).subspan(static_cast<std::size_t>(nul - opened->begin()) + 1));
    if (rest.empty() || !text::is_valid_utf8(rest)) return std::nullopt;
    return std::string(rest);
}

}  // namespace zv::nse
