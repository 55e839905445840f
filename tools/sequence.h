// Frame sequences: file names with a frame number, the frames to render and
// the frame rate that places them in time.
//
// A file name holds at most one frame-number field: a run of '#' (the number
// zero-padded to the run's length, so shot.####.png names shot.0007.png) or a
// printf-style %d or %0Nd (shot.%04d.exr). "%%" is a literal '%'; any other
// '%' is refused, and the name is never handed to printf. Frame numbers are
// never negative; a number with more digits than the padding is written whole.
//
// The frame rate is time_scale / time_step frames per second, both whole
// numbers, so that 29.97 (2997 / 100) or 30000/1001 is exact; frame k starts at
// time k x time_step in units of 1 / time_scale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ae_effect_api.h"

namespace ostrel::tool {

class FramePattern {
 public:
  FramePattern() = default;
  // Throws a usage error naming `what` ("INPUT") when `text` holds a '%' that
  // is not a frame-number field, or two fields.
  FramePattern(std::string_view text, std::string_view what);

  bool has_field() const noexcept { return has_field_; }
  // The file name of frame `frame` (>= 0); the name itself without a field
  // ("%%" then still reads as '%').
  std::string path(A_long frame) const;
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  std::string prefix_;
  std::string suffix_;
  std::size_t width_ = 0;  // zero-padding of the number
  bool has_field_ = false;
};

// The frames chosen by --frames FIRST-LAST[:STEP] (or a single FIRST).
struct FrameRange {
  A_long first = 0;
  A_long last = 0;
  A_long step = 1;

  std::size_t count() const noexcept { return static_cast<std::size_t>((last - first) / step) + 1; }
  A_long at(std::size_t i) const noexcept { return first + static_cast<A_long>(i) * step; }
};

// "FIRST-LAST", "FIRST-LAST:STEP" or "FIRST": whole numbers, 0 <= FIRST <= LAST,
// STEP >= 1.
std::optional<FrameRange> parse_frame_range(std::string_view text);

struct FrameRate {
  A_u_long time_scale = 24;
  A_long time_step = 1;
};

inline constexpr FrameRate kDefaultFrameRate{24, 1};

// "24", "25", "29.97", "23.976" (up to 6 decimals) or "N/D": a positive rate,
// reduced to lowest terms, time_scale and time_step up to 1000000000 and the
// rate at most 1000000 frames per second.
std::optional<FrameRate> parse_frame_rate(std::string_view text);

// Whether every frame of `range` starts and ends at a time that fits the
// host's 32-bit time values at this rate.
bool times_fit(const FrameRange& range, const FrameRate& rate);

// "a, b, c, d, e and 7 more" for the first `shown` names of a list.
std::string name_list(const std::vector<std::string>& names, std::size_t shown);

}  // namespace ostrel::tool
