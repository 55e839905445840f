// The program as scripts see it: exit status, one-line messages, no output
// file on failure.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "tests/support/program_folder.h"

namespace {

namespace fs = std::filesystem;

class Program : public ostrel::test::ProgramFolder {
 protected:
  Program() : ProgramFolder("ostrel_program_") {}

  bool one_line(const std::string& text) const {
    return !text.empty() && text.find('\n') == text.size() - 1;
  }

  // A w × h opaque 8-bit RGBA PNG of one colour.
  void write_uniform_png(const char* name, int w, int h) {
    std::vector<unsigned char> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), kColour, kColour + 4);
    write_png(name, w, h, px);
  }
  // Width, height and the RGBA bytes of an image file.
  struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
  };
  Pixels read_png(const char* name) {
    Pixels p;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto file = OIIO::ImageInput::open(path(name), &config);
    if (!file) {
      ADD_FAILURE() << OIIO::geterror();
      return p;
    }
    p.width = file->spec().width;
    p.height = file->spec().height;
    p.rgba.resize(static_cast<std::size_t>(p.width * p.height * 4));
    EXPECT_EQ(file->spec().nchannels, 4);
    EXPECT_TRUE(file->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, p.rgba.data()));
    return p;
  }
  std::string files(const char* input, const char* output) { return "'" + path(input) + "' '" + path(output) + "'"; }

  static constexpr unsigned char kColour[4] = {200, 120, 40, 255};
};

TEST_F(Program, HelpAndVersionSucceed) {
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(out.find("--cell-size"), std::string::npos);
  EXPECT_NE(out.find("--no-antialias"), std::string::npos);
  EXPECT_EQ(run("--version"), 0);
  EXPECT_EQ(out.rfind("ostrel-render ", 0), 0u) << out;
}

TEST_F(Program, UsageErrorsExitWithTwo) {
  for (const char* args : {"--bogus a.png b.png", "--rotation -9x a.png b.png", "--downsample 1/0 a.png b.png",
                           "a.png", "--benchmark 0 a.png b.png", "--benchmark x a.png b.png"}) {
    EXPECT_EQ(run(args), 2) << args;
    EXPECT_TRUE(one_line(err)) << args << ": " << err;
    EXPECT_TRUE(out.empty()) << args;
  }
}

// Damaged and missing files, unusable output paths and module files: the
// table in broken_inputs_test.cpp.

// The rest drive the module built beside the program (its default path).

TEST_F(Program, HelpAndAboutComeFromTheModule) {
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(out.find("default 100, range 2 to 8000"), std::string::npos) << out;
  EXPECT_NE(out.find("one of square, diamond, triangle, hex; default square"), std::string::npos) << out;
  EXPECT_EQ(run("--about"), 0);
  EXPECT_EQ(out.rfind("Ostrel Mosaic v1.0.0 - ", 0), 0u) << out;
}

TEST_F(Program, UniformLayerStaysUniformInEveryFlow) {
  // Every pixel shows a tile that holds the pixel's own centre, so each tile
  // has the layer's colour and, without antialiasing, the output is the input
  // again, at the downsampled size. With antialiasing that holds as long as
  // every neighbour tile met also holds a pixel centre: the default tiles, as
  // large as the layer, do.
  write_uniform_png("in.png", 9, 7);
  struct Case {
    const char* options;
    int width;
    int height;
  };
  const Case cases[] = {
      {"", 9, 7},
      {"--legacy --threads 1", 9, 7},
      {"--depth 16 --region -5,-5,3,2", 3, 2},  // the request is cut to the layer
      {"--no-antialias --geometry hex --rotation -30 --cell-size 3 --anchor face --threads 2", 9, 7},
      {"--no-antialias --downsample 1/2 --geometry triangle --cell-size 4", 5, 4},  // trunc(4.5 + 0.5), trunc(3.5 + 0.5)
      {"--no-antialias --legacy --downsample 1/2,1/1 --region 1,2,4,7 --geometry diamond --sample center", 3, 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(std::string(c.options) + " " + files("in.png", "out.png")), 0) << c.options << ": " << err;
    const Pixels p = read_png("out.png");
    EXPECT_EQ(p.width, c.width) << c.options;
    EXPECT_EQ(p.height, c.height) << c.options;
    for (std::size_t i = 0; i < p.rgba.size(); ++i) {
      ASSERT_EQ(p.rgba[i], kColour[i % 4]) << c.options << ", byte " << i;
    }
  }
}

TEST_F(Program, SameInputGivesSameBytesWhateverTheThreads) {
  write_varied_png("in.png", 40, 30);
  run("--rotation 17 --cell-size 7 --gap 1 --threads 1 " + files("in.png", "one.png"));
  run("--rotation 17 --cell-size 7 --gap 1 --threads 2 " + files("in.png", "two.png"));
  EXPECT_EQ(slurp(dir / "one.png"), slurp(dir / "two.png"));
  EXPECT_FALSE(slurp(dir / "one.png").empty());
}

TEST_F(Program, RefusalsLeaveNoOutput) {
  write_uniform_png("in.png", 9, 7);
  struct Case {
    const char* options;
    int status;
  };
  const Case cases[] = {
      {"--cell-size 1", 2},
      {"--geometry circle", 2},
      {"--region 20,20,30,30", 1},  // outside the layer: nothing to render
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string(c.options) + " " + files("in.png", "out.png")), c.status) << c.options;
    EXPECT_TRUE(one_line(err)) << c.options << ": " << err;
    EXPECT_FALSE(fs::exists(path("out.png"))) << c.options;
  }
}

