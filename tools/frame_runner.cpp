/*
 * Calls work once for each index handed out, on a small pool of threads that draw from one
 * counter; a single mutex guards the counter, the failure flag and the report.
 */
#include "tools/frame_runner.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ostrel::tool {

RunReport run_frames(std::size_t count, int jobs, const std::function<void(std::size_t)>& work,
                     const std::atomic<bool>& stop, const std::function<void(std::size_t)>& done) {
  RunReport report;
  std::mutex mutex;  // guards report
  bool failed = false;

  const auto next_index = [&]() -> std::optional<std::size_t> {
    std::lock_guard<std::mutex> lock(mutex);
    // Tested before stop, so a stop that comes after the last index was handed out does not count
    // as stopped.
    if (failed || report.started == count) return std::nullopt;
    if (stop.load()) {
      report.stopped = true;
      return std::nullopt;
    }
    return report.started++;
  };
  const auto worker = [&]() {
    while (const auto i = next_index()) {
      try {
        work(*i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        // Frames may fail in any order: if 5 fails before 3, the report ends with 3.
        if (!report.failure || *i < report.failed_index) {
          report.failure = std::current_exception();
          report.failed_index = *i;
        }
        failed = true;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++report.finished;
      done(report.finished);
    }
  };

  // The calling thread is one of the workers: 3 frames with 8 jobs make 3 threads, 2 of them
  // helpers.
  const std::size_t threads = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, jobs)));
  std::vector<std::thread> helpers;
  helpers.reserve(threads > 0 ? threads - 1 : 0);
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
  worker();
  for (std::thread& t : helpers) t.join();
  return report;
}

}  // namespace ostrel::tool
