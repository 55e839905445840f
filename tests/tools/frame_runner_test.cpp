// Frames a few at a time: each once, never more in flight than asked, a stop
// that lets running frames finish, and the progress text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/frame_runner.h"
#include "tools/progress.h"

namespace ostrel::tool {
namespace {

// Counts what run_frames does with the frames it hands out.
struct Recorder {
  // Guards runs, which several jobs resize and write.
  std::mutex mutex;
  std::vector<int> runs;
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  // Appended to without the mutex, so the test relies on run_frames never making two of its done
  // calls at the same time.
  std::vector<std::size_t> done_counts;

  void work(std::size_t i) {
    const int now = ++in_flight;
    int seen = most_in_flight.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // this count is stored or another thread has stored one at least as high.
    while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
    }
    // Keeps the frame in flight long enough for other jobs to overlap with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Frames may arrive in any order: if frame 5 comes first, the vector grows to 6 and the
      // earlier entries start at 0.
      if (runs.size() <= i) runs.resize(i + 1);
      ++runs[i];
    }
    --in_flight;
  }
};

TEST(RunFrames, EveryFrameOnceAndAtMostJobsAtOnce) {
  for (int jobs : {1, 2, 3}) {
    Recorder r;
    const std::atomic<bool> stop{false};
    const RunReport report =
        run_frames(20, jobs, [&](std::size_t i) { r.work(i); }, stop, [&](std::size_t n) { r.done_counts.push_back(n); });
    EXPECT_EQ(report.finished, 20u);
    EXPECT_FALSE(report.stopped);
    EXPECT_FALSE(report.failure);
    // A skipped frame would show as 0, a repeated one as 2.
    EXPECT_EQ(r.runs, std::vector<int>(20, 1)) << jobs;
    EXPECT_LE(r.most_in_flight.load(), jobs);
    EXPECT_GE(r.most_in_flight.load(), jobs > 1 ? 2 : 1) << "the jobs do run side by side";
    ASSERT_EQ(r.done_counts.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(r.done_counts[i], i + 1);
  }
}

TEST(RunFrames, StopLetsRunningFramesFinishAndStartsNoMore) {
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::atomic<int> finished_work{0};
  const RunReport report = run_frames(
      100, 2,
      [&](std::size_t) {
        // The increment is atomic, so exactly one frame sees 3.
        if (++started == 3) stop = true;  // as a signal would, while frames are running
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++finished_work;
      },
      stop, [](std::size_t) {});
  EXPECT_TRUE(report.stopped);
  // Three frames have begun when the flag is set, and the second job may already have taken one
  // more.
  EXPECT_LE(report.started, 4u);
  EXPECT_EQ(report.finished, report.started) << "every frame that began was finished";
  EXPECT_EQ(finished_work.load(), static_cast<int>(report.started));
}

TEST(RunFrames, FailureStopsNewFramesAndReportsTheLowestFailedIndex) {
  const std::atomic<bool> stop{false};
  const RunReport report = run_frames(
      50, 3,
      [](std::size_t i) {
        // Frame 5 fails after about 1 ms while frame 4 is still asleep, so the failure that comes
        // first in time is not the one with the lowest index.
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 4 ? 20 : 1));
        if (i == 4 || i == 5) throw std::runtime_error("frame " + std::to_string(i));
      },
      stop, [](std::size_t) {});
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failed_index, 4u);
  EXPECT_LT(report.started, 50u);
  EXPECT_FALSE(report.stopped);
  try {
    std::rethrow_exception(report.failure);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "frame 4");
  }
}

TEST(ProgressText, FramesRateAndTimeLeft) {
  // With nothing finished there is no rate, so neither rate nor time left is shown.
  EXPECT_EQ(progress_text(0, 100, 3.0), "0/100 frames");
  // 10 frames in 4 s is 2.5 per second, and the remaining 90 take 36 s.
  EXPECT_EQ(progress_text(10, 100, 4.0), "10/100 frames, 2.5 frames/s, 0:36 left");
  EXPECT_EQ(progress_text(1, 7201, 1.0), "1/7201 frames, 1.0 frames/s, 2:00:00 left");
  EXPECT_EQ(progress_text(3, 1000, 10.0), "3/1000 frames, 0.3 frames/s, 55:24 left");  // 997 / 0.3 s, rounded up
  EXPECT_EQ(progress_text(100, 100, 8.0), "100/100 frames, 12.5 frames/s");
}

}  // namespace
}  // namespace ostrel::tool
