#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/providers/providers.h"

// What the share host gives its extension: the input items with their
// providers, the suggested conversation of a send-message intent, the one
// completion of the request, and the host's lifecycle notices.
namespace zv::host {

struct ExtensionItem {
    std::vector<std::shared_ptr<providers::ItemProvider>> attachments;
};
// An input item of another kind (the host may hand anything).
struct ForeignItem {
    std::string description;
};
using InputItem = std::variant<ExtensionItem, ForeignItem>;

struct SendMessageIntent {
    std::optional<std::string> conversationIdentifier;
};

class ShareExtensionContext {
  public:
    ShareExtensionContext(std::vector<InputItem> input_items,
                          std::optional<SendMessageIntent> intent = std::nullopt);

    const std::vector<InputItem>& inputItems() const { return input_items_; }
    const std::optional<SendMessageIntent>& intent() const { return intent_; }

    // Takes effect once; later calls only reach the log. Answers whether
    // this call completed the request.
    bool completeRequest();
    bool completed() const;
    // Called with a line for every call after the first.
    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    // Called once when the request completes.
    void on_complete(std::function<void()> f) { on_complete_ = std::move(f); }

  private:
    std::vector<InputItem> input_items_;
    std::optional<SendMessageIntent> intent_;
    mutable std::mutex mu_;
    bool completed_ = false;
    int extra_calls_ = 0;
    std::function<void(const std::string&)> log_;
    std::function<void()> on_complete_;
};

// The host's notices to its extension, delivered on the caller of `post`.
inline constexpr const char* kWillResignActive = "ExtensionHostWillResignActive";
inline constexpr const char* kDidEnterBackground = "ExtensionHostDidEnterBackground";

class HostNotices {
  public:
    void observe(const std::string& name, std::function<void()> f);
    void post(const std::string& name);

  private:
    std::mutex mu_;
    std::multimap<std::string, std::function<void()>> observers_;
};

}  // namespace zv::host
