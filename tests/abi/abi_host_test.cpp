// The module against a host that knows the effect API only as documented byte
// offsets: ostrel_abi_host (abicheck/) must pass every one of its checks, and
// the outputs it rendered must be, byte for byte, those of the same renders
// through the reference host. The native module is checked in-process here;
// the Windows build, when there is one, runs ostrel_abi_host.exe against the
// .aex under wine in a private prefix, against the same expected bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "abicheck/scenario.h"
#include "refhost/effect.h"

namespace ostrel {
namespace {

namespace abi = abicheck;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- The reference host's renders ----------------------------------------------

refhost::World scenario_layer(abi::Depth depth) {
  refhost::World layer(static_cast<refhost::Depth>(abi::bits(depth)), abi::kLayerWidth, abi::kLayerHeight);
  const std::size_t n = abi::pixel_bytes(depth);
  for (A_long y = 0; y < layer.height(); ++y) {
    for (A_long x = 0; x < layer.width(); ++x) {
      abi::layer_pixel(depth, x, y, layer.row<std::byte>(y) + static_cast<std::size_t>(x) * n);
    }
  }
  return layer;
}

abi::Pixels packed(const refhost::World& w, abi::Depth depth) {
  abi::Pixels p{w.width(), w.height(), depth, {}};
  const std::size_t row = static_cast<std::size_t>(w.width()) * abi::pixel_bytes(depth);
  for (A_long y = 0; y < w.height(); ++y) {
    const std::byte* r = w.row<std::byte>(y);
    p.bytes.insert(p.bytes.end(), r, r + row);
  }
  return p;
}

struct Expected {
  std::map<std::string, abi::Pixels> outputs;  // by scenario name
  std::string failure;
};

// Every scenario through the reference host, with the raw host's frame,
// region and values.
Expected reference_renders() {
  Expected e;
  refhost::Host host(1);
  const refhost::Module module(OSTREL_MODULE_FILE);
  refhost::Effect effect(module, host);
  if (effect.params_setup() != 0) {
    e.failure = "the reference host's parameter set-up failed";
    return e;
  }
  const abi::Values& v = abi::kValues;
  refhost::ParamStore& p = effect.params();
  p.set_popup(abi::kPosGeometry, v.geometry);
  p.set_point(abi::kPosCenter, v.center_x, v.center_y);
  p.set_popup(abi::kPosAnchor, v.anchor);
  p.set_angle(abi::kPosRotation, v.rotation);
  p.set_float(abi::kPosCellSize, v.cell_size);
  p.set_float(abi::kPosScaleU, v.scale_u);
  p.set_float(abi::kPosScaleV, v.scale_v);
  p.set_popup(abi::kPosSample, v.sample);
  p.set_float(abi::kPosGap, v.gap);
  p.set_checkbox(abi::kPosAntialias, v.antialias != 0);

  refhost::Frame frame;
  frame.width = abi::kLayerWidth;
  frame.height = abi::kLayerHeight;
  frame.current_time = abi::kCurrentTime;
  frame.time_step = abi::kTimeStep;
  frame.time_scale = abi::kTimeScale;
  frame.total_time = abi::kTotalTime;
  const PF_LRect region{abi::kRegion.left, abi::kRegion.top, abi::kRegion.right, abi::kRegion.bottom};
  for (const abi::Scenario& s : abi::kScenarios) {
    const refhost::World layer = scenario_layer(s.depth);
    const refhost::RenderResult r =
        s.legacy ? effect.legacy_render(layer, frame, region) : effect.smart_render(layer, frame, region);
    if (!r.ok()) {
      e.failure = abi::scenario_name(s) + " through the reference host: " + r.failure;
      return e;
    }
    e.outputs[abi::scenario_name(s)] = packed(r.output, s.depth);
  }
  return e;
}

// Where two outputs first differ, and how many pixels do; empty when equal.
std::string difference(const abi::Pixels& got, const abi::Pixels& want) {
  if (got.width != want.width || got.height != want.height || got.depth != want.depth) {
    return "the output is " + std::to_string(got.width) + " x " + std::to_string(got.height) + " at " +
           std::to_string(abi::bits(got.depth)) + " bits, the reference's " + std::to_string(want.width) +
           " x " + std::to_string(want.height) + " at " + std::to_string(abi::bits(want.depth)) + " bits";
  }
  const std::size_t n = abi::pixel_bytes(got.depth);
  std::size_t differing = 0, first = 0;
  for (std::size_t i = 0; i < got.bytes.size(); i += n) {
    if (std::memcmp(&got.bytes[i], &want.bytes[i], n) != 0 && differing++ == 0) first = i / n;
  }
  if (differing == 0) return {};
  const auto bytes = [&](const abi::Pixels& p) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k) {
      char b[4];
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(p.bytes[first * n + k]));
      text += b;
    }
    return text;
  };
  const auto w = static_cast<std::size_t>(got.width);
  return std::to_string(differing) + " pixels differ, the first at (" + std::to_string(first % w) + ", " +
         std::to_string(first / w) + "): " + bytes(got) + " instead of " + bytes(want);
}

