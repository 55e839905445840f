// The animation options of ostrel-render: file patterns, frame ranges, frame
// rates and key lists, alone and on the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/example_declarations.h"
#include "tools/command_line.h"
#include "tools/keys.h"
#include "tools/sequence.h"
#include "tools/tool_error.h"

namespace ostrel::tool {
namespace {

// The message of the usage error that `f` raises, or "" when it raises none.
template <typename F>
std::string usage_message(F f) {
  // Only ToolError is caught; another exception would leave the function and fail the test by
  // itself. When nothing is raised the result is "", in which no non-empty expected text can be
  // found, so callers fail on a missing error as well as on a wrong one.
  try {
    f();
  } catch (const ToolError& e) {
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function
    // must return a string. The message therefore still reaches the caller's own checks.
    EXPECT_EQ(e.exit_status(), kExitUsageError) << e.what();
    const std::string message = e.what();
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    return message;
  }
  return "";
}

struct PatternCase {
  const char* text;
  bool has_field;
  A_long frame;
  const char* path;
};

TEST(FramePattern, NamesEachFrame) {
  // The padding is a minimum width, never a cut: four # signs turn 7 into 0007 but leave 123456
  // whole. A doubled percent sign becomes a single one whether or not the pattern has a field, so
  // "50%%.png" gives "50%.png" for whichever frame is asked.
  const PatternCase cases[] = {
      {"shot.####.png", true, 7, "shot.0007.png"},
      {"shot.####.png", true, 123456, "shot.123456.png"},  // more digits than the padding
      {"shot.%04d.exr", true, 42, "shot.0042.exr"},
      {"shot.%d.exr", true, 42, "shot.42.exr"},
      {"#.png", true, 0, "0.png"},
      {"dir/%010d", true, 5, "dir/0000000005"},
      {"100%%-%02d.png", true, 3, "100%-03.png"},
      {"plain.png", false, 9, "plain.png"},
      {"50%%.png", false, 9, "50%.png"},
  };
  for (const PatternCase& c : cases) {
    const FramePattern p(c.text, "OUTPUT");
    EXPECT_EQ(p.has_field(), c.has_field) << c.text;
    EXPECT_EQ(p.path(c.frame), c.path) << c.text;
  }
}

TEST(FramePattern, RefusesEveryOtherPercentAndASecondField) {
  // The second string is only a part of the message. The quoted part shows how far the reading got
  // before it was refused: "%4d" is reported as '%4', and "50%.png" as '%.'. Eleven digits are too
  // many in both spellings, %011d and eleven # signs.
  const std::pair<const char*, const char*> cases[] = {
      {"shot.%s.png", "'%s' is not a frame-number field"},
      {"shot.%x.png", "'%x'"},
      {"shot.%4d.png", "'%4'"},  // space padding is not offered
      {"shot.%0d.png", "'%0d'"},
      {"shot.%011d.png", "N from 1 to 10"},
      {"shot.%n.png", "'%n'"},
      {"50%.png", "'%.'"},
      {"shot%", "'%'"},
      {"a.%d.%d.png", "more than one frame-number field"},
      {"a.##.%d.png", "more than one frame-number field"},
      {"a.###########.png", "more than 10 digits"},
  };
  for (const auto& [text, expected] : cases) {
    // The check happens in the constructor, so the object is made and dropped at once; path() is
    // not needed to bring out the error.
    const std::string message = usage_message([&] { FramePattern(text, "INPUT"); });
    EXPECT_NE(message.find(expected), std::string::npos) << text << ": " << message;
    EXPECT_NE(message.find(std::string("INPUT '") + text + "'"), std::string::npos) << message;
  }
}

TEST(FrameRange, ReadsFirstLastAndStep) {
  struct Case {
    const char* text;
    A_long first, last, step;
    std::size_t count;
  };
  // The count is (last - first) / step + 1, rounded down in the division. For "1-10:3" that is 9 /
  // 3 + 1 = 4, the frames 1, 4, 7 and 10. A step longer than the range, as in "0-2:9", leaves just
  // the first frame.
  const Case cases[] = {
      {"0-99", 0, 99, 1, 100}, {"1-10:3", 1, 10, 3, 4}, {"5-5", 5, 5, 1, 1},
      {"7", 7, 7, 1, 1},       {"0-2:9", 0, 2, 9, 1},
  };
  for (const Case& c : cases) {
    const auto r = parse_frame_range(c.text);
    // ASSERT, since the lines below read through r, which holds nothing after a refusal.
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->first, c.first) << c.text;
    EXPECT_EQ(r->last, c.last) << c.text;
    EXPECT_EQ(r->step, c.step) << c.text;
    EXPECT_EQ(r->count(), c.count) << c.text;
    // The final frame follows from the step and need not equal `last`: "0-2:9" has count 1, so
    // at(0) is 0 although the range names 2.
    EXPECT_EQ(r->at(c.count - 1), c.first + static_cast<A_long>(c.count - 1) * c.step) << c.text;
  }
  // Neither end may carry a sign, a single frame takes no step ("7:2"), and a number too large for
  // a frame is refused, not wrapped.
  for (const char* bad : {"", "5-3", "-1-4", "1--4", "+1-4", "1-4:0", "1-4:-1", "1-4:", "a-b", "1-", "-", "1-2-3",
                          "7:2", "1 - 4", "0-99999999999"}) {
    EXPECT_FALSE(parse_frame_range(bad)) << bad;
  }
}

TEST(FrameRate, IsExactAsScaleOverStep) {
  struct Case {
    const char* text;
    A_u_long scale;
    A_long step;
  };
  // Decimals are turned into a fraction in lowest terms, not matched to a nearby broadcast rate.
  // 23.976 is 23976/1000, and dividing both by 8 gives 2997/125; 29.97 stays 2997/100 and does not
  // become 30000/1001. Written fractions are reduced too: 48/2 gives 24/1.
  const Case cases[] = {
      {"24", 24, 1},   {"25", 25, 1},     {"29.97", 2997, 100},     {"23.976", 2997, 125},
      {"30.0", 30, 1}, {"59.94", 2997, 50}, {"30000/1001", 30000, 1001}, {"48/2", 24, 1},
      {"0.5", 1, 2},
  };
  for (const Case& c : cases) {
    const auto r = parse_frame_rate(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->time_scale, c.scale) << c.text;
    EXPECT_EQ(r->time_step, c.step) << c.text;
  }
  // Several of these, such as "1e2", "+24", "nan" and "inf", would pass a general floating-point
  // parser, so this list holds the stricter grammar in place. Zero is refused on both sides of the
  // slash.
  for (const char* bad : {"", "0", "0.0", "-24", "+24", "24fps", "1e2", ".5", "5.", "29.9700001", "1/0", "0/5",
                          "1000001", "2000000000/1", "nan", "inf"}) {
    EXPECT_FALSE(parse_frame_rate(bad)) << bad;
  }
}

TEST(FrameRate, LastFrameMustEndWithin32BitTimes) {
  EXPECT_TRUE(times_fit({0, 2145337, 1}, {30000, 1001}));  // ends at 2145338 × 1001 = 2147483338
  // One frame more ends at 2145339 × 1001 = 2147484339, past the 32-bit limit of 2147483647.
  EXPECT_FALSE(times_fit({0, 2145338, 1}, {30000, 1001}));
  // With a step of 1 the end is simply last + 1, here 2147483647 exactly, which still fits. It is
  // the end of the last frame that counts, not its start, so the next line fails although its
  // frame number fits.
  EXPECT_TRUE(times_fit({0, 2147483646, 1}, {24, 1}));
  EXPECT_FALSE(times_fit({0, 2147483647, 1}, {24, 1}));
}

TEST(KeyList, NumbersAndPoints) {
  EXPECT_TRUE(is_key_list("0:1"));
  EXPECT_FALSE(is_key_list("-12.5"));
  // Frames in key lists may carry a sign, unlike those of --frames, where "+1-4" is refused. The
  // values compare exactly because 100, 6 and -25 have exact double forms.
  const auto n = parse_number_keys("0:100,48:6,+96:-2.5e1", "--cell-size");
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].frame, 0);
  EXPECT_EQ(n[0].value, 100.0);
  EXPECT_EQ(n[1].frame, 48);
  EXPECT_EQ(n[1].value, 6.0);
  EXPECT_EQ(n[2].frame, 96);
  EXPECT_EQ(n[2].value, -25.0);
  EXPECT_EQ(parse_number_keys("-10:5", "--gap")[0].frame, -10);

  // Points are separated by semicolons because the comma already divides x from y. The x
  // coordinate is kept in `value`, the field that number keys use, and only y has its own.
  const auto p = parse_point_keys("0:100,80;48:960.5,-540", "--center");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].frame, 0);
  EXPECT_EQ(p[0].value, 100.0);
  EXPECT_EQ(p[0].y, 80.0);
  EXPECT_EQ(p[1].frame, 48);
  EXPECT_EQ(p[1].value, 960.5);
  EXPECT_EQ(p[1].y, -540.0);
}

