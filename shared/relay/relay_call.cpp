#include "relay_call.h"

#include <cmath>

#include "platform/http/url.h"
#include "platform/text/text.h"

namespace zv::relay {
namespace {

std::chrono::milliseconds to_millis(double seconds) {
    if (!(seconds > 0)) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

}  // namespace

bool isUrl(std::string_view text) {
    return http::parse_url(text).has_value();
}

std::optional<std::string> urlHost(std::string_view text) {
    auto url = http::parse_url(text);
    if (!url || url->host.empty()) return std::nullopt;
    return std::move(url->host);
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
    std::shared_ptr<http::Cancel> ends;
    std::uint64_t hook = 0;
    if (cancel != nullptr) {
        // Shared with the hook, which may still run while this call returns.
        ends = std::make_shared<http::Cancel>();
        hook = cancel->on_cancel([ends] { ends->cancel(); });
    }
    auto result = ctx.http->perform(std::move(request), ends);
    if (cancel != nullptr && hook != 0) cancel->forget(hook);
    if (!result.ok()) return std::nullopt;
    return RelayAnswer{result.status, std::move(result.body)};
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
