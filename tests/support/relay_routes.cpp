#include "relay_routes.h"

#include <openssl/evp.h>

#include <chrono>

#include "platform/text/json.h"
#include "platform/text/text.h"

namespace zv::test {
namespace {

using json::Json;

std::string sha256_hex(std::span<const std::uint8_t> data) {
    std::uint8_t md[32];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return text::hex_lower(md);
}

}  // namespace

std::pair<int, std::string> RelayRoutes::answer(std::string_view method, std::string_view path,
                                                std::string_view request_body) {
    const std::size_t slash = path.rfind('/');
    std::string endpoint(slash == std::string_view::npos ? path : path.substr(slash));
    if (const std::size_t q = endpoint.find('?'); q != std::string::npos) endpoint.resize(q);
    if (endpoint == "/health" && method == "GET") {
        Json c = Json::object();
        for (const auto& [k, v] : caps) c[k] = v;
        return {200, Json{{"caps", c}}.dump()};
    }
    if (method != "POST") return {404, "{}"};
    const auto body = json::parse(request_body);
    if (endpoint == "/heard") return {200, "{}"};
    if (!body || !body->is_object()) return {400, "{}"};
    if (endpoint == "/blob-put") {
        auto bid = json::string_member(*body, "bid");
        auto data = json::string_member(*body, "data");
        if (!bid || !data || bid->size() != 64 || !text::is_lower_hex(*bid)) return {400, "{}"};
        auto bytes = text::base64_decode(*data);
        if (!bytes || sha256_hex(*bytes) != *bid) return {400, "{}"};
        blobs[*bid] = std::move(*bytes);
        return {200, "{}"};
    }
    if (endpoint == "/blob-get") {
        auto bid = json::string_member(*body, "bid");
        if (!bid) return {400, "{}"};
        auto it = blobs.find(*bid);
        if (it == blobs.end()) return {404, "{}"};
        return {200, Json{{"data", text::base64_encode(it->second)}}.dump()};
    }
    if (endpoint == "/wake") {
        auto conv = json::string_member(*body, "conv");
        auto from = json::string_member(*body, "from_id");
        auto mid = json::string_member(*body, "mid");
        auto env = json::string_member(*body, "env");
        if (!conv || !from || !mid || !env) return {400, "{}"};
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        letters[*conv].push_back(StoredLetter{*conv, *env, now, *from, *mid});
        return {200, Json{{"woken", woken}}.dump()};
    }
    if (endpoint == "/fetch") {
        const Json* subs = json::member(*body, "subs");
        const Json* sids = json::member(*body, "sids");
        auto s1 = subs ? json::string_array(*subs) : std::nullopt;
        auto s2 = sids ? json::string_array(*sids) : std::nullopt;
        if (!s1 || !s2 || s1->size() != s2->size() || s2->size() > 128) return {400, "{}"};
        Json out = Json::array();
        for (const auto& sid : *s2)
            if (auto it = letters.find(sid); it != letters.end())
                for (const auto& l : it->second)
                    out.push_back(Json{{"c", l.c}, {"e", l.e}, {"at", l.at}});
        return {200, Json{{"letters", out}}.dump()};
    }
    if (endpoint == "/diag-put") {
        for (const char* key : {"dg", "file", "dev", "lines"})
            if (json::member(*body, key) == nullptr) return {400, "{}"};
        return {200, "{}"};
    }
    return {404, "{}"};
}

}  // namespace zv::test
