/*
 * Checks the parsers that turn command-line text into numbers, points, rectangles, ratios, depths
 * and choice positions. A parser answers with a value or with nothing, so the tests pin accepted
 * spellings to their values and then run lists of near misses that must yield nothing. Where a
 * result is dereferenced, ASSERT_TRUE comes first and ends the test if it is empty.
 */
#include "tools/value_parsers.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::tool {
namespace {

TEST(ParseNumber, ReadsWholeDecimalText) {
  const std::pair<const char*, double> good[] = {
      {"0", 0.0},      {"-90", -90.0}, {"+2.5", 2.5}, {"1e3", 1000.0},
      {"-0.125", -0.125}, {".5", 0.5}, {"1E-2", 0.01}, {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  // The comparison is exact: each text must give the same double as the compiler's literal, up to
  // the largest finite one.
  for (const auto& [text, value] : good) {
    const auto parsed = parse_number(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
}

TEST(ParseNumber, RefusesJunkNonFiniteAndOverflow) {
  // 1e999 is well formed but exceeds the double range, so checking the syntax alone would not
  // refuse it.
  for (const char* text : {"", " 1", "1 ", "1x", "1,5", "nan", "NaN", "inf", "-inf", "infinity", "1e999",
                           "-1e999", "0x10", "--1", "+", "+-1", "++1", "-", "."}) {
    EXPECT_FALSE(parse_number(text)) << "'" << text << "'";
  }
}

TEST(ParseInt32, TakesTheFullSignedRangeOnly) {
  EXPECT_EQ(parse_int32("2147483647"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int.
  EXPECT_EQ(parse_int32("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(parse_int32("+7"), 7);
  for (const char* text : {"2147483648", "-2147483649", "1.5", "1e2", "", "7 ", "0x7"}) {
    EXPECT_FALSE(parse_int32(text)) << text;
  }
}

TEST(ParsePoint, ReadsTwoNumbers) {
  const auto p = parse_point("-1.5,+2e1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, -1.5);
  EXPECT_EQ(p->y, 20.0);
  for (const char* text : {"1", "1,", ",2", "1,2,3", "a,b", "1;2", "1, 2", "nan,1"}) {
    EXPECT_FALSE(parse_point(text)) << text;
  }
}

TEST(ParseRect, ReadsFourIntegersOfANonEmptyRectangle) {
  const auto r = parse_rect("-5,-6,7,8");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->left, -5);
  EXPECT_EQ(r->top, -6);
  EXPECT_EQ(r->right, 7);
  EXPECT_EQ(r->bottom, 8);
  // Equal edges (0,0,0,5) and crossed ones (5,0,4,1) both count as empty.
  for (const char* text : {"0,0,0,5", "0,0,5,0", "5,0,4,1", "0,0,10", "0,0,10,20,30", "0,0,1.5,2", "0,0,,2", ""}) {
    EXPECT_FALSE(parse_rect(text)) << text;
  }
}

TEST(ParseDownsample, OneRatioForBothOrOnePerDirection) {
  const auto both = parse_downsample("1/2");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->x.num, 1);
  EXPECT_EQ(both->x.den, 2);
  EXPECT_EQ(both->y.num, 1);
  EXPECT_EQ(both->y.den, 2);
  // The two ratios differ, so swapped directions would show.
  const auto each = parse_downsample("3/4,1/8");
  ASSERT_TRUE(each);
  EXPECT_EQ(each->x.num, 3);
  EXPECT_EQ(each->x.den, 4);
  EXPECT_EQ(each->y.num, 1);
  EXPECT_EQ(each->y.den, 8);
  for (const char* text : {"0/1", "1/0", "-1/2", "1/-2", "1", "1/2/3", "0.5/1", "1/2,", "1/2,1/4,1/8", "/2"}) {
    EXPECT_FALSE(parse_downsample(text)) << text;
  }
}

TEST(ParseDepth, OnlyTheThreeDepths) {
  EXPECT_EQ(parse_depth("8"), Depth::k8);
  EXPECT_EQ(parse_depth("16"), Depth::k16);
  EXPECT_EQ(parse_depth("32"), Depth::kFloat);
  // 08 equals 8 as a number but is refused: the spelling must match.
  for (const char* text : {"", "24", "08", "float", "32 "}) EXPECT_FALSE(parse_depth(text)) << text;
}

TEST(ParseChoice, OneBasedPositionIgnoringCase) {
  constexpr const char* kChoices = "Square|Diamond|Triangle|Hex";
  EXPECT_EQ(parse_choice("square", kChoices), 1);
  EXPECT_EQ(parse_choice("TRIANGLE", kChoices), 3);
  EXPECT_EQ(parse_choice("Hex", kChoices), 4);
  // A prefix, a longer word and a piece of the list with its separator must all fail, which a
  // plain substring search would not ensure.
  for (const char* text : {"", "squar", "hexagon", "Square|Diamond", "1"}) {
    EXPECT_FALSE(parse_choice(text, kChoices)) << text;
  }
}

}  // namespace
}  // namespace ostrel::tool
