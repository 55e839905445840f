// Key lists: the animated form of the numeric effect options.
//
// "FRAME:VALUE,FRAME:VALUE,..." for a number (--cell-size 0:100,48:6) and
// "FRAME:X,Y;FRAME:X,Y;..." for a point (--center "0:100,80;48:960,540").
// Frames are whole numbers in strictly increasing order; values are numbers
// as the plain options take them. A text without ':' is no key list but a
// plain value. Failures are usage errors naming the option, on one line.
#pragma once

#include <string_view>
#include <vector>

#include "refhost/params.h"

namespace ostrel::tool {

bool is_key_list(std::string_view text);

std::vector<refhost::Key> parse_number_keys(std::string_view text, std::string_view option);
std::vector<refhost::Key> parse_point_keys(std::string_view text, std::string_view option);

}  // namespace ostrel::tool
