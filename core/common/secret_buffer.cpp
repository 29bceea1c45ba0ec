#include "secret_buffer.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "fatal.h"
#include "wipe.h"

namespace zv {
namespace {

std::size_t page_size() noexcept {
    static const std::size_t size = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return size;
}

// Wiped single pages, kept locked for reuse. Never destroyed: buffers may be
// released by threads still running at exit.
class PageReserve {
  public:
    static constexpr std::size_t kMaxKept = 64;

    static PageReserve& get() {
        static PageReserve* r = [] {
            auto* p = new PageReserve;
            pthread_atfork([] { get().lock_.lock(); }, [] { get().lock_.unlock(); },
                           [] { get().after_fork_in_child(); });
            return p;
        }();
        return *r;
    }

    // A wiped page and whether it is locked, or nothing when none is kept.
    bool take(std::uint8_t** page, bool* locked) noexcept {
        std::lock_guard<std::mutex> g(lock_);
        if (pages_.empty()) return false;
        *page = pages_.back().page;
        *locked = pages_.back().locked;
        pages_.pop_back();
        return true;
    }

    // Keeps a wiped page if there is room; false when the caller must free it.
    bool keep(std::uint8_t* page, bool locked) noexcept {
        std::lock_guard<std::mutex> g(lock_);
        if (pages_.size() >= kMaxKept) return false;
        pages_.push_back({page, locked});
        return true;
    }

  private:
    struct Kept {
        std::uint8_t* page;
        bool locked;
    };

    PageReserve() { pages_.reserve(kMaxKept); }

    // Memory locks do not pass to a child: lock the kept pages again there.
    void after_fork_in_child() noexcept {
        for (Kept& k : pages_) k.locked = mlock(k.page, page_size()) == 0;
        lock_.unlock();
    }

    std::mutex lock_;
    std::vector<Kept> pages_;
};

}  // namespace

SecretBuffer::SecretBuffer(std::size_t n) : size_(n) {
    if (n == 0) return;
    const std::size_t page = page_size();
    if (n > SIZE_MAX - (page - 1)) fatal("secret buffer size out of range");
    mapped_ = (n + page - 1) / page * page;
    if (mapped_ == page && PageReserve::get().take(&data_, &locked_)) return;  // already zero
    void* p = nullptr;
    if (posix_memalign(&p, page, mapped_) != 0 || p == nullptr)
        fatal("out of memory for a locked buffer");
    data_ = static_cast<std::uint8_t*>(p);
    std::memset(data_, 0, mapped_);
    locked_ = mlock(data_, mapped_) == 0;
}

SecretBuffer::SecretBuffer(SecretBuffer&& o) noexcept
    : data_(o.data_), size_(o.size_), mapped_(o.mapped_), locked_(o.locked_) {
    o.data_ = nullptr;
    o.size_ = o.mapped_ = 0;
    o.locked_ = false;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
        release();
        data_ = o.data_;
        size_ = o.size_;
        mapped_ = o.mapped_;
        locked_ = o.locked_;
        o.data_ = nullptr;
        o.size_ = o.mapped_ = 0;
        o.locked_ = false;
    }
    return *this;
}

SecretBuffer::~SecretBuffer() {
    release();
}

void SecretBuffer::release() noexcept {
    if (data_ == nullptr) return;
    secure_wipe(data_, mapped_);
    if (mapped_ != page_size() || !PageReserve::get().keep(data_, locked_)) {
        if (locked_) munlock(data_, mapped_);
        std::free(data_);
    }
    data_ = nullptr;
    size_ = mapped_ = 0;
    locked_ = false;
}

}  // namespace zv
