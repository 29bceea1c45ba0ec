#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/store/item_store.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "shared/relay/relay_context.h"
#include "tests/support/fake_relay.h"

namespace zv::relay::test {

// One test's process: items in memory, a fake clock that only the 429 pause
// moves, its own door list, memo and HTTP client, and the diary it wrote.
class RelayFixture {
  public:
    RelayFixture() : http_(http::make_curl_client(loopback())) {}

    RelayContext context(bool fake_time = true) {
        RelayContext ctx;
        ctx.items = shared::ItemReader(store_);
        ctx.diary = [this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
        };
        ctx.clock = fake_time ? static_cast<const clock::Clock*>(&clock_) : &clock::system_clock();
        ctx.http = http_.get();
        ctx.doors = &doors_;
        ctx.memo = &memo_;
        ctx.read_chunk = [this](std::string_view bid) -> std::optional<Bytes> {
            std::lock_guard lock(mu_);
            if (auto it = chunks_.find(std::string(bid)); it != chunks_.end()) return it->second;
            return std::nullopt;
        };
        if (fake_time)
            ctx.pause = [this](std::chrono::milliseconds d, const CancelFlag*) {
                {
                    std::lock_guard lock(mu_);
                    pauses_.push_back(d);
                }
                clock_.advance(d);
            };
        return ctx;
    }

    void set_item(const std::string& name, std::string_view value) {
        store_.write(name, text::as_bytes(value));
    }
    void set_item(const std::string& name, std::span<const std::uint8_t> value) {
        store_.write(name, value);
    }
    void set_bases(const std::vector<std::string>& bases) {
        set_item("wakeBases", json::Json(bases).dump());
    }
    void add_chunk(const std::string& bid, Bytes data) {
        std::lock_guard lock(mu_);
        chunks_[bid] = std::move(data);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(mu_);
        return pauses_;
    }

    clock::FakeClock& clock() { return clock_; }
    RelayDoors& doors() { return doors_; }
    letters::RatchetMemo& memo() { return memo_; }
    store::MemoryItemStore& store() { return store_; }

  private:
    static http::CurlOptions loopback() {
        http::CurlOptions o;
        o.allow_loopback_http = true;
        return o;
    }

    store::MemoryItemStore store_;
    clock::FakeClock clock_{clock::from_unix_seconds(20760LL * 86400 + 12 * 3600)};
    std::unique_ptr<http::Client> http_;
    RelayDoors doors_;
    letters::RatchetMemo memo_;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::milliseconds> pauses_;
    std::map<std::string, Bytes> chunks_;
};

// The paths a relay was asked, in order.
inline std::vector<std::string> paths(const zv::test::FakeRelay& relay) {
    std::vector<std::string> out;
    for (const auto& r : relay.requests()) out.push_back(r.path);
    return out;
}

}  // namespace zv::relay::test
