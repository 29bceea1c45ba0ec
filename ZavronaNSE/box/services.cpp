#include "services.h"

#include <algorithm>

#include "container.h"
#include "platform/dispatch/dispatch.h"
#include "shared/items.h"
#include "shared/relay/relay_context_shared.h"

// The shared pieces of the services: the relay client and its waits, the
// pipes, and the outbox order. The openers, the inbox, the titles and the
// relay calls each have a file of their own.
namespace zv::nse {

relay::RelayContext nseRelayContext(shared::Context& ctx) {
    relay::RelayContext r = relay::relayContext(ctx);
    r.diary = [&ctx](std::string_view text) { nseLog(ctx, text); };
    return r;
}

std::optional<http::Result> awaitRelay(shared::Context& ctx, http::Request request,
                                       std::chrono::milliseconds wait) {
    dispatch::ReplyCell<http::Result> cell;
    auto call = ctx.http().start(std::move(request),
                                 [cell](const http::Result& r) mutable { cell.fulfil(r); });
    auto result = cell.wait_for(wait);
    if (!result) call->cancel();
    return result;
}

// ---- pipes ----

PipeSecretMap loadPipeSecrets(shared::Context& ctx) {
    return letters::pipeSecretMap(shared::itemReader(ctx)).value_or(PipeSecretMap{});
}

PipeSecretMap rendezvousPipes(const PipeSecretMap& secrets) {
    PipeSecretMap out;
    for (const auto& [name, secret] : secrets)
        if (name.starts_with(kRendezvousPrefix)) out.emplace(name, secret);
    return out;
}

std::string loadPipeAliases(shared::Context& ctx, std::string_view pipe) {
    if (const auto raw = shared::sharedItem(ctx, shared::items::kNsePipeAlias))
        if (const auto parsed = json::parse(*raw))
            if (const auto map = json::string_map(*parsed))
                if (auto it = map->find(std::string(pipe)); it != map->end()) return it->second;
    return std::string(pipe);
}

bool isBlockedChat(shared::Context& ctx, std::string_view id) {
    for (const char* item : {"blockedChats", "barredPeers"})
        for (const auto& v : sharedTextList(ctx, item))
            if (v == id) return true;
    return false;
}

std::optional<SecretBytes> pipeSecretFor(shared::Context& ctx, std::string_view peer,
                                         const PipeSecretMap& secrets) {
    return letters::pipeSecretFor(shared::itemReader(ctx), peer, secrets);
}

// ---- outbox order ----

void sortOutboxItems(std::vector<ZVOutbox::Item>& items) {
    std::stable_sort(
        items.begin(), items.end(),
        [](const ZVOutbox::Item& a, const ZVOutbox::Item& b) { return a.since < b.since; });
}

std::vector<std::string> arraySliceCopy(const std::vector<std::string>& list, std::size_t lower,
                                        std::size_t upper) {
    upper = std::min(upper, list.size());
    lower = std::min(lower, upper);
    return {list.begin() + static_cast<std::ptrdiff_t>(lower),
            list.begin() + static_cast<std::ptrdiff_t>(upper)};
}

}  // namespace zv::nse
