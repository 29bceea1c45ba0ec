#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifications/notifications.h"

// Send-message intents and their donation: what makes a notification show as
// a message from a person.
namespace zv::intents {

using Bytes = std::vector<std::uint8_t>;

enum class HandleType { unknown, email_address, phone_number };

struct PersonHandle {
    std::string value;
    HandleType type = HandleType::unknown;
};

struct Person {
    PersonHandle handle;
    std::string nickname;
    std::string display_name;
    std::optional<Bytes> image;
    std::optional<std::string> contact_identifier;
    std::string custom_identifier;
    bool is_me = false;
    std::optional<std::string> suggestion_type;
};

struct SendMessageIntent {
    std::vector<Person> recipients;
    std::string outgoing_message_type = "text";
    std::string content;
    std::string speakable_group_name;
    std::string conversation_identifier;
    std::optional<std::string> service_name;
    std::optional<Person> sender;
    // The picture set for the parameter "sender".
    std::optional<Bytes> sender_image;
};

enum class Direction { incoming, outgoing };

struct Interaction {
    SendMessageIntent intent;
    Direction direction = Direction::incoming;
    std::string group_identifier;
};

class IntentHost {
  public:
    virtual ~IntentHost() = default;
    // The completion runs once, with whether the donation was kept.
    virtual void donate(const Interaction& interaction,
                        const std::function<void(bool)>& completion) = 0;
    // The content shown as a message from the intent's sender; absent when
    // the intent has no sender.
    virtual std::optional<notifications::Content> content_updated(
        const notifications::Content& content, const SendMessageIntent& intent) = 0;
};

// The content with its communication fields taken from the intent.
notifications::Content apply_intent(const notifications::Content& content,
                                    const SendMessageIntent& intent);

// Donations become one log line each; updates are apply_intent.
class LoggingIntentHost final : public IntentHost {
  public:
    explicit LoggingIntentHost(std::function<void(std::string_view)> log) : log_(std::move(log)) {}
    void donate(const Interaction& interaction,
                const std::function<void(bool)>& completion) override;
    std::optional<notifications::Content> content_updated(const notifications::Content& content,
                                                          const SendMessageIntent& intent) override;

  private:
    std::function<void(std::string_view)> log_;
};

// The donation line: "donated: incoming group=G sender=S".
std::string donation_line(const Interaction& interaction);

// Keeps every donation; updating can be made to fail.
class FakeIntentHost final : public IntentHost {
  public:
    void donate(const Interaction& interaction,
                const std::function<void(bool)>& completion) override;
    std::optional<notifications::Content> content_updated(const notifications::Content& content,
                                                          const SendMessageIntent& intent) override;
    void set_update_fails(bool fails);
    std::vector<Interaction> donations() const;

  private:
    mutable std::mutex mu_;
    std::vector<Interaction> donations_;
    bool update_fails_ = false;
};

}  // namespace zv::intents
