/*
 * Turns the argument vector into a checked CommandLine and builds the text for --help. CLI11 only
 * splits the arguments: values arrive as plain strings, which the tool's own parsers then convert,
 * so a bad value is reported with the option's name and the expected form. Effect options come
 * from the kParamOptions table, and the arrays for texts, flags and option handles, like the
 * resulting effect settings, are indexed by its rows. Checks that join several options run after
 * the single values they depend on.
 */
#include "tools/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

#include "tools/image_files.h"
#include "tools/keys.h"
#include "tools/tool_error.h"

namespace ostrel::tool {

namespace {

// "--antialias" → "--no-antialias".
std::string negated(std::string_view name) { return "--no-" + std::string(name.substr(2)); }

// Unwraps a parser's result or throws a usage error that quotes the text: a --depth of 12 gives
// "--depth: '12' is not 8, 16 or 32". T is deduced from the optional, so one helper serves every
// value type.
template <typename T>
T parsed(const std::optional<T>& value, std::string_view option, const std::string& text,
         std::string_view expected) {
  if (!value) throw usage_error(std::string(option) + ": '" + text + "' is not " + std::string(expected));
  return *value;
}

// Reads a positive decimal count. from_chars takes no leading blank or plus sign, stops at the
// first non-digit (12k leaves ptr short of the end) and reports values above 64 bits through ec;
// each of these gives nullopt, as does 0.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || ec != std::errc() || ptr != end || value == 0) return std::nullopt;
  return value;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, A_long default_threads) {
  CLI::App app{"ostrel-render"};
  app.set_help_flag();  // our own --help, filled from the module
  bool help = false, version = false, about = false;
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  app.add_flag("--about", about);

  // CLI11 keeps references to these elements and writes through them during parse, so they must
  // stay in place until then; a fixed-size array never moves its elements.
  std::array<std::string, kParamOptions.size()> texts;
  std::array<CLI::Option*, kParamOptions.size()> given{};
  std::array<bool, kParamOptions.size()> flags{};
  for (std::size_t row = 0; row < kParamOptions.size(); ++row) {
    const ParamOption& option = kParamOptions[row];
    const std::string name(option.name);
    if (option.type == PF_Param_CHECKBOX) {
      // The "!" makes the negated name store false in the same flag. With TakeLast the later
      // spelling wins: --antialias --no-antialias ends as off.
      given[row] = app.add_flag(name + ",!" + negated(option.name), flags[row])
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      given[row] = app.add_option(name, texts[row]);
    }
  }

  std::string depth, downsample, region, threads, module, max_pixels, input, output, frames, fps, jobs, benchmark;
  CLI::Option* depth_opt = app.add_option("--depth", depth);
  CLI::Option* downsample_opt = app.add_option("--downsample", downsample);
  CLI::Option* region_opt = app.add_option("--region", region);
  bool legacy = false;
  app.add_flag("--legacy", legacy);
  bool verbose = false;
  app.add_flag("--verbose", verbose);
  bool exr_half = false;
  app.add_flag("--exr-half", exr_half);
  CLI::Option* threads_opt = app.add_option("--threads", threads);
  CLI::Option* module_opt = app.add_option("--module", module);
  CLI::Option* max_pixels_opt = app.add_option("--max-pixels", max_pixels);
  CLI::Option* frames_opt = app.add_option("--frames", frames);
  CLI::Option* fps_opt = app.add_option("--fps", fps);
  CLI::Option* jobs_opt = app.add_option("--jobs", jobs);
  CLI::Option* benchmark_opt = app.add_option("--benchmark", benchmark);
  CLI::Option* input_opt = app.add_option("INPUT", input);
  CLI::Option* output_opt = app.add_option("OUTPUT", output);

  // The variables bound above hold the user's values only once this call has returned. Its parse
  // errors are rethrown as usage errors, so callers meet the same kind of error here as from the
  // value checks below.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    throw usage_error(e.what());
  }

