#pragma once

#include <pthread.h>

#include <functional>

namespace zv::entropy {

// Starts a thread with a 2 MiB stack, named (cut to the 15 characters Linux
// keeps). A joinable thread's handle goes to *joinable; with none it is
// detached. False when the thread could not be started; nothing then runs.
bool start_thread(const char* name, std::function<void()> body, pthread_t* joinable);

}  // namespace zv::entropy
