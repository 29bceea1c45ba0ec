#include "temporaries.h"

#include <algorithm>

namespace zv::share {

namespace fs = std::filesystem;

void Temporaries::track(const fs::path& path) {
    std::unique_lock lock(mu_);
    // Never woken: once the process is ending, the maker waits for the end.
    ending_cv_.wait(lock, [this] { return !ending_; });
    paths_.push_back(path);
}

void Temporaries::remove(const fs::path& path) {
    std::lock_guard lock(mu_);
    std::error_code ec;
    fs::remove(path, ec);
    std::erase(paths_, path);
}

void Temporaries::removeAllForExit() {
    std::lock_guard lock(mu_);
    ending_ = true;
    for (const auto& p : paths_) {
        std::error_code ec;
        fs::remove(p, ec);
    }
    paths_.clear();
}

std::vector<fs::path> Temporaries::tracked() const {
    std::lock_guard lock(mu_);
    return paths_;
}

Temporaries& Temporaries::process() {
    static auto* const registry = new Temporaries();
    return *registry;
}

}  // namespace zv::share
