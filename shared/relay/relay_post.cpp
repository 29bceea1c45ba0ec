#include "relay_post.h"

#include "relay_call.h"

namespace zv::relay {

PostResult postToRelays(const RelayContext& ctx, std::string_view path, const Bases& bases,
                        unsigned attempts, const json::Json& body, double timeout_seconds,
                        const CancelFlag* cancel) {
    if (bases.empty() || attempts == 0) return {};
    bool seen404 = false;
    bool own_session = false;
    std::optional<std::string> json;
    for (unsigned i = 0; i < attempts; ++i) {
        std::string url = bases[i % bases.size()] + std::string(path);
        if (!isUrl(url)) continue;
        if (!json) {
            json = json::dump(body);
            if (!json) return {};
        }
        http::Request request = relayPost(std::move(url), *json, timeout_seconds);
        request.fresh_connection = own_session;
        const auto answer = sendRelayRequest(ctx, std::move(request), cancel);
        own_session = true;
        if (!answer) continue;
        if (answer->status == 200) return {200, answer->body};
        if (answer->status == 429) {
            ctx.back_off(kTooManyRequestsPause, cancel);
        } else if (answer->status == 404) {
            seen404 = true;
        }
    }
    return {seen404 ? 404 : -1, std::nullopt};
}

}  // namespace zv::relay
