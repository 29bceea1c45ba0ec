#include "wake_payload.h"

#include <zavrona/e2e.h>
#include <zavrona/random.h>

#include <array>
#include <vector>

#include "platform/text/json.h"
#include "platform/text/text.h"

namespace zv::letters {

std::string fieldText(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out += kReplacement;
        else
            out += c;
    }
    return out;
}

Bytes wakeBody(std::initializer_list<std::string_view> fields) {
    Bytes out;
    for (std::string_view f : fields) {
        const std::string t = fieldText(f);
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    }
    return out;
}

Bytes zeroBytes(std::size_t n) {
    return Bytes(n, 0);
}

std::optional<Bytes> padTo2048(ByteView payload) {
    if (payload.size() > kWakePayloadLen) return std::nullopt;
    Bytes out(payload.begin(), payload.end());
    const Bytes pad = zeroBytes(kWakePayloadLen - payload.size());
    out.insert(out.end(), pad.begin(), pad.end());
    return out;
}

std::optional<Bytes> sealWithFreshNonce(std::span<const std::uint8_t, 32> key, ByteView data) {
    std::array<std::uint8_t, ZV_E2E_NONCE_LEN> nonce{};
    if (zv_random_fast(nonce.data(), nonce.size()) != ZV_OK) return std::nullopt;
    std::uint8_t* out = nullptr;
    std::size_t out_len = 0;
    if (zv_e2e_seal_blob(key.data(), nonce.data(), data.data(), data.size(), &out, &out_len) !=
            ZV_OK ||
        out == nullptr)
        return std::nullopt;
    Bytes copy(out, out + out_len);
    zv_e2e_free(out, out_len);
    return copy;
}

namespace {

// An item holding a JSON object of texts.
std::optional<std::map<std::string, std::string>> text_map_item(const ItemReader& reader,
                                                                std::string_view name) {
    const auto raw = reader.bytes(name);
    if (!raw) return std::nullopt;
    const auto parsed = json::parse(*raw);
    if (!parsed) return std::nullopt;
    return json::string_map(*parsed);
}

// Overwrites every text value of a parsed value before it goes (the parser's
// texts are plain strings); keys are pipe names. A walk with its own stack:
// an item may nest as deep as the parser allows.
void wipe_texts(json::Json& value) {
    std::vector<json::Json*> pending{&value};
    while (!pending.empty()) {
        json::Json* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            auto& s = v->get_ref<std::string&>();
            crypto::wipe(s.data(), s.size());
        } else if (v->is_structured()) {
            for (auto& member : *v) pending.push_back(&member);
        }
    }
}

}  // namespace

// No copy of a secret is left behind in the item's bytes or the parsed texts.
std::optional<PipeSecretMap> pipeSecretMap(const ItemReader& reader) {
    const auto raw = reader.secret(shared::items::kNsePipeSecrets);
    if (!raw) return std::nullopt;
    auto parsed = json::parse(std::span<const std::uint8_t>(*raw));
    if (!parsed) return std::nullopt;
    // Decoded straight from the parsed texts into wiping buffers.
    PipeSecretMap secrets;
    bool all_decoded = parsed->is_object();
    if (all_decoded) {
        for (const auto& [name, value] : parsed->items()) {
            const std::string* b64 =
                value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
            SecretBytes bytes(b64 != nullptr ? b64->size() / 4 * 3 : 0);
            const auto n = b64 != nullptr ? text::base64_decode_into(*b64, bytes) : std::nullopt;
            if (!n) {
                all_decoded = false;
                break;
            }
            bytes.resize(*n);
            secrets.emplace(name, std::move(bytes));
        }
    }
    wipe_texts(*parsed);
    if (!all_decoded) return std::nullopt;
    return secrets;
}

std::optional<SecretBytes> pipeSecrets(const ItemReader& reader, std::string_view peer_id) {
    auto found = pipeSecretMap(reader);
    if (!found) return std::nullopt;
    return pipeSecretFor(reader, peer_id, *found);
}

std::optional<SecretBytes> pipeSecretFor(const ItemReader& reader, std::string_view peer_id,
                                         const PipeSecretMap& secrets) {
    if (auto it = secrets.find(peer_id); it != secrets.end()) return it->second;

    const auto aliases = text_map_item(reader, shared::items::kNsePipeAlias);
    if (!aliases) return std::nullopt;
    // std::map walks its keys in sorted order, so the first match is the same
    // on every run.
    for (const auto& [alias, target] : *aliases) {
        if (target != peer_id) continue;
        if (auto it = secrets.find(alias); it != secrets.end()) return it->second;
        break;
    }
    if (auto a = aliases->find(std::string(peer_id)); a != aliases->end())
        if (auto it = secrets.find(a->second); it != secrets.end()) return it->second;
    return std::nullopt;
}

const std::set<std::string, std::less<>>& retiredLetterDigests() {
    static const auto* set = new std::set<std::string, std::less<>>();
    return *set;
}

std::string shortDigestHex(std::string_view s) {
    const auto d = crypto::sha256(text::as_bytes(s));
    return text::hex_lower(std::span(d).first(8));
}

bool matchesHashedPrefix(std::string_view letter_text,
                         const std::set<std::string, std::less<>>& retired) {
    if (retired.empty() || letter_text.size() > 65536) return false;
    const std::size_t lf = letter_text.rfind('\n');
    const std::string_view last =
        lf == std::string_view::npos ? letter_text : letter_text.substr(lf + 1);
    const auto chars = text::grapheme_clusters(last);
    for (const std::size_t len : {std::size_t{17}, std::size_t{19}}) {
        if (chars.size() < len) continue;
        std::string prefix;
        for (std::size_t i = 0; i < len; ++i) prefix += chars[i];
        if (retired.contains(shortDigestHex(prefix))) return true;
    }
    return false;
}

}  // namespace zv::letters
