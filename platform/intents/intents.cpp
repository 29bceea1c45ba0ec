#include "intents.h"

namespace zv::intents {

notifications::Content apply_intent(const notifications::Content& content,
                                    const SendMessageIntent& intent) {
    notifications::Content out = content;
    notifications::Communication c;
    if (intent.sender) {
        c.sender_handle = intent.sender->handle.value;
        c.sender_name = intent.sender->display_name;
        c.sender_custom_identifier = intent.sender->custom_identifier;
        c.sender_image = intent.sender_image ? intent.sender_image : intent.sender->image;
    }
    c.conversation_identifier = intent.conversation_identifier;
    c.group_name = intent.speakable_group_name;
    out.communication = std::move(c);
    return out;
}

std::string donation_line(const Interaction& interaction) {
    std::string line = "donated: ";
    line += interaction.direction == Direction::incoming ? "incoming" : "outgoing";
    line += " group=" + interaction.group_identifier;
    line += " sender=";
    line += interaction.intent.sender ? interaction.intent.sender->handle.value : "-";
    return line;
}

void LoggingIntentHost::donate(const Interaction& interaction,
                               const std::function<void(bool)>& completion) {
    if (log_) log_(donation_line(interaction));
    if (completion) completion(true);
}

std::optional<notifications::Content> LoggingIntentHost::content_updated(
    const notifications::Content& content, const SendMessageIntent& intent) {
    if (!intent.sender) return std::nullopt;
    return apply_intent(content, intent);
}

void FakeIntentHost::donate(const Interaction& interaction,
                            const std::function<void(bool)>& completion) {
    {
        std::lock_guard lock(mu_);
        donations_.push_back(interaction);
    }
    if (completion) completion(true);
}

std::optional<notifications::Content> FakeIntentHost::content_updated(
    const notifications::Content& content, const SendMessageIntent& intent) {
    {
        std::lock_guard lock(mu_);
        if (update_fails_) return std::nullopt;
    }
    if (!intent.sender) return std::nullopt;
    return apply_intent(content, intent);
}

void FakeIntentHost::set_update_fails(bool fails) {
    std::lock_guard lock(mu_);
    update_fails_ = fails;
}

std::vector<Interaction> FakeIntentHost::donations() const {
    std::lock_guard lock(mu_);
    return donations_;
}

}  // namespace zv::intents
