/*
 * Keeps a single line of progress up to date on its own copy of a descriptor. The constructor
 * opens the stream and draws the zero count, each update redraws the line from the time since
 * construction, and the destructor ends it with a newline. A null stream turns updates and the
 * destructor into no-ops.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <cmath>

namespace ostrel::tool {

namespace {

// "0:07", "12:34", "1:02:03".
std::string clock_text(double seconds) {
  // Rounds up, so 0.2 seconds left reads 0:01, and 59.5 reads 1:00.
  const auto s = static_cast<long long>(std::ceil(seconds));
  char buffer[32];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
  }
  return buffer;
}

}  // namespace

std::FILE* own_stream(int fd) {
  // Closing the stream later closes only this duplicate, leaving the caller's descriptor open.
  const int own = ::dup(fd);
  if (own < 0) return nullptr;
  std::FILE* stream = ::fdopen(own, "w");
  if (stream == nullptr) ::close(own);
  return stream;
}

std::string progress_text(std::size_t done, std::size_t total, double seconds) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " frames";
  if (done == 0 || !(seconds > 0.0)) return text;
  const double rate = static_cast<double>(done) / seconds;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, ", %.1f frames/s", rate);
  text += buffer;
  // With 30 of 120 frames done in 10 seconds, the rate is 3 and 90 / 3 gives "0:30 left".
  if (done < total) text += ", " + clock_text(static_cast<double>(total - done) / rate) + " left";
  return text;
}

ProgressLine::ProgressLine(int fd, bool enabled, std::size_t total)
    : total_(total), start_(std::chrono::steady_clock::now()) {
  if (!enabled) return;
  stream_ = own_stream(fd);
  update(0);
}

ProgressLine::~ProgressLine() {
  if (stream_ == nullptr) return;
  std::fputc('\n', stream_);
  std::fclose(stream_);
}

void ProgressLine::update(std::size_t done) {
  if (stream_ == nullptr) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  // Back to the line's start, the new text, the rest of the old line cleared.
  std::fprintf(stream_, "\r%s\x1b[K", progress_text(done, total_, elapsed.count()).c_str());
  // The text has no newline, so buffering could hold it back.
  std::fflush(stream_);
}

}  // namespace ostrel::tool
