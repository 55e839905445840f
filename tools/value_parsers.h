// Parsers for the values of ostrel-render's options.
//
// Each parser takes the whole text of one value and returns nothing when the
// text is not exactly one well-formed value: no surrounding blanks, no
// trailing characters. Numbers are decimal (an optional sign, digits, a
// fraction, an exponent); NaN, infinities and values beyond double range are
// refused. The caller names the option in its message.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ae_effect_api.h"
#include "refhost/world.h"

namespace ostrel::tool {

struct Point2 {
  double x;
  double y;
};

// A positive ratio num / den of 32-bit integers; both at least 1.
struct Ratio {
  A_long num;
  A_long den;
};

struct Downsample {
  Ratio x;
  Ratio y;
};

// The depth of the worlds the module is given.
using refhost::Depth;

// A finite double.
std::optional<double> parse_number(std::string_view text);

// A signed 32-bit decimal integer.
std::optional<A_long> parse_int32(std::string_view text);

// "X,Y", two numbers.
std::optional<Point2> parse_point(std::string_view text);

// "L,T,R,B", four integers with L < R and T < B.
std::optional<PF_LRect> parse_rect(std::string_view text);

// "N/D", both integers at least 1.
std::optional<Ratio> parse_ratio(std::string_view text);

// "N/D" for both directions or "NX/DX,NY/DY".
std::optional<Downsample> parse_downsample(std::string_view text);

// "8", "16" or "32".
std::optional<Depth> parse_depth(std::string_view text);

// The 1-based position of `text` in a list of choices separated by '|'
// ("Square|Diamond|Triangle|Hex"), compared without regard to ASCII case.
std::optional<int> parse_choice(std::string_view text, std::string_view choices);

}  // namespace ostrel::tool
