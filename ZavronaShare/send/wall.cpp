#include "wall.h"

#include "letters.h"
#include "loaders.h"
#include "platform/text/text.h"
#include "shared/identity.h"
#include "shared/items.h"

namespace zv::share {

namespace fs = std::filesystem;

void removeHandoffCopy(const ShareEnv& env, const json::Json& record) {
    const std::string src = json::string_member(record, "src").value_or("");
    if (!shared::isHandoffId(src)) return;
    auto folder = shared::handoffFolder(*env.ctx);
    if (!folder) return;
    std::error_code ec;
    fs::remove(*folder / src, ec);
}

bool handItemsToWall(const ShareEnv& env,
                     const std::vector<std::shared_ptr<providers::ItemProvider>>& attachments) {
    std::vector<std::string> texts;
    json::Json files = json::Json::array();
    std::size_t past = 0;
    for (const auto& p : attachments) {
        Shelved s = shelveAttachment(env, *p);
        if (std::holds_alternative<std::monostate>(s)) {
            env.log("sheet WALL item unreadable types=" + firstTypes(*p));
        } else if (auto* t = std::get_if<std::string>(&s)) {
            texts.push_back(*t);
        } else {
            json::Json record = std::get<HandoffRecord>(s);
            if (files.size() >= kWallFileLimit) {
                ++past;
                removeHandoffCopy(env, record);
            } else {
                files.push_back(std::move(record));
            }
        }
    }
    std::string joined;
    for (const auto& t : texts) {
        if (t.empty()) continue;
        if (!joined.empty()) joined += "\n";
        joined += t;
    }
    const std::string words = text::trim_whitespace(joined);
    if (words.empty() && files.empty()) {
        env.log("sheet WALL nothing to hand");
        return false;
    }
    const json::Json post = {{"id", text::random_uuid()}, {"words", words}, {"files", files}};
    const ArrayAppend laid = appendToArrayItem(env, shared::items::kPendingWall, {post});
    const bool stored = laid.stored, unreadable = laid.unreadable;
    if (stored) {
        env.log("sheet WALL laid files=" + std::to_string(files.size()) +
                " past=" + std::to_string(past) + " chars=" +
                std::to_string(text::grapheme_clusters(words).size()) + " -- the app's page opens");
        return true;
    }
    if (unreadable)
        env.log("sheet WALL REFUSED pendingWall unreadable files=" + std::to_string(files.size()));
    else
        env.log("sheet WALL REFUSED by the keychain files=" + std::to_string(files.size()));
    for (const auto& f : files) removeHandoffCopy(env, f);
    return false;
}

void postWallNotice(const ShareEnv& env) {
    notifications::Content c;
    c.title = env.text("My wall");
    c.body = env.text("Tap to finish the post");
    c.sound = std::nullopt;
    c.thread = "wall-new";
    c.user_info = {{"wall", 1}};
    const std::optional<std::string> refused =
        env.notices ? env.notices->try_add({"wall-new", c})
                    : std::optional<std::string>("The notification centre could not be reached.");
    if (!refused)
        env.log("sheet WALL notice laid -- one tap opens the page");
    else
        env.log("sheet WALL notice refused: " + env.text(*refused));
}

}  // namespace zv::share
