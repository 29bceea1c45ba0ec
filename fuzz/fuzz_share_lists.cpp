// The shared items the share sheet reads from the main application: the
// chat list (with its pictures) and the letter and wall lists it changes.
#include <cstdint>
#include <string>

#include "ZavronaShare/send/letters.h"
#include "ZavronaShare/ui/avatar_cell.h"
#include "platform/text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (auto v = zv::json::parse(bytes); v && v->is_array()) {
        for (const auto& e : *v)
            if (auto d = zv::json::string_map(e)) zv::share::chatFromDictionary(*d);
    }
    if (auto letters = zv::share::objectArray(bytes)) {
        for (const auto& l : *letters) {
            const auto mids = zv::share::letterMids(l);
            zv::share::sameLetter(l, l, mids);
        }
    }
    return 0;
}
