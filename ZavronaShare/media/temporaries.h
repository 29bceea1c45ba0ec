#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

// The plaintext files a run makes in the temporary folder (the private copy
// of a shared video, a compression's output, a waveform's copy), noted so
// that the signal path can remove them before the process ends. Names are
// fresh UUIDs, so a noted file that is already gone is simply skipped.
namespace zv::share {

class Temporaries {
  public:
    // Notes the path; call it before the file is made. Once the process is
    // ending it never returns, so no file appears after the sweep.
    void track(const std::filesystem::path& path);
    // Removes the file (errors ignored) and forgets it.
    void remove(const std::filesystem::path& path);
    // Removes every noted file; from then on track() never returns, so the
    // caller ends the process next.
    void removeAllForExit();
    std::vector<std::filesystem::path> tracked() const;

    // The process's registry; never destroyed.
    static Temporaries& process();

  private:
    mutable std::mutex mu_;
    std::condition_variable ending_cv_;
    bool ending_ = false;
    std::vector<std::filesystem::path> paths_;
};

}  // namespace zv::share
