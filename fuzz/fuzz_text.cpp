// Any bytes as a text from outside (a chat name, a letter, a log message):
// the Unicode helpers and the log redaction never crash.
#include <cstdlib>
#include <memory>

#include "platform/text/text.h"
#include "shared/context.h"
#include "shared/diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zv::shared::Context* ctx = [] {
        zv::shared::ContextParts p;
        static zv::settings::MapSettings none;
        p.settings = &none;
        p.user_defaults = &none;
        p.store = std::make_shared<zv::store::MemoryItemStore>();
        p.no_documents_dir = true;
        p.containers = zv::container::AppGroupContainers::none();
        return new zv::shared::Context(p);
    }();
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    (void)zv::text::firstScalar(s);
    auto first = zv::text::firstCharacter(s);
    if (first && first->empty()) std::abort();
    (void)zv::text::isEmojiCharacter(s);
    const std::string trimmed = zv::text::trim_whitespace(s);
    if (trimmed.size() > zv::text::repair_utf8(s).size()) std::abort();
    if (!zv::text::is_valid_utf8(zv::text::repair_utf8(s))) std::abort();
    (void)zv::shared::redactLogText(*ctx, s);
    (void)zv::shared::shortId(s);
    return 0;
}