  CommandLine cl;
  // When several of these flags are given, help wins over version and version over about. The
  // values below are checked whatever the action, so --help with a bad --depth still throws.
  cl.action = help ? Action::kHelp : version ? Action::kVersion : about ? Action::kAbout : Action::kRender;
  cl.legacy = legacy;
  cl.verbose = verbose;
  cl.exr_half = exr_half;
  cl.threads = default_threads;
  cl.max_pixels = kDefaultMaxPixels;

  for (std::size_t row = 0; row < kParamOptions.size(); ++row) {
    const ParamOption& option = kParamOptions[row];
    ParamSetting& setting = cl.effect[row];
    // Being given is recorded apart from the value: --no-antialias counts as given with the value
    // off, which differs from leaving the option out.
    setting.given = given[row]->count() > 0;
    if (!setting.given) continue;
    const std::string& text = texts[row];
    // A checkbox never fills its text, as its value lies in flags, so it is kept out of the key
    // test. For the other types this test must come before the switch, whose parsers expect a
    // single value.
    if (option.type != PF_Param_CHECKBOX && is_key_list(text)) {
      if (option.type == PF_Param_POPUP) {
        throw usage_error(std::string(option.name) + ": '" + text +
                          "' looks like keys, but a choice holds for every frame");
      }
      setting.keys = option.type == PF_Param_POINT ? parse_point_keys(text, option.name)
                                                   : parse_number_keys(text, option.name);
      // A keyed setting is complete here; going on would try to read the key list as one point or
      // number.
      continue;
    }
    switch (option.type) {
      case PF_Param_POPUP:
        setting.choice = text;  // checked against the module's choices later
        break;
      case PF_Param_POINT:
        setting.point = parsed(parse_point(text), option.name, text, "X,Y (two numbers)");
        break;
      case PF_Param_CHECKBOX:
        setting.on = flags[row];
        break;
      // Every type not named above is read as a single number, so a table row of a new kind of
      // parameter needs its own case unless a number suits it.
      default:
        setting.number = parsed(parse_number(text), option.name, text, "a number");
        break;
    }
  }

  // The star matters here and below: it asks the option whether it was given, while the pointer
  // itself is never null. Options left out keep the value the CommandLine already has.
  if (*depth_opt) cl.depth = parsed(parse_depth(depth), "--depth", depth, "8, 16 or 32");
  if (*downsample_opt) {
    cl.downsample = parsed(parse_downsample(downsample), "--downsample", downsample,
                           "N/D or NX/DX,NY/DY (positive integers)");
  }
  if (*region_opt) {
    cl.region = parsed(parse_rect(region), "--region", region, "L,T,R,B (integers, L < R, T < B)");
  }
  if (*threads_opt) {
    const auto n = parse_int32(threads);
    // An out-of-range number is turned into nullopt, so 0 and abc get the same message with the
    // allowed range. The test of n comes first because an empty result must not be dereferenced.
    // --jobs and --benchmark work the same way.
    cl.threads = parsed(n && *n >= 1 && *n <= kMaxThreads ? n : std::nullopt, "--threads", threads,
                        "a whole number from 1 to " + std::to_string(kMaxThreads));
  }
  if (*module_opt) cl.module = module;
  if (*max_pixels_opt) {
    cl.max_pixels = parsed(parse_count(max_pixels), "--max-pixels", max_pixels, "a positive whole number");
  }

