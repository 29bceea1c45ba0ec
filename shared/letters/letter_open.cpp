#include "letter_open.h"

#include <zavrona/e2e.h>

#include <algorithm>

#include "platform/text/text.h"

namespace zv::letters {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

// The day key of the last day asked, so a search asks the ratchet once per day
// it crosses rather than once per minute.
class DayKeys {
  public:
    DayKeys(RatchetMemo& memo, ByteView secret) : memo_(memo), secret_(secret) {}
    SecretKey32 key_for_minute(std::int64_t minute) {
        const std::int64_t day = floor_div(minute, 1440);
        if (!have_day_ || day_ != day) {
            key_ = memo_.dayKey(secret_, day);
            day_ = day;
            have_day_ = true;
        }
        return pipeKey(key_, minute);
    }

  private:
    RatchetMemo& memo_;
    ByteView secret_;
    bool have_day_ = false;
    std::int64_t day_ = 0;
    SecretBytes key_;
};

}  // namespace

std::optional<Bytes> openBlob(std::span<const std::uint8_t, 32> key, ByteView sealed) {
    std::uint8_t* out = nullptr;
    std::size_t out_len = 0;
    // The core wants a real pointer even for an empty blob, which it refuses.
    static const std::uint8_t kNone[1] = {0};
    const int32_t rc = zv_e2e_open_blob(key.data(), sealed.empty() ? kNone : sealed.data(),
                                        sealed.size(), &out, &out_len);
    if (rc != ZV_OK || out == nullptr) return std::nullopt;
    Bytes copy(out, out + out_len);
    zv_e2e_free(out, out_len);
    return copy;
}

std::array<std::string, kWakeFields> splitAtNul(ByteView payload) {
    std::array<std::string, kWakeFields> fields;
    std::size_t at = 0;
    for (std::size_t i = 0; i < kWakeFields && at <= payload.size(); ++i) {
        const auto rest = payload.subspan(at);
        const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        const std::string_view piece =
            text::as_text(rest.first(static_cast<std::size_t>(nul - rest.begin())));
        if (text::is_valid_utf8(piece)) fields[i] = std::string(piece);
        if (nul == rest.end()) break;
        at += piece.size() + 1;
    }
    return fields;
}

WakeFields splitWakeFields(ByteView payload) {
    auto f = splitAtNul(payload);
    return WakeFields{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]),
                      std::move(f[4]), std::move(f[5]), std::move(f[6]), std::move(f[7])};
}

bool checkLetterAuthor(std::string_view tag, std::optional<ByteView> author_key, ByteView secret,
                       std::string_view message_id, std::string_view letter_text) {
    if (!author_key || author_key->size() != kAuthorKeyLen) return false;
    if (tag.empty()) return false;
    const auto received = text::base64_decode(tag);
    if (!received || received->size() != kAuthorTagBytes) return false;
    const SecretKey32 root = convRoot(secret);
    if (crypto::equal_ct(authorMac(*author_key, root.bytes, message_id, letter_text), *received))
        return true;
    return crypto::equal_ct(authorMac(*author_key, secret, message_id, letter_text), *received);
}

OpenedLetter openWithinADay(ByteView envelope, ByteView secret, std::int64_t reference_seconds) {
    return openWithinADay(processRatchetMemo(), envelope, secret, reference_seconds);
}

OpenedLetter openWithinADay(RatchetMemo& memo, ByteView envelope, ByteView secret,
                            std::int64_t reference_seconds) {
    const std::int64_t m = floor_div(reference_seconds, 60);
    DayKeys keys(memo, secret);
    auto attempt = [&](std::int64_t e) {
        return openBlob(keys.key_for_minute(e).span(), envelope);
    };
    for (const std::int64_t e : {m, m - 1, m + 1})
        if (auto letter = attempt(e)) return {std::move(letter), m - e};
    for (std::int64_t i = 2; i <= kLatestMinutes; ++i)
        if (auto letter = attempt(m - i)) return {std::move(letter), i};
    return {};
}

}  // namespace zv::letters
