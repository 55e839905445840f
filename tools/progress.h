// The progress line of a sequence render on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace ostrel::tool {

// "12/100 frames, 3.4 frames/s, 0:26 left" after `seconds` of rendering; the
// rate and the time left only once a frame is done.
std::string progress_text(std::size_t done, std::size_t total, double seconds);

// A stream of its own on a duplicate of `fd`, made at once, so that file
// reading and writing, which mute stderr while they run (from any thread), do
// not swallow what goes through it; null when no duplicate can be made.
std::FILE* own_stream(int fd);

// One line on the terminal at file descriptor `fd` that each update rewrites
// in place, ended when the object goes; it writes nothing at all when not
// enabled (stderr not a terminal). It writes through own_stream(fd).
class ProgressLine {
 public:
  ProgressLine(int fd, bool enabled, std::size_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(std::size_t done);

 private:
  std::FILE* stream_ = nullptr;  // null when not enabled
  std::size_t total_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace ostrel::tool
