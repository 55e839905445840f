/*
 * Turns the text of sequence options into checked values, and frame numbers back into file names.
 * FramePattern splits a name once, on construction, into the text before and after its number
 * field; path() then only joins the pieces. Bad patterns throw a usage error, while the range and
 * rate parsers return nullopt and leave the wording to the caller. times_fit takes a parsed range
 * and rate together, since neither alone shows whether the times overflow.
 */
#include "tools/sequence.h"

#include <charconv>
#include <cstdint>
#include <numeric>

#include "tools/tool_error.h"
#include "tools/value_parsers.h"

namespace ostrel::tool {

namespace {

// Applied after reduction to both halves of a rate, so that they fit the 32-bit fields of
// FrameRate.
constexpr std::int64_t kMaxTimeUnits = 1000000000;
constexpr std::int64_t kMaxFramesPerSecond = 1000000;
constexpr std::size_t kMaxRateDecimals = 6;
constexpr std::size_t kMaxPadding = 10;  // the digits of the largest frame number

// from_chars reads a leading minus, so negatives are refused here; "-0" still comes through as 0,
// which is why callers test all_digits as well.
std::optional<std::int64_t> digits_value(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0) return std::nullopt;
  return value;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Empty text counts as no digits, which refuses "/25", "24." and ".5".
  return !text.empty();
}

}  // namespace

FramePattern::FramePattern(std::string_view text, std::string_view what) : text_(text) {
  const auto refuse = [&](const std::string& why) {
    throw usage_error(std::string(what) + " '" + std::string(text) + "': " + why);
  };
  // Literal text goes to the prefix until the field is met, then to the suffix.
  std::string* out = &prefix_;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    std::size_t width = 0;
    std::size_t length = 0;  // of the field's text
    if (c == '#') {
      while (i + length < text.size() && text[i + length] == '#') ++length;
      width = length;
    } else if (c == '%') {
      if (i + 1 < text.size() && text[i + 1] == '%') {
        *out += '%';
        i += 2;
        continue;
      }
      // %d or %0Nd; the digits of N come after the zero.
      std::size_t j = i + 1;
      // In "%04d" k stops at the 'd' and n is 4, giving width 4 and length 4.
      if (j < text.size() && text[j] == '0') {
        std::size_t k = j + 1;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
        const auto n = digits_value(text.substr(j + 1, k - j - 1));
        // k == j + 1 means that no digits follow the zero, as in "%0d". The tests for a missing n
        // and for the end of the text must come before *n and text[k] are read.
        if (k == j + 1 || !n || k >= text.size() || text[k] != 'd' || *n < 1 ||
            static_cast<std::size_t>(*n) > kMaxPadding) {
          refuse("'" + std::string(text.substr(i, std::min(k + 1, text.size()) - i)) +
                 "' is not a frame-number field (%d, or %0Nd with N from 1 to " + std::to_string(kMaxPadding) +
                 ")");
        }
        width = static_cast<std::size_t>(*n);
        j = k;
      } else if (j >= text.size() || text[j] != 'd') {
        refuse("'" + std::string(text.substr(i, std::min<std::size_t>(2, text.size() - i))) +
               "' is not a frame-number field (%d or %0Nd; %% for a percent sign)");
      }
      // j is on the 'd' in both forms, so "%d" has length 2.
      length = j + 1 - i;
    } else {
      *out += c;
      ++i;
      continue;
    }
    if (has_field_) refuse("more than one frame-number field");
    // Only a run of '#' can fail here; %0Nd had its width checked above.
    if (width > kMaxPadding) refuse("a frame-number field of more than " + std::to_string(kMaxPadding) + " digits");
    has_field_ = true;
    width_ = width;
    out = &suffix_;
    i += length;
  }
}

std::string FramePattern::path(A_long frame) const {
  // Without a field all literal text went to the prefix.
  if (!has_field_) return prefix_;
  std::string number = std::to_string(frame);
  if (number.size() < width_) number.insert(0, width_ - number.size(), '0');
  return prefix_ + number + suffix_;
}

std::optional<FrameRange> parse_frame_range(std::string_view text) {
  FrameRange range;
  // The step is cut off first, so "10-20:5" leaves "10-20" for the dash search.
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const auto step = parse_int32(text.substr(colon + 1));
    if (!step || *step < 1) return std::nullopt;
    range.step = *step;
    text = text.substr(0, colon);
  }
  const auto dash = text.find('-');
  const auto first = parse_int32(text.substr(0, dash));
  const auto last = dash == std::string_view::npos ? first : parse_int32(text.substr(dash + 1));
  // Signs are not frame numbers: "-3" or "1--2" are refused, not read as negatives.
  if (!first || !last || !all_digits(text.substr(0, dash)) ||
      (dash != std::string_view::npos && !all_digits(text.substr(dash + 1))) || *first > *last) {
    return std::nullopt;
  }
  // A step needs a range: "5:2" is refused, though "5:1" passes.
  if (dash == std::string_view::npos && range.step != 1) return std::nullopt;
  range.first = *first;
  range.last = *last;
  return range;
}

std::optional<FrameRate> parse_frame_rate(std::string_view text) {
  std::int64_t num = 0;
  std::int64_t den = 1;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    if (!all_digits(text.substr(0, slash)) || !all_digits(text.substr(slash + 1))) return std::nullopt;
    const auto n = digits_value(text.substr(0, slash));
    const auto d = digits_value(text.substr(slash + 1));
    if (!n || !d) return std::nullopt;
    num = *n;
    den = *d;
  } else {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (!all_digits(whole) || (dot != std::string_view::npos && !all_digits(fraction)) ||
        fraction.size() > kMaxRateDecimals) {
      return std::nullopt;
    }
    const auto w = digits_value(whole);
    const auto f = fraction.empty() ? std::optional<std::int64_t>(0) : digits_value(fraction);
    // Bounding the whole part before multiplying keeps the product near 10^12 at most, well within
    // 64 bits.
    if (!w || !f || *w > kMaxFramesPerSecond) return std::nullopt;
    // 23.976 becomes 23976/1000, which reduces to 2997/125 below.
    for (std::size_t i = 0; i < fraction.size(); ++i) den *= 10;
    num = *w * den + *f;
  }
  if (num < 1 || den < 1) return std::nullopt;
  const std::int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  // Limits apply to the reduced rate, so 48000000000/2000000000 passes as 24/1. den is checked
  // before it is multiplied, so the product stays within 64 bits.
  if (num > kMaxTimeUnits || den > kMaxTimeUnits || num > kMaxFramesPerSecond * den) return std::nullopt;
  return FrameRate{static_cast<A_u_long>(num), static_cast<A_long>(den)};
}

// Multiplies in 64 bits so that the product itself cannot wrap. With a time_step of 1001 the
// largest last frame is 2145337. The last frame counts even when the step passes over it.
bool times_fit(const FrameRange& range, const FrameRate& rate) {
  // The end of the last frame is the latest time the host names.
  return (static_cast<std::int64_t>(range.last) + 1) * rate.time_step <= INT32_MAX;
}

std::string name_list(const std::vector<std::string>& names, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

}  // namespace ostrel::tool
