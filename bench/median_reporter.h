// Kept only so that programs that still include it build: the reporter is the
// one of ratio_reporter.h.
#pragma once

#include "ratio_reporter.h"

namespace zv::bench {
using MedianReporter = RatioReporter;
}  // namespace zv::bench
