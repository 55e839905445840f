// The Windows module under wine renders every scene of the scene checker to
// the same bytes as the Linux module: the cross-built ostrel_scenes.exe runs
// the list against the cross-built .aex in a private wine prefix, and its
// lines must equal those of the same list rendered here, in this process,
// through the native module. The Windows program also checks the module's
// "PIPL" resource byte for byte and says so on its first line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/pipl.h"
#include "wincheck/scenes.h"

namespace {

constexpr int kThreads = 3;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct WineRun {
  int status = -1;
  std::vector<std::string> lines;  // standard output, without carriage returns
  std::string log;                 // standard error (wine's own messages included)
};

// Runs the Windows scene program in the prefix under the build directory; the
// first run creates the prefix. No display, and no offer to install wine's
// .NET and browser components, so creating it stays quick and quiet.
WineRun run_under_wine() {
  const std::string log_file = std::string(OSTREL_WINE_PREFIX) + ".log";
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=" + quoted(OSTREL_WINE_PREFIX) +
                          " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='";
  const std::string command = env + " " + quoted(OSTREL_WINE) + " " + quoted(OSTREL_WINDOWS_SCENES) + " " +
                              quoted(std::string("Z:") + OSTREL_WINDOWS_MODULE) + " --threads " +
                              std::to_string(kThreads) + " 2>" + quoted(log_file);
  WineRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  run.status = pclose(pipe);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.lines.push_back(line);
  }
  run.log = read_file(log_file);
  // Wait for the prefix's server to leave, so nothing of the run outlives the test.
  const std::string wait = env + " " + quoted(OSTREL_WINESERVER) + " -w";
  EXPECT_EQ(std::system(wait.c_str()), 0) << wait;
  return run;
}

TEST(WindowsModuleUnderWine, EverySceneMatchesTheNativeModule) {
  const std::vector<std::string> native = ostrel::wincheck::run_scenes(OSTREL_NATIVE_MODULE, kThreads);
  // The registration, the scenes, then the plan's rotation for each typed angle.
  ASSERT_EQ(native.size(), ostrel::wincheck::scenes().size() + 1 + ostrel::wincheck::typed_angles().size());

  const WineRun wine = run_under_wine();
  ASSERT_EQ(wine.status, 0) << wine.log;
  ASSERT_FALSE(wine.lines.empty()) << wine.log;
  EXPECT_EQ(wine.lines[0],
            "pipl " + std::to_string(ostrel::pipl_bytes().size()) + " bytes as the registration record");
  const std::vector<std::string> rendered(wine.lines.begin() + 1, wine.lines.end());
  ASSERT_EQ(rendered.size(), native.size()) << wine.log;
  for (std::size_t k = 0; k < native.size(); ++k) EXPECT_EQ(rendered[k], native[k]);
}

}  // namespace
