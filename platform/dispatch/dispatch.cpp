#include "dispatch.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::dispatch {
namespace {

void apply_priority(Priority p) {
    // Linux keeps a nice value per thread; lowering our own needs no right.
    const int nice = p == Priority::utility ? 5 : p == Priority::background ? 10 : 0;
    if (nice != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

}  // namespace

SerialQueue::SerialQueue(std::string label, Priority priority)
    : label_(std::move(label)), priority_(priority) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    cv_.notify_one();
}

bool SerialQueue::on_queue() const noexcept {
    return worker_id_.load() == std::this_thread::get_id();
}

void SerialQueue::run() {
    worker_id_ = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    apply_priority(priority_);
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

void startDetachedTask(Priority priority, std::function<void()> work) {
    std::thread([priority, work = std::move(work)] {
        apply_priority(priority);
        work();
    }).detach();
}

}  // namespace zv::dispatch