TEST(KeyList, MalformedOrDisorderedListsAreNamed) {
  // A stray comma makes an empty item, reported as ''. Frames must rise strictly: an equal one is
  // reported as two keys at a frame, a lower one by naming both frames.
  const std::pair<const char*, const char*> numbers[] = {
      {"0:100,48", "'48' in '0:100,48' is not a key; keys are FRAME:VALUE"},
      {"0:100,", "'' in"},
      {"0:100,,4:5", "'' in"},
      {":5", "':5'"},
      {"1.5:5", "'1.5:5'"},
      {"0:1x", "'0:1x'"},
      {"0:nan", "'0:nan'"},
      {"0:1:2", "'0:1:2'"},
      {"0:1;4:2", "'0:1;4:2'"},
      {"0:100,0:6", "two keys at frame 0"},
      {"0:1,96:2,48:3", "the key at frame 48 comes after frame 96"},
  };
  for (const auto& [text, expected] : numbers) {
    const std::string message = usage_message([&] { parse_number_keys(text, "--cell-size"); });
    // rfind from position 0 can match only at the start, so the message must begin with the
    // option's name.
    EXPECT_EQ(message.rfind("--cell-size: ", 0), 0u) << text << ": " << message;
    EXPECT_NE(message.find(expected), std::string::npos) << text << ": " << message;
  }
  // A comma where a semicolon belongs joins two keys into one item, so '0:1,2,4:2,3' is quoted
  // whole.
  const std::pair<const char*, const char*> points[] = {
      {"0:1;4:2,3", "'0:1'"},
      {"0:1,2,4:2,3", "'0:1,2,4:2,3'"},
      {"0:1,2;", "'' in"},
      {"4:1,2;4:2,3", "two keys at frame 4"},
  };
  for (const auto& [text, expected] : points) {
    const std::string message = usage_message([&] { parse_point_keys(text, "--center"); });
    EXPECT_NE(message.find(expected), std::string::npos) << text << ": " << message;
  }
}

