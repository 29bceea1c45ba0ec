#include "shared/relay/relay_call.h"

#include <curl/curl.h>

#include <cmath>

#include "dispatch/dispatch.h"
#include "text/text.h"

namespace zv::relay {
namespace {

std::chrono::milliseconds to_millis(double seconds) {
    if (!(seconds > 0)) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

struct ParsedUrl {
    bool ok = false;
    std::optional<std::string> host;
};

ParsedUrl parse(std::string_view text) {
    ParsedUrl out;
    CURLU* u = curl_url();
    if (u == nullptr) return out;
    const std::string s(text);
    // Curl stops at a NUL, which would make a different URL of the text.
    if (s.find('\0') == std::string::npos &&
        curl_url_set(u, CURLUPART_URL, s.c_str(), 0) == CURLUE_OK) {
        out.ok = true;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr &&
            host[0] != '\0') {
            std::string h(host);
            if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
            out.host = std::move(h);
        }
        curl_free(host);
    }
    curl_url_cleanup(u);
    return out;
}

}  // namespace

bool isUrl(std::string_view text) {
    return parse(text).ok;
}

std::optional<std::string> urlHost(std::string_view text) {
    return parse(text).host;
}

http::Request relayPost(std::string url, std::string_view json, double timeout_seconds) {
    return http::json_post(std::move(url), json, to_millis(timeout_seconds));
}

http::Request relayGet(std::string url, double timeout_seconds) {
    http::Request r;
    r.method = http::Method::get;
    r.url = std::move(url);
    r.timeout = to_millis(timeout_seconds);
    return r;
}

std::optional<RelayAnswer> sendRelayRequest(const RelayContext& ctx, http::Request request,
                                            const CancelFlag* cancel) {
    if (ctx.http == nullptr || (cancel != nullptr && cancel->cancelled())) return std::nullopt;
    dispatch::ReplyCell<http::Result> cell;
    // The client ends every call by its own time-out; the margin covers a
    // completion already on its way.
    const auto bound = request.timeout + std::chrono::seconds(2);
    auto call = ctx.http->start(std::move(request),
                                [cell](const http::Result& r) mutable { cell.fulfil(r); });
    std::uint64_t hook = 0;
    if (cancel != nullptr) hook = cancel->on_cancel([call] { call->cancel(); });
    auto result = cell.wait_for(bound);
    if (!result) {
        call->cancel();
        result = cell.wait_for(std::chrono::seconds(1));
    }
    if (cancel != nullptr && hook != 0) cancel->forget(hook);
    if (!result || !result->ok()) return std::nullopt;
    return RelayAnswer{result->status, std::move(result->body)};
}

std::string prefixChars(std::string_view text, std::size_t n) {
    std::string out;
    std::size_t taken = 0;
    for (const auto& c : text::grapheme_clusters(text)) {
        if (taken++ == n) break;
        out += c;
    }
    return out;
}

}  // namespace zv::relay
