// The command line of ostrel-render: what to do, with which files and values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ae_effect_api.h"
#include "tools/param_options.h"
#include "tools/sequence.h"
#include "tools/value_parsers.h"

namespace ostrel::tool {

inline constexpr A_long kMaxThreads = 1024;
inline constexpr A_long kMaxJobs = 64;
inline constexpr A_long kMaxBenchmarkRuns = 100000;

enum class Action { kRender, kHelp, kVersion, kAbout };

struct CommandLine {
  Action action = Action::kRender;
  std::string input;
  std::string output;
  FramePattern input_pattern;   // input and output as frame-number patterns
  FramePattern output_pattern;
  std::optional<FrameRange> frames;  // none: one file in, one file out
  std::optional<FrameRate> fps;      // none: 24 for a sequence, time scale 1 for one file
  A_long jobs = 1;
  EffectSettings effect{};
  std::optional<Depth> depth;  // none: the input file's own
  Downsample downsample{{1, 1}, {1, 1}};
  std::optional<PF_LRect> region;  // none: the whole downsampled layer
  bool legacy = false;
  bool exr_half = false;  // --exr-half: OpenEXR outputs in half float
  A_long threads = 1;
  std::optional<std::string> module;  // none: the module built beside the program
  std::uint64_t max_pixels = 0;
  A_long benchmark_runs = 0;  // --benchmark N; 0: an ordinary render
  bool verbose = false;       // the module, the values it got and the stage times on stderr
};

// Parses argv (argv[0] is the program). `default_threads` is what --threads
// defaults to. A misused command line ends the program (exit status 2): also
// a malformed key list or file pattern, OUTPUT without a frame number when
// --frames is given, or a pattern with one when it is not, and --benchmark
// with --frames.
CommandLine parse_command_line(int argc, const char* const* argv, A_long default_threads);

// What the host needs besides the module: default thread count and module path.
struct HelpContext {
  A_long default_threads;
  std::string default_module;
};

// The --help text. `decls` are the module's parameter declarations, by
// position, or empty when the module could not be loaded; `note` then says why.
std::string help_text(std::span<const PF_ParamDef> decls, const HelpContext& context, std::string_view note);

}  // namespace ostrel::tool