CommandLine parse(std::vector<const char*> args) {
  // The program's name takes the place of argv[0]. The array has no closing null pointer as main's
  // would, so the count is its only bound.
  args.insert(args.begin(), "ostrel-render");
  return parse_command_line(static_cast<int>(args.size()), args.data(), 2);
}

TEST(AnimationCommandLine, SequenceOptionsAndKeys) {
  const CommandLine cl = parse({"--frames", "1-9:2", "--fps=29.97", "--jobs", "3", "--cell-size", "0:100,48:6",
                                "--center=0:1,2;8:3,4", "--rotation", "5", "in.%03d.png", "out.####.exr"});
  ASSERT_TRUE(cl.frames);
  EXPECT_EQ(cl.frames->count(), 5u);
  ASSERT_TRUE(cl.fps);
  EXPECT_EQ(cl.fps->time_scale, 2997u);
  EXPECT_EQ(cl.fps->time_step, 100);
  EXPECT_EQ(cl.jobs, 3);
  EXPECT_EQ(cl.input_pattern.path(7), "in.007.png");
  EXPECT_EQ(cl.output_pattern.path(7), "out.0007.exr");
  // The settings stand in the order of kParamOptions. The ASSERT on the name ties index 4 to
  // --cell-size; reordering the options means changing the indices 1, 3 and 4 here.
  const ParamSetting& cell = cl.effect[4];
  ASSERT_EQ(kParamOptions[4].name, "--cell-size");
  EXPECT_TRUE(cell.given);
  ASSERT_EQ(cell.keys.size(), 2u);
  EXPECT_EQ(cell.keys[1].value, 6.0);
  EXPECT_EQ(cl.effect[1].keys.size(), 2u);  // --center
  EXPECT_TRUE(cl.effect[3].keys.empty());   // --rotation, one value
  EXPECT_EQ(cl.effect[3].number, 5.0);

  const CommandLine still = parse({"in.png", "out.png"});
  EXPECT_FALSE(still.frames);
  EXPECT_FALSE(still.fps);
  EXPECT_EQ(still.jobs, 1);
  // A still image may feed every frame of a sequence.
  EXPECT_NO_THROW(parse({"--frames", "0-3", "in.png", "out.#.png"}));
}

