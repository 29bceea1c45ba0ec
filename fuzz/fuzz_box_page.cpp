// What a relay answers to the box walk's "/fetch": the page, each of its
// letters, and the fields of a letter once it opened.
#include <cstddef>
#include <cstdint>

#include "ZavronaNSE/box/box_walk.h"
#include "ZavronaNSE/box/services.h"
#include "shared/letters/letter_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::http::Result answer;
    answer.status = 200;
    answer.body.assign(data, data + size);
    if (const auto page = zv::nse::fetchPageDone(answer))
        for (const auto& letter : *page) (void)zv::nse::readBoxLetter(letter);
    (void)zv::nse::blobGetReply(answer);
    (void)zv::letters::splitAtNul(answer.body);
    return 0;
}
