/*
 * Runs parse_command_line and help_text on hand-made input and checks what they return or throw.
 * The parse helper puts a program name in front of the arguments, and setting finds an effect
 * option's row by name, so the tests don't depend on the order of the option table. Misuse is
 * driven from a table of argument lists with a piece of the message each must produce. The help
 * tests run once with hand-written declarations and once with none, so no module is loaded here.
 */
#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "tests/tools/example_declarations.h"
#include "tools/image_files.h"
#include "tools/tool_error.h"

namespace ostrel::tool {
namespace {

// Stands in for the machine's core count and differs from the 3 that the tests pass to --threads,
// so a default can't be mistaken for a given value.
constexpr A_long kCores = 6;

CommandLine parse(std::initializer_list<const char*> args) {
  std::vector<const char*> argv = {"ostrel-render"};
  argv.insert(argv.end(), args.begin(), args.end());
  return parse_command_line(static_cast<int>(argv.size()), argv.data(), kCores);
}

// Relies on cl.effect having its rows in the same order as kParamOptions: the index found in one
// is used in the other. The result refers into cl, so it must not outlive it. An unknown name
// throws, so a misspelt option in a test fails instead of reading some other row.
const ParamSetting& setting(const CommandLine& cl, std::string_view option) {
  for (std::size_t row = 0; row < kParamOptions.size(); ++row) {
    if (kParamOptions[row].name == option) return cl.effect[row];
  }
  throw std::logic_error("no such option");
}

TEST(CommandLine, DefaultsWithJustTheFiles) {
  const CommandLine cl = parse({"in.png", "out.exr"});
  EXPECT_EQ(cl.action, Action::kRender);
  EXPECT_EQ(cl.input, "in.png");
  EXPECT_EQ(cl.output, "out.exr");
  for (const ParamSetting& s : cl.effect) EXPECT_FALSE(s.given);
  EXPECT_FALSE(cl.depth);
  EXPECT_EQ(cl.downsample.x.num, 1);
  EXPECT_EQ(cl.downsample.x.den, 1);
  EXPECT_EQ(cl.downsample.y.num, 1);
  EXPECT_EQ(cl.downsample.y.den, 1);
  EXPECT_FALSE(cl.region);
  EXPECT_FALSE(cl.legacy);
  EXPECT_EQ(cl.threads, kCores);
  EXPECT_FALSE(cl.module);
  EXPECT_EQ(cl.max_pixels, kDefaultMaxPixels);
  EXPECT_EQ(cl.benchmark_runs, 0);
}

// Mixes "--name value" with "--name=value". The separate values -90 and -3,-4,5,6 begin with a
// minus sign and still have to be taken as values, not as options.
TEST(CommandLine, EveryOptionInBothForms) {
  const CommandLine cl = parse({"--geometry", "hex",     "--center=-1.5,-2", "--anchor=face", "--rotation", "-90",
                                "--cell-size=2.5",       "--scale-u", "50", "--scale-v=+75", "--sample", "center",
                                "--gap=-1",              "--no-antialias",  "--depth", "16", "--downsample=1/2,3/4",
                                "--region", "-3,-4,5,6", "--legacy",        "--threads=3", "--module", "m.so",
                                "--max-pixels=100",      "--benchmark=5",   "in.png",    "out.png"});
  EXPECT_EQ(setting(cl, "--geometry").choice, "hex");
  EXPECT_EQ(setting(cl, "--center").point.x, -1.5);
  EXPECT_EQ(setting(cl, "--center").point.y, -2.0);
  EXPECT_EQ(setting(cl, "--anchor").choice, "face");
  EXPECT_EQ(setting(cl, "--rotation").number, -90.0);
  EXPECT_EQ(setting(cl, "--cell-size").number, 2.5);
  EXPECT_EQ(setting(cl, "--scale-u").number, 50.0);
  EXPECT_EQ(setting(cl, "--scale-v").number, 75.0);
  EXPECT_EQ(setting(cl, "--sample").choice, "center");
  EXPECT_EQ(setting(cl, "--gap").number, -1.0);  // the range check comes with the module's declarations
  // --no-antialias has no row of its own; it fills the --antialias row with given true and on
  // false.
  EXPECT_TRUE(setting(cl, "--antialias").given);
  EXPECT_FALSE(setting(cl, "--antialias").on);
  // Holds only while the argument list above names every row of kParamOptions, so a new effect
  // option needs an argument there too.
  for (const ParamSetting& s : cl.effect) EXPECT_TRUE(s.given);
  EXPECT_EQ(cl.depth, Depth::k16);
  EXPECT_EQ(cl.downsample.x.num, 1);
  EXPECT_EQ(cl.downsample.x.den, 2);
  EXPECT_EQ(cl.downsample.y.num, 3);
  EXPECT_EQ(cl.downsample.y.den, 4);
  ASSERT_TRUE(cl.region);
  EXPECT_EQ(cl.region->left, -3);
  EXPECT_EQ(cl.region->top, -4);
  EXPECT_EQ(cl.region->right, 5);
  EXPECT_EQ(cl.region->bottom, 6);
  EXPECT_TRUE(cl.legacy);
  EXPECT_EQ(cl.threads, 3);
  EXPECT_EQ(cl.module, "m.so");
  EXPECT_EQ(cl.max_pixels, 100u);
  EXPECT_EQ(cl.benchmark_runs, 5);
}

TEST(CommandLine, LastAntialiasFlagWins) {
  // The parsed temporary lives until the end of the full expression, so the reference that setting
  // returns is still valid when .on is read.
  EXPECT_TRUE(setting(parse({"--no-antialias", "--antialias", "a", "b"}), "--antialias").on);
  EXPECT_FALSE(setting(parse({"--antialias", "--no-antialias", "a", "b"}), "--antialias").on);
}

TEST(CommandLine, InformationActionsNeedNoFiles) {
  EXPECT_EQ(parse({"--help"}).action, Action::kHelp);
  EXPECT_EQ(parse({"--version"}).action, Action::kVersion);
  EXPECT_EQ(parse({"--about"}).action, Action::kAbout);
}

// The second field is a substring of the message, so a case can pin the whole wording or just the
// name of the option at fault.
struct BadCommandLine {
  std::vector<const char*> args;
  const char* expected_in_message;
};

TEST(CommandLine, MisuseIsAUsageErrorOnOneLine) {
  // The limits are tried just outside their range: 0 and 1025 for --threads, 0 and 100001 for
  // --benchmark. 1e999 is too large for a double and counts as no number, as does nan. A repeated
  // --rotation is refused, unlike the antialias flags, where the last one wins. --cell-size at the
  // end has no value to take.
  const BadCommandLine cases[] = {
      {{"--bogus", "a", "b"}, "--bogus"},
      {{"--rotation", "1x", "a", "b"}, "--rotation: '1x' is not a number"},
      {{"--cell-size=nan", "a", "b"}, "--cell-size: 'nan' is not a number"},
      {{"--gap", "1e999", "a", "b"}, "--gap: '1e999' is not a number"},
      {{"--center", "1", "a", "b"}, "--center: '1' is not X,Y"},
      {{"--downsample", "0/1", "a", "b"}, "--downsample: '0/1' is not"},
      {{"--region", "0,0,0,0", "a", "b"}, "--region: '0,0,0,0' is not"},
      {{"--depth", "24", "a", "b"}, "--depth: '24' is not 8, 16 or 32"},
      {{"--threads", "0", "a", "b"}, "--threads: '0' is not a whole number from 1 to 1024"},
      {{"--threads", "1025", "a", "b"}, "--threads"},
      {{"--max-pixels", "0", "a", "b"}, "--max-pixels: '0' is not a positive whole number"},
      {{"--benchmark", "0", "a", "b"}, "--benchmark: '0' is not a whole number from 1 to 100000"},
      {{"--benchmark", "100001", "a", "b"}, "--benchmark: '100001' is not"},
      {{"--benchmark", "2", "--frames", "1-2", "a", "b.####"}, "--benchmark times one frame; it takes no --frames"},
      {{"--cell-size"}, "--cell-size"},
      {{"--rotation", "1", "--rotation", "2", "a", "b"}, "--rotation"},
      {{"a"}, "expected INPUT and OUTPUT"},
      {{}, "expected INPUT and OUTPUT"},
      {{"a", "b", "c"}, "c"},
  };
  for (const BadCommandLine& c : cases) {
    std::vector<const char*> argv = {"ostrel-render"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    try {
      parse_command_line(static_cast<int>(argv.size()), argv.data(), kCores);
      // Reached only when the parser returned normally; without it, a misuse that is accepted
      // would pass unnoticed.
      ADD_FAILURE() << "accepted: " << c.expected_in_message;
    } catch (const ToolError& e) {
      const std::string message = e.what();
      EXPECT_EQ(e.exit_status(), kExitUsageError) << message;
      EXPECT_NE(message.find(c.expected_in_message), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

TEST(HelpText, ListsEveryOptionWithTheModulesDefaultsAndRanges) {
  const auto decls = testing::example_declarations();
  const std::string text = help_text(decls, {4, "/opt/m.so"}, "");
  for (const ParamOption& option : kParamOptions) {
    // The newline and two spaces tie the match to the start of an option's own line, so a mention
    // inside another option's description doesn't count.
    EXPECT_NE(text.find("\n  " + std::string(option.name)), std::string::npos) << option.name;
  }
  // The ranges and defaults come from example_declarations: slider_decl(2, 8000, 100) has to
  // appear as "default 100, range 2 to 8000", and the popup's "Square|Diamond|Triangle|Hex" as a
  // lower-case list. The 4 cores and the module path come from the second argument.
  for (const char* expected :
       {"--no-antialias", "--depth", "--downsample", "--region", "--legacy", "--threads", "--module", "--max-pixels",
        "--benchmark N", "--help", "--version", "--about", "one of square, diamond, triangle, hex; default square",
        "one of vertex, face; default vertex", "one of average, center; default average",
        "default 100, range 2 to 8000", "default 0, range 0 to 8000", "default on", "default 4 (the number of cores)",
        "default /opt/m.so", "default 67108864"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // Both scale options carry the percentage range.
  const auto first = text.find("default 100, range 10 to 1000");
  // Has to stop the test here: npos + 1 wraps to 0, and the next search would start over from the
  // beginning.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("default 100, range 10 to 1000", first + 1), std::string::npos);
}

TEST(HelpText, WithoutTheModuleSaysWhereValuesComeFrom) {
  // With no declarations the options must still be listed, but without a range, and the reason
  // passed as the third argument must appear in the text.
  const std::string text = help_text({}, {1, "m.so"}, "module not loaded: reason");
  EXPECT_NE(text.find("--cell-size PIXELS"), std::string::npos);
  EXPECT_NE(text.find("from the module"), std::string::npos);
  EXPECT_NE(text.find("module not loaded: reason"), std::string::npos);
  EXPECT_EQ(text.find("range 2 to 8000"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::tool
