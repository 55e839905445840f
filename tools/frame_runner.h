// Rendering the frames of a sequence a few at a time.
//
// run_frames hands out the frame indices 0 .. count - 1 in order to `jobs`
// threads (the caller's among them); each thread takes the next index only
// once its previous frame is done, so at most `jobs` frames are in flight and
// in memory at any moment. It stops handing out indices once `stop` is set
// (by a signal handler) or a frame has failed; frames already running finish.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>

namespace ostrel::tool {

struct RunReport {
  std::size_t finished = 0;      // frames whose work returned
  std::size_t started = 0;       // indices handed out
  bool stopped = false;          // `stop` was seen while indices were left
  std::exception_ptr failure;    // what the lowest failed index threw, if any
  std::size_t failed_index = 0;
};

// `work(i)` renders frame index i and may throw; `done(finished)` is called
// after each frame that returned, never by two threads at once, with the count
// of finished frames so far.
RunReport run_frames(std::size_t count, int jobs, const std::function<void(std::size_t)>& work,
                     const std::atomic<bool>& stop, const std::function<void(std::size_t)>& done);

}  // namespace ostrel::tool