TEST(AnimationCommandLine, MisuseIsAUsageErrorOnOneLine) {
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--frames", "0-3", "in.png", "out.png"}, "OUTPUT 'out.png' has no frame number"},
      {{"in.####.png", "out.png"}, "'in.####.png' names a frame sequence; --frames"},
      {{"in.png", "out.%02d.png"}, "'out.%02d.png' names a frame sequence"},
      {{"--frames", "0-3", "in.%s.png", "out.#.png"}, "INPUT 'in.%s.png'"},
      {{"--frames", "0-3", "in.png", "out.%i.png"}, "OUTPUT 'out.%i.png'"},
      {{"--frames", "3-0", "a", "b.#"}, "--frames: '3-0' is not"},
      {{"--frames", "0-3000000", "--fps", "30000/1001", "a", "b.#"}, "beyond the host's 32-bit time"},
      {{"--fps", "0", "a", "b"}, "--fps: '0' is not a frame rate"},
      {{"--jobs", "0", "a", "b"}, "--jobs: '0' is not a whole number from 1 to 64"},
      {{"--jobs", "65", "a", "b"}, "--jobs"},
      {{"--geometry", "0:hex", "a", "b"}, "--geometry: '0:hex' looks like keys, but a choice holds for every frame"},
      {{"--cell-size", "0:4,0:5", "a", "b"}, "--cell-size: two keys at frame 0"},
      {{"--rotation", "9:1,3:2", "a", "b"}, "--rotation: the key at frame 3 comes after frame 9"},
      {{"--center", "0:1,2,3", "a", "b"}, "--center: '0:1,2,3'"},
  };
  for (const auto& [args, expected] : cases) {
    const std::string message = usage_message([&] { parse(args); });
    EXPECT_NE(message.find(expected), std::string::npos) << expected << " / " << message;
  }
}

TEST(AnimationCommandLine, KeysAreCheckedAgainstTheDeclarationsOneByOne) {
  const auto decls = testing::example_declarations();
  // Halving only the width gives the two centre coordinates different limits: a 16.16 number stays
  // below 32768, so x may come close to 65536 and y only to 32768.
  const LayerContext layer{81, 40, {{1, 2}, {1, 1}}};
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--cell-size", "0:100,48:1"}, "--cell-size 1 at frame 48 is outside the range 2 to 8000"},
      {{"--gap", "-4:-1,48:1"}, "--gap -1 at frame -4 is outside the range 0 to 8000"},
      {{"--rotation", "0:0,5:40000"}, "--rotation 40000 at frame 5 does not fit"},
      // 60000 / 2 fits the horizontal 16.16 range, 40000 / 1 the vertical does not.
      {{"--center", "0:60000,1;2:1,40000"}, "--center 1,40000 at frame 2 does not fit"},
  };
  for (const auto& [args, expected] : cases) {
    std::vector<const char*> argv = args;
    argv.insert(argv.end(), {"a", "b"});
    // Parsed outside usage_message on purpose: these lists are well formed, and the ranges come in
    // only when param_values sees the declarations.
    const CommandLine cl = parse(argv);
    const std::string message = usage_message([&] { param_values(decls, cl.effect, layer); });
    EXPECT_NE(message.find(expected), std::string::npos) << expected << " / " << message;
  }
  // Keys in range hold their first key's value for the array.
  const CommandLine cl = parse({"--cell-size", "3:50,9:2", "--center", "0:60000,1", "a", "b"});
  // The values are indexed two places after the options: effect[4] is values[6], and effect[1] is
  // values[3]. The first key counts, whatever its frame, so 50 from frame 3 is held and x is 60000
  // / 2 = 30000 in 16.16 form.
  const auto values = param_values(decls, cl.effect, layer);
  EXPECT_EQ(values[6].u.fs_d.value, 50.0);
  EXPECT_EQ(values[3].u.td.x_value, 30000 * 65536);
}

}  // namespace
}  // namespace ostrel::tool
