// Exports of the entropy health reports.
#include <zavrona/entropy.h>

#include <cstring>

#include "core/zv-entropy/entropy_sources.h"

extern "C" {

int32_t zv_entropy_sources(uint8_t* out, size_t cap, size_t* out_len) noexcept {
    if (out == nullptr || out_len == nullptr) return ZV_ERR_ARG;
    const auto report = zv::entropy::sources_report();
    if (cap < report.size()) return ZV_ERR_BUFFER;
    std::memcpy(out, report.data(), report.size());
    *out_len = report.size();
    return ZV_OK;
}

int32_t zv_entropy_last_report(uint8_t* out, size_t cap) noexcept {
    if (out == nullptr) return ZV_ERR_ARG;
    if (cap < zv::entropy::kLastReportLen) return ZV_ERR_BUFFER;
    const auto report = zv::entropy::last_report();
    if (!report) return ZV_ERR_FILE;
    std::memcpy(out, report->data(), report->size());
    return ZV_OK;
}

int32_t zv_entropy_min_live(void) noexcept {
    return zv::entropy::kMinLive;
}

}  // extern "C"
