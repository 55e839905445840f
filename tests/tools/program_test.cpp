// The program as scripts see it: exit status, one-line messages, no output
// file on failure.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ostrel_program_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs the program with `args` (shell words), keeping stdout and stderr.
  int run(const std::string& args) {
    const std::string command = std::string("'") + OSTREL_RENDER_PROGRAM + "' " + args + " >'" +
                                (dir / "stdout").string() + "' 2>'" + (dir / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    out = slurp(dir / "stdout");
    err = slurp(dir / "stderr");
    fs::remove(dir / "stdout");
    fs::remove(dir / "stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  bool one_line(const std::string& text) const {
    return !text.empty() && text.find('\n') == text.size() - 1;
  }

  fs::path dir;
  std::string out;
  std::string err;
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
                           "a.png"}) {
    EXPECT_EQ(run(args), 2) << args;
    EXPECT_TRUE(one_line(err)) << args << ": " << err;
    EXPECT_TRUE(out.empty()) << args;
  }
}

TEST_F(Program, FileErrorsExitWithOneAndWriteNothing) {
  std::ofstream(path("bad.png")) << "not an image";
  for (const std::string& input : {path("missing.png"), path("bad.png"), dir.string()}) {
    EXPECT_EQ(run("'" + input + "' '" + path("out.png") + "'"), 1) << input;
    EXPECT_TRUE(one_line(err)) << input << ": " << err;
    EXPECT_FALSE(fs::exists(path("out.png"))) << input;
  }
}

}  // namespace
