#pragma once

namespace zv {

// A broken invariant inside the core (allocation failure, overflow outside a
// function's domain): the process ends, nothing unwinds across the C interface.
[[noreturn]] void fatal(const char* what) noexcept;

}  // namespace zv
