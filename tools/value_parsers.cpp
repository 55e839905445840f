/*
 * Turns command-line words into numbers, points, rectangles, ratios, depths and menu positions.
 * Each parser must use up its whole text and returns nullopt otherwise; none of them reports an
 * error itself. The compound forms split at a separator and hand the pieces to parse_number or
 * parse_int32, so signs and trailing characters are judged in those two places.
 */
#include "tools/value_parsers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace ostrel::tool {

namespace {

// from_chars accepts no leading '+'; the command line may well carry one.
std::string_view drop_plus(std::string_view text) {
  // "+-5" keeps its plus and is refused later; dropping it would let the text pass as -5. A lone
  // "+" is kept and fails too.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

// Splits at the first `sep`; nothing when `sep` is absent.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text, char sep) {
  // Later separators stay in the second half: "1,2,3" gives "1" and "2,3".
  const auto at = text.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  text = drop_plus(text);
  // from_chars also reads "inf" and "nan"; they go with the out-of-range values.
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // The ptr test refuses trailing text such as "12px"; ec catches values out of range such as
  // "1e999".
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<A_long> parse_int32(std::string_view text) {
  text = drop_plus(text);
  A_long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // A value beyond 32 bits sets ec, and "12.5" stops at the point, so neither is cut to a whole
  // number.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<Point2> parse_point(std::string_view text) {
  const auto parts = split_once(text, ',');
  if (!parts) return std::nullopt;
  const auto x = parse_number(parts->first);
  const auto y = parse_number(parts->second);
  if (!x || !y) return std::nullopt;
  return Point2{*x, *y};
}

std::optional<PF_LRect> parse_rect(std::string_view text) {
  A_long v[4] = {};
  for (int i = 0; i < 4; ++i) {
    std::string_view item = text;
    // The fourth item takes all the remaining text, so a fifth value leaves a comma in it and
    // fails.
    if (i < 3) {
      const auto parts = split_once(text, ',');
      if (!parts) return std::nullopt;
      item = parts->first;
      text = parts->second;
    }
    const auto n = parse_int32(item);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  // Refuses empty and inverted rectangles: "0,0,0,5" has no width.
  if (v[0] >= v[2] || v[1] >= v[3]) return std::nullopt;
  return PF_LRect{v[0], v[1], v[2], v[3]};
}

std::optional<Ratio> parse_ratio(std::string_view text) {
  const auto parts = split_once(text, '/');
  if (!parts) return std::nullopt;
  const auto num = parse_int32(parts->first);
  const auto den = parse_int32(parts->second);
  // Both parts must be positive, which also rules out a zero denominator. The ratio is passed on
  // unreduced.
  if (!num || !den || *num < 1 || *den < 1) return std::nullopt;
  return Ratio{*num, *den};
}

std::optional<Downsample> parse_downsample(std::string_view text) {
  // "1/2,1/4" sets x and y apart; "1/2" alone serves for both.
  if (const auto parts = split_once(text, ',')) {
    const auto x = parse_ratio(parts->first);
    const auto y = parse_ratio(parts->second);
    if (!x || !y) return std::nullopt;
    return Downsample{*x, *y};
  }
  const auto both = parse_ratio(text);
  if (!both) return std::nullopt;
  return Downsample{*both, *both};
}

std::optional<Depth> parse_depth(std::string_view text) {
  if (text == "8") return Depth::k8;
  if (text == "16") return Depth::k16;
  if (text == "32") return Depth::kFloat;
  return std::nullopt;
}

// Returns the position counted from 1 in a list separated by '|', ignoring ASCII case: "b" in
// "A|B|C" gives 2. Empty text matches nothing, not even an empty choice.
std::optional<int> parse_choice(std::string_view text, std::string_view choices) {
  int position = 1;
  while (true) {
    const auto bar = choices.find('|');
    const std::string_view choice = choices.substr(0, bar);
    if (!text.empty() && equal_ignoring_case(text, choice)) return position;
    // Tested after the comparison so that the last choice, which has no bar behind it, is still
    // tried.
    if (bar == std::string_view::npos) return std::nullopt;
    choices.remove_prefix(bar + 1);
    ++position;
  }
}

}  // namespace ostrel::tool
