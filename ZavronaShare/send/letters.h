#pragma once

#include <map>
#include <string>
#include <vector>

#include "ZavronaShare/app/share_env.h"
#include "platform/text/json.h"

// The letters of a send: one per chosen chat, laid in `pendingShare` before
// anything is uploaded, then lettered, woken and handed to the main
// application.
namespace zv::share {

class SendObserver;

inline constexpr std::string_view kPendingNotice = "orvel.zavrona.share.pending";

struct LaidLetters {
    std::vector<json::Json> letters;
    std::vector<json::Json> items;
    // False when `pendingShare` could not take them (they go in at the hand-off).
    bool laid = false;
};

// `titles` gives a chat's title by its name; a name without one is its own.
LaidLetters saveLetters(ShareEnv& env, std::vector<json::Json> items, const std::string& caption,
                        const std::vector<std::string>& selected,
                        const std::map<std::string, std::string>& titles);

struct Delivery {
    std::vector<bool> uploaded;
    std::size_t itemCount = 0;
    int failCount = 0;
    // Every attachment failed its intake: no chat of the send ends as sent.
    bool intakeFailed = false;
};
// True when every item got its letter text and, in every chat that is not a
// group, its wake went out.
bool deliverLetters(ShareEnv& env, LaidLetters& laid, const Delivery& d, SendObserver& observer);

// The hand-off write alone; answers what it did for the log.
enum class HandOff { written, nothing_to_write, unreadable, refused };
HandOff handOffLetters(ShareEnv& env, const LaidLetters& laid);

bool sameLetter(const json::Json& a, const json::Json& b, const std::vector<std::string>& mids);
bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::vector<std::string> letterMids(const json::Json& letter);

// The notification that tells the main application to look.
void postPendingNotice(const ShareEnv& env);

// Appends to a shared item holding a JSON array of objects (absent counts as
// empty), under the store's lock. An item that does not read as such an array
// is never replaced.
struct ArrayAppend {
    bool stored = false;
    bool unreadable = false;
};
ArrayAppend appendToArrayItem(const ShareEnv& env, std::string_view item,
                              const std::vector<json::Json>& values);

// A JSON array of objects, or absent.
std::optional<json::Json> objectArray(const std::optional<Bytes>& bytes);

}  // namespace zv::share
