#include "thread.h"

#include <cstring>
#include <memory>

namespace zv::entropy {
namespace {

constexpr std::size_t kStack = std::size_t{2} << 20;

struct Start {
    char name[16];
    std::function<void()> body;
};

void* run(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    pthread_setname_np(pthread_self(), start->name);
    start->body();
    return nullptr;
}

}  // namespace

bool start_thread(const char* name, std::function<void()> body, pthread_t* joinable) {
    auto start = std::make_unique<Start>();
    std::strncpy(start->name, name, sizeof start->name - 1);
    start->name[sizeof start->name - 1] = '\0';
    start->body = std::move(body);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kStack);
    if (joinable == nullptr) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const bool ok = pthread_create(&t, &attr, run, start.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) return false;
    start.release();
    if (joinable != nullptr) *joinable = t;
    return true;
}

}  // namespace zv::entropy