  if (*frames_opt) {
    cl.frames = parsed(parse_frame_range(frames), "--frames", frames,
                       "FIRST-LAST or FIRST-LAST:STEP (whole numbers, FIRST <= LAST, STEP >= 1)");
  }
  if (*fps_opt) {
    cl.fps = parsed(parse_frame_rate(fps), "--fps", fps, "a frame rate such as 24, 29.97 or 30000/1001");
  }
  // Whether the frames fit depends on the rate too, so this waits until both options are read.
  // Without --fps the default rate is used for the check.
  if (cl.frames && !times_fit(*cl.frames, cl.fps.value_or(kDefaultFrameRate))) {
    throw usage_error("--frames: frame " + std::to_string(cl.frames->last) +
                      " lies beyond the host's 32-bit time values at this frame rate");
  }
  if (*jobs_opt) {
    const auto n = parse_int32(jobs);
    cl.jobs = parsed(n && *n >= 1 && *n <= kMaxJobs ? n : std::nullopt, "--jobs", jobs,
                     "a whole number from 1 to " + std::to_string(kMaxJobs));
  }
  if (*benchmark_opt) {
    const auto n = parse_int32(benchmark);
    cl.benchmark_runs = parsed(n && *n >= 1 && *n <= kMaxBenchmarkRuns ? n : std::nullopt, "--benchmark", benchmark,
                               "a whole number from 1 to " + std::to_string(kMaxBenchmarkRuns));
    // This looks at cl.frames rather than at the argument order, so the pair is refused whichever
    // option the user typed first.
    if (cl.frames) throw usage_error("--benchmark times one frame; it takes no --frames");
  }

  // Only a render needs files; help, version and about return with the paths and patterns
  // untouched.
  if (cl.action == Action::kRender) {
    if (!*input_opt || !*output_opt) throw usage_error("expected INPUT and OUTPUT files; --help lists the options");
    cl.input = input;
    cl.output = output;
    cl.input_pattern = FramePattern(input, "INPUT");
    cl.output_pattern = FramePattern(output, "OUTPUT");
    // Without a number field every frame would be written to the same file. INPUT is not held to
    // this, since one still image may serve all frames.
    if (cl.frames && !cl.output_pattern.has_field()) {
      throw usage_error("OUTPUT '" + output +
                        "' has no frame number (#### or %04d); with --frames each frame needs a file of its own");
    }
    // The reverse case: a pattern such as shot.####.png without --frames leaves open which frame
    // is meant, so it is refused for INPUT and OUTPUT alike.
    if (!cl.frames) {
      for (const FramePattern* p : {&cl.input_pattern, &cl.output_pattern}) {
        if (p->has_field()) {
          throw usage_error("'" + p->text() + "' names a frame sequence; --frames FIRST-LAST chooses its frames");
        }
      }
    }
  }
  return cl;
}

