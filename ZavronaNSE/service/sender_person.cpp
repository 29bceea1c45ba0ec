#include "sender_person.h"

#include "ZavronaNSE/box/notice.h"
#include "ZavronaNSE/box/records.h"
#include "ZavronaNSE/box/services.h"
#include "content_filter.h"
#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "platform/images/images.h"
#include "platform/text/text.h"
#include "shared/items.h"

namespace zv::nse {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The chat entry by its name, else (unless the chat is a group) by the
// current pipe's name.
std::optional<TextMap> chatEntry(NseContext& ctx, std::string_view chat, bool byPipe) {
    auto raw = shared::sharedItem(ctx.shared(), shared::items::kShareChats);
    auto list = raw ? decodeTextMaps(*raw) : std::nullopt;
    if (!list) return std::nullopt;
    auto find = [&](std::string_view key) -> std::optional<TextMap> {
        if (key.empty()) return std::nullopt;
        for (const auto& e : *list)
            if (auto it = e.find("name"); it != e.end() && it->second == key) return e;
        return std::nullopt;
    };
    if (auto e = find(chat)) return e;
    return byPipe ? find(ctx.currentPipeName()) : std::nullopt;
}

std::optional<Bytes> drawnJpeg(std::string_view text) {
    return images::encode_jpeg(images::drawInitialsImage(text, kAvatarSide), kAvatarJpegQuality);
}

}  // namespace

std::optional<Bytes> initialAvatarData(std::string_view name) {
    const auto first = text::firstCharacter(trimSpacesKeepingLineEnds(name));
    return drawnJpeg(text::uppercase(first.value_or("")));
}

std::optional<Bytes> avatarImageData(NseContext& ctx, std::string_view chat, std::string_view glyph,
                                     std::string_view fallbackName) {
    if (!chat.empty()) {
        auto item = shared::sharedItem(
            ctx.shared(), "av_" + text::hex_lower(crypto::sha256(text::as_bytes(chat))));
        if (item && !item->empty()) return item;
        const auto entry = chatEntry(ctx, chat, !chat.starts_with("grp:"));
        if (entry)
            if (auto it = entry->find("thumb"); it != entry->end())
                if (auto thumb = text::base64_decode(it->second); thumb && !thumb->empty())
                    return thumb;
        std::string drawn(glyph);
        if (drawn.empty() && entry)
            if (auto it = entry->find("initial"); it != entry->end()) drawn = it->second;
        if (!drawn.empty()) return drawnJpeg(drawn);
    }
    return initialAvatarData(fallbackName);
}

intents::SendMessageIntent donateMessageIntent(NseContext& ctx, const std::string& title,
                                               const std::string& handle,
                                               const std::string& customIdentifier,
                                               const std::string& conversationIdentifier,
                                               const std::string& body,
                                               std::optional<Bytes> picture) {
    intents::Person sender;
    sender.handle.value = handle;
    sender.nickname = title;
    sender.display_name = title;
    if (picture && picture->empty()) picture.reset();
    sender.image = picture;
    sender.custom_identifier = customIdentifier;
    intents::Person me;
    me.handle.value = "0";
    me.is_me = true;

    intents::SendMessageIntent intent;
    intent.recipients = {me};
    intent.content = body;
    intent.speakable_group_name = title;
    intent.conversation_identifier = conversationIdentifier;
    intent.sender = sender;
    intent.sender_image = picture;
    ctx.intents().donate({intent, intents::Direction::incoming, conversationIdentifier}, nullptr);
    return intent;
}

Content senderPerson(NseContext& ctx, const Content& content, std::string_view chat,
                     std::string_view glyph, std::optional<std::string_view> conversationId) {
    std::string identifier;
    if (conversationId)
        identifier = std::string(*conversationId);
    else if (!preferenceOn(ctx, items::kNotifSender))
        return content;
    else
        identifier = nseResolveAlias(ctx.shared(), chat);

    std::string title = !content.title.empty() ? content.title
                        : !chat.empty()        ? std::string(chat)
                                               : std::string("Contact");
    // No real display name, in every language: the placeholder as written
    // above as well as translated.
    if (title == "Contact" || title == ctx.localized("Contact") || title == chat) return content;

    const std::string personTitle =
        shareChatTitle(ctx.shared(), chat, ctx.currentPipeName()).value_or(title);
    const auto picture = avatarImageData(ctx, chat, glyph, personTitle);

    const auto intent = donateMessageIntent(
        ctx, title, "peer:" + (identifier.empty() ? std::string("0") : identifier),
        "peer:" + identifier, identifier, content.body, picture);

    if (auto updated = ctx.intents().content_updated(content, intent)) {
        ctx.diary("ut=" + relay::prefixChars(updated->title, 12) +
                  " want=" + relay::prefixChars(title, 12));
        if (updated->title != title) updated->title = title;
        return *updated;
    }
    Content copy = content;
    const auto bytes = avatarImageData(ctx, chat, glyph, title);
    if (bytes) {
        const auto file =
            std::filesystem::temp_directory_path() / ("av_" + text::random_uuid() + ".jpg");
        if (files::write_file_atomic(file, *bytes))
            if (auto attachment = notifications::make_attachment("avatar", file))
                copy.attachments = {*attachment};
    }
    return copy;
}

}  // namespace zv::nse