// --- Runs of the raw host ---------------------------------------------------------

struct RawRun {
  int status = -1;
  std::string output;  // what it printed, one line per check
  std::string log;     // standard error
};

RawRun run(const std::string& command, const std::filesystem::path& log_file) {
  RawRun r;
  FILE* pipe = popen((command + " 2>" + quoted(log_file.string())).c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::erase(r.output, '\r');
  r.log = read_file(log_file);
  return r;
}

// Only the failed checks and the summary: enough to say what is wrong.
std::string failures(const RawRun& r) {
  std::istringstream lines(r.output);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("ok ")) out += line + "\n";
  }
  return out + r.log;
}

struct Build {
  const char* name;
  RawRun (*run)(const std::filesystem::path& folder);
};

RawRun run_native(const std::filesystem::path& folder) {
  return run(quoted(OSTREL_ABI_HOST) + " " + quoted(OSTREL_MODULE_FILE) + " " + quoted(folder.string()),
             folder.string() + ".log");
}

#if defined(OSTREL_WINDOWS_ABI_HOST)
// The Windows program and module under wine, in the prefix under the build
// folder (the first run creates it); no display, and no offer to install
// wine's .NET and browser components.
RawRun run_windows(const std::filesystem::path& folder) {
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=" + quoted(OSTREL_WINE_PREFIX) +
                          " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='";
  RawRun r = run(env + " " + quoted(OSTREL_WINE) + " " + quoted(OSTREL_WINDOWS_ABI_HOST) + " " +
                     quoted(std::string("Z:") + OSTREL_WINDOWS_MODULE) + " " + quoted("Z:" + folder.string()),
                 folder.string() + ".log");
  // Nothing of the run outlives the test.
  const std::string wait = env + " " + quoted(OSTREL_WINESERVER) + " -w";
  EXPECT_EQ(std::system(wait.c_str()), 0) << wait;
  return r;
}
#endif

void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

class RawHost : public testing::TestWithParam<Build> {};

std::string build_name(const testing::TestParamInfo<Build>& build) { return build.param.name; }

TEST_P(RawHost, PassesEveryCheckAndRendersTheReferenceHostsBytes) {
  const Expected expected = reference_renders();
  ASSERT_EQ(expected.failure, "");

  const std::filesystem::path folder = std::filesystem::path(OSTREL_ABI_OUTPUT_DIR) / GetParam().name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const RawRun r = GetParam().run(folder);
  EXPECT_EQ(r.status, 0) << failures(r);
  EXPECT_NE(r.output.find(" checks, 0 failed"), std::string::npos) << "no summary saying every check passed";

  for (const abi::Scenario& s : abi::kScenarios) {
    const std::string name = abi::scenario_name(s);
    const auto got = abi::read_pixels((folder / (name + ".bin")).string());
    ASSERT_TRUE(got.has_value()) << name << ": no readable output";
    EXPECT_EQ(difference(*got, expected.outputs.at(name)), "") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Native, RawHost, testing::Values(Build{"native", &run_native}), build_name);
#if defined(OSTREL_WINDOWS_ABI_HOST)
INSTANTIATE_TEST_SUITE_P(UnderWine, RawHost, testing::Values(Build{"windows", &run_windows}), build_name);
#endif

}  // namespace
}  // namespace ostrel