// The benchmark table: every stage a number of milliseconds with three
// decimals (pre-render none in the legacy flow), and the output file written
// once, the same as a plain render's.
TEST_F(Program, BenchmarkPrintsMedianStagesAndWritesTheOutputOnce) {
  write_varied_png("in.png", 40, 30);
  const std::string options = "--rotation 17 --cell-size 7 --gap 1 ";
  for (const bool legacy : {false, true}) {
    const std::string flow = legacy ? "--legacy " : "";
    ASSERT_EQ(run(flow + options + files("in.png", "plain.png")), 0) << err;
    ASSERT_EQ(run("--benchmark 3 " + flow + options + files("in.png", "out.png")), 0) << err;
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(out.rfind("ostrel-render benchmark: 40 x 30 8-bit frame, ", 0), 0u) << out;
    EXPECT_NE(out.find(", median of 3 runs\n"), std::string::npos) << out;
    // label -> value, from lines "  LABEL   VALUE".
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const auto end = line.find_last_of(' ');
      const auto gap = line.find("  ", 2);
      if (line.rfind("  ", 0) == 0 && gap != std::string::npos) values[line.substr(2, gap - 2)] = line.substr(end + 1);
    }
    const auto number = [&](const std::string& label, int decimals) {
      const std::string& text = values[label];
      const auto point = text.find('.');
      EXPECT_TRUE(point != std::string::npos && text.size() - point - 1 == static_cast<std::size_t>(decimals))
          << label << ": '" << text << "'";
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      EXPECT_TRUE(!text.empty() && *end == '\0') << label << ": '" << text << "'";
      return value;
    };
    if (legacy) {
      EXPECT_EQ(values["pre-render"], "n/a");
    } else {
      EXPECT_GT(number("pre-render", 3), 0.0);
    }
    const double total = number("total", 3);
    for (const char* stage : {"cell colours", "shading"}) {
      const double ms = number(stage, 3);
      EXPECT_GT(ms, 0.0) << stage;  // the module's iterations were found inside its render
      EXPECT_LE(ms, total) << stage;
    }
    EXPECT_GE(number("frame copy", 3), 0.0);
    EXPECT_GT(number("ratio total/copy", 2), 0.0);
    EXPECT_EQ(slurp(dir / "out.png"), slurp(dir / "plain.png")) << flow;
    fs::remove(path("out.png"));
  }
}

}  // namespace

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `line` with each time in milliseconds (digits, a point, three digits) as T.
std::string times_masked(const std::string& line) {
  std::string masked;
  std::size_t i = 0;
  const auto digit = [&](std::size_t j) { return j < line.size() && line[j] >= '0' && line[j] <= '9'; };
  while (i < line.size()) {
    std::size_t j = i;
    while (digit(j)) ++j;
    if (j > i && j < line.size() && line[j] == '.' && digit(j + 1) && digit(j + 2) && digit(j + 3) && !digit(j + 4)) {
      masked += 'T';
      i = j + 4;
    } else {
      masked.append(line, i, std::max(j, i + 1) - i);
      i = std::max(j, i + 1);
    }
  }
  return masked;
}

TEST_F(Program, VerboseShowsTheModuleTheValuesItGotAndTheStageTimes) {
  write_varied_png("in.png", 20, 10);
  struct Case {
    const char* options;
    std::vector<std::string> values;  // the lines between the read line and the times
    const char* times;                // the times line, each time as T
  };
  const Case cases[] = {
      {"--geometry diamond --rotation 45 --cell-size 12 --scale-v 150 --center 10.5,7 --downsample 1/2 --no-antialias",
       {"frame 0: pre-render checked out at time 0/1: Cell Size 12, Cell Scale U 100%, Cell Scale V 150%",
        "frame 0: smart render checked out at time 0/1: Grid Geometry 2 (diamond), Grid Center (5.25, 3.5), "
        "Grid Anchor 1 (vertex), Grid Rotation 45 degrees, Cell Size 12, Cell Scale U 100%, Cell Scale V 150%, "
        "Sample 1 (average), Gap Width 0, Antialiasing off"},
       "frame 0: ms: pre-render T, cell colours T, shading T, write T"},
      {"--legacy --sample center --gap 1.5 --anchor face --fps 25",
       {"frame 0: render given Grid Geometry 1 (square), Grid Center (10, 5), Grid Anchor 2 (face), "
        "Grid Rotation 0 degrees, Cell Size 100, Cell Scale U 100%, Cell Scale V 100%, Sample 2 (center), "
        "Gap Width 1.5, Antialiasing on"},
       "frame 0: ms: cell colours T, shading T, write T"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(std::string(c.options) + " in.png plain.png"), 0) << err;
    ASSERT_EQ(run(std::string(c.options) + " --verbose in.png out.png"), 0) << err;
    EXPECT_EQ(out, "") << c.options;
    EXPECT_EQ(slurp(path("out.png")), slurp(path("plain.png"))) << c.options;
    const auto lines = lines_of(err);
    ASSERT_EQ(lines.size(), c.values.size() + 3) << err;
    EXPECT_EQ(lines[0].rfind("module: Ostrel Mosaic, match name Ostrel_Mosaic, category Stylize, "
                             "version 1.0.0 release build 1 (0x00080601), from /", 0), 0u) << lines[0];
    EXPECT_EQ(times_masked(lines[1]), "read in.png: 20 x 10 8-bit in T ms");
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(lines[2 + i], c.values[i]) << c.options;
    EXPECT_EQ(times_masked(lines.back()), c.times);
  }
}

}  // namespace