// Builds the whole help text in memory and returns it; printing is left to the caller. The effect
// lines combine the option table with the module's parameter declarations, while the host lines
// are written out here and must be kept in step with parse_command_line by hand.
std::string help_text(std::span<const PF_ParamDef> decls, const HelpContext& context, std::string_view note) {
  struct Line {
    std::string left;
    std::string right;
  };
  std::vector<Line> effect;
  for (const ParamOption& option : kParamOptions) {
    // An option whose index lies outside decls gets a null declaration instead of an out-of-range
    // read. With an empty span that holds for every option, so param_option_details must cope with
    // null.
    const PF_ParamDef* decl =
        static_cast<std::size_t>(option.index) < decls.size() ? &decls[static_cast<std::size_t>(option.index)]
                                                               : nullptr;
    std::string left(option.name);
    if (option.type == PF_Param_CHECKBOX) left += ", " + negated(option.name);
    if (!option.value_name.empty()) left += " " + std::string(option.value_name);
    effect.push_back({left, std::string(option.description) + "; " + param_option_details(option, decl)});
  }
  // The limits and several defaults are taken from the constants and the context, so they follow
  // the checks in the parser. The defaults spelled out in words, such as 24 for --fps, do not.
  const std::vector<Line> host = {
      {"--depth 8|16|32", "depth of the worlds the module is given (32: float); default: the input file's own"},
      {"--downsample N/D[,N/D]",
       "downsampling, both directions or horizontal,vertical (positive integers); default 1/1"},
      {"--region L,T,R,B", "output area in layer pixels at the current downsampling; default: the whole layer"},
      {"--legacy", "render through the legacy render command instead of SmartFX"},
      {"--exr-half", "write OpenEXR outputs in half float (16 bits) instead of float"},
      {"--threads N", "worker threads of the host's iteration services, 1 to " + std::to_string(kMaxThreads) +
                          "; default " + std::to_string(context.default_threads) + " (the number of cores)"},
      {"--module PATH", "the module file; default " + context.default_module},
      {"--max-pixels N", "largest input image accepted, in pixels; default " + std::to_string(kDefaultMaxPixels)},
      {"--frames FIRST-LAST[:STEP]",
       "render these frames: INPUT and OUTPUT name frame sequences (shot.####.png, shot.%04d.exr); an INPUT "
       "without a frame number is one still image for every frame"},
      {"--fps RATE", "frame rate of the sequence: 24, 29.97, 30000/1001 and the like; default 24"},
      {"--jobs N", "frames rendered at once through the one loaded module, 1 to " + std::to_string(kMaxJobs) +
                       "; default 1 (one at a time when the module does not announce threaded rendering)"},
      {"--benchmark N",
       "render the one frame N times, 1 to " + std::to_string(kMaxBenchmarkRuns) +
           ", and print the median ms of each stage and the total's ratio to a plain copy of the frame; INPUT "
           "is read once, OUTPUT written once after the runs; not with --frames"},
      {"--verbose",
       "print on stderr the module's name, match name and version, then for each frame the parameter values "
       "the module checked out and the ms of reading, pre-render, cell colours, shading and writing; no "
       "progress line"},
      {"--help", "this text"},
      {"--version", "the program's version"},
      {"--about", "the module's About text"},
  };

  // The width is the longest left part of both tables, so the two sections share one column. It
  // must be final before section runs: the padding is an unsigned subtraction, which would wrap
  // round for any longer entry.
  std::size_t width = 0;
  for (const Line& line : effect) width = std::max(width, line.left.size());
  for (const Line& line : host) width = std::max(width, line.left.size());
  std::string text =
      "Usage: ostrel-render [OPTIONS] INPUT OUTPUT\n"
      "Renders INPUT through the Ostrel Mosaic module into OUTPUT, whose file type follows its extension.\n"
      "Files: PNG (.png, 8 or 16-bit), OpenEXR (.exr, written as float), TIFF (.tif, .tiff) and JPEG (.jpg,\n"
      ".jpeg). JPEG has no alpha: it is written as the image over black (colour multiplied by alpha).\n";
  const auto section = [&](const char* title, const std::vector<Line>& lines) {
    text += "\n";
    text += title;
    text += ":\n";
    for (const Line& line : lines) {
      // With a width of 20, a left part of 8 characters gets 14 spaces, and the longest one still
      // gets 2.
      text += "  " + line.left + std::string(width - line.left.size() + 2, ' ') + line.right + "\n";
    }
  };
  section("Effect options", effect);
  section("Host options", host);
  text +=
      "\nAnimation:\n"
      "  --center, --rotation, --cell-size, --scale-u, --scale-v and --gap also take keys instead of one value:\n"
      "  FRAME:VALUE,FRAME:VALUE,... (--center: \"FRAME:X,Y;FRAME:X,Y;...\"), frames in increasing order.\n"
      "  Between two keys the value is linear in the frame number, v0 + (v1 - v0) * ((k - f0) / (f1 - f0)), a\n"
      "  point's per coordinate in layer pixels; before the first key it is the first key's, after the last the\n"
      "  last's. --geometry, --anchor, --sample and --antialias take no keys: they hold for every frame. One\n"
      "  file without --frames is frame 0.\n"
      "  On a terminal, a sequence shows its progress on stderr. Ctrl-C starts no further frame, finishes the\n"
      "  frames in flight, keeps every finished file, leaves no partial one and exits with status 130.\n";
  // The note goes last, after a blank line; an empty one adds nothing, not even that line.
  if (!note.empty()) text += "\n" + std::string(note) + "\n";
  return text;
}

}  // namespace ostrel::tool
