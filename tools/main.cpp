// ostrel-render: image files through the Ostrel Mosaic module, driven by the
// reference host.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "refhost/effect.h"
#include "refhost/host.h"
#include "refhost/module.h"
#include "refhost/world.h"
#include "tools/benchmark.h"
#include "tools/command_line.h"
#include "tools/frame_runner.h"
#include "tools/image_files.h"
#include "tools/param_options.h"
#include "tools/progress.h"
#include "tools/tool_error.h"
#include "tools/verbose.h"

namespace ostrel::tool {
namespace {

using refhost::World;

// Set by Ctrl-C (SIGINT) or SIGTERM: start no further frame. The one piece of
// state a signal handler can reach.
std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void request_stop(int) { g_stop_requested.store(true); }

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // file reads and writes go on undisturbed
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

A_long default_threads() {
  const auto cores = static_cast<A_long>(std::min<unsigned>(std::thread::hardware_concurrency(), kMaxThreads));
  return std::max<A_long>(1, cores);
}

// The module built beside the program: its path relative to the program's
// folder is fixed when the two are configured together.
std::string default_module_path(const char* argv0) {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) program = std::filesystem::absolute(argv0, ec);
  return (program.parent_path() / OSTREL_MODULE_RELATIVE_PATH).lexically_normal().string();
}

std::string failed(const std::string& what, PF_Err err) {
  return "the module's " + what + " failed with error " + std::to_string(err);
}

// One effect instance of the module, set up as a host does before rendering:
// loaded, registered, global set-up and parameter set-up done, and its
// parameter declarations checked against the options.
class LoadedEffect {
 public:
  LoadedEffect(const std::string& path, A_long threads)
      : host_(threads), module_(open(path)), effect_(module_, host_), path_(path) {
    host_.log().set_enabled(false);  // a long sequence would pile up records nobody reads
    registration_ = refhost::register_module(module_, host_);
    const refhost::Registration& reg = registration_;
    if (reg.result != PF_Err_NONE) throw run_error(failed("registration", reg.result));
    if (reg.calls == 0) throw run_error("'" + path + "' did not register an effect");
    const auto setup = effect_.global_setup();
    if (setup.result != PF_Err_NONE) throw run_error(failed("global set-up", setup.result));
    version_ = setup.my_version;
    threaded_ = (setup.out_flags2 & PF_OutFlag2_SUPPORTS_THREADED_RENDERING) != 0;
    if (const PF_Err err = effect_.params_setup(); err != PF_Err_NONE) {
      throw run_error(failed("parameter set-up", err));
    }
    decls_ = effect_.params().snapshot();
    if (effect_.num_params() != static_cast<A_long>(decls_.size())) {
      throw run_error("the module declared " + std::to_string(decls_.size() - 1) + " parameters but announced " +
                      std::to_string(effect_.num_params()) + " in all");
    }
    check_declarations(decls_);
  }

  refhost::Effect& effect() { return effect_; }
  const std::vector<PF_ParamDef>& declarations() const { return decls_; }
  // The module announced that it renders several frames at once.
  bool threaded() const { return threaded_; }
  // The --verbose line of what the module registered and its version.
  std::string identity() const { return identity_line(registration_, version_, path_); }

 private:
  static refhost::Module open(const std::string& path) {
    try {
      return refhost::Module(path);
    } catch (const refhost::ModuleError& e) {
      throw run_error(e.what());
    }
  }

  refhost::Host host_;
  refhost::Module module_;
  refhost::Effect effect_;
  std::vector<PF_ParamDef> decls_;  // strings point into the effect's store
  bool threaded_ = false;
  std::string path_;
  refhost::Registration registration_;
  A_u_long version_ = 0;
};

std::string module_path(const CommandLine& cl, const std::string& default_module) {
  return cl.module.value_or(default_module);
}

void print_help(const CommandLine& cl, const HelpContext& context) {
  try {
    const LoadedEffect loaded(module_path(cl, context.default_module), 1);
    std::cout << help_text(loaded.declarations(), context, "");
  } catch (const ToolError& e) {
    std::cout << help_text({}, context, std::string("The module could not be loaded: ") + e.what());
  }
}

void print_about(const CommandLine& cl, const HelpContext& context) {
  LoadedEffect loaded(module_path(cl, context.default_module), 1);
  const refhost::AboutResult about = loaded.effect().about();
  if (about.result != PF_Err_NONE) throw run_error(failed("About command", about.result));
  std::string text = about.text;
  std::replace(text.begin(), text.end(), '\r', '\n');  // the platform's line break
  std::cout << text << "\n";
}

PF_RationalScale scale_of(Ratio r) { return {r.num, static_cast<A_u_long>(r.den)}; }

// Largest --frames count: the paths of every frame are checked before the first render.
constexpr std::size_t kMaxFrames = 1000000;

// Which frames to render, from which files to which, at which times.
struct FramePlan {
  FrameRange range;
  FrameRate rate;
  bool sequence = false;  // --frames given
  std::size_t count() const { return range.count(); }
};

FramePlan plan_frames(const CommandLine& cl) {
  FramePlan plan;
  plan.sequence = cl.frames.has_value();
  plan.range = cl.frames.value_or(FrameRange{});
  // One file keeps the plain host's time: 0, in steps of 1 at scale 1.
  plan.rate = cl.fps.value_or(plan.sequence ? kDefaultFrameRate : FrameRate{1, 1});
  if (plan.count() > kMaxFrames) {
    throw usage_error("--frames: " + std::to_string(plan.count()) + " frames; at most " + std::to_string(kMaxFrames) +
                      " in one run");
  }
  return plan;
}

std::string canonical_text(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::filesystem::absolute(path).lexically_normal().string() : p.string();
}

// Everything about the files that can be known before rendering: every output
// can be written and none is an input frame, and every input frame is there.
void check_sequence_files(const CommandLine& cl, const FramePlan& plan) {
  if (!plan.sequence) {
    check_output_path(cl.output_pattern.path(0));
    return;
  }
  std::set<std::string> inputs;
  for (std::size_t i = 0; i < plan.count(); ++i) inputs.insert(canonical_text(cl.input_pattern.path(plan.range.at(i))));
  for (std::size_t i = 0; i < plan.count(); ++i) {
    const std::string out = cl.output_pattern.path(plan.range.at(i));
    if (inputs.count(canonical_text(out)) != 0) {
      throw usage_error("OUTPUT '" + cl.output_pattern.text() + "' would overwrite the input file '" + out + "'");
    }
  }
  for (std::size_t i = 0; i < plan.count(); ++i) check_output_path(cl.output_pattern.path(plan.range.at(i)));
  if (!cl.input_pattern.has_field()) return;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < plan.count(); ++i) {
    const std::string in = cl.input_pattern.path(plan.range.at(i));
    std::error_code ec;
    if (!std::filesystem::exists(in, ec)) missing.push_back(in);
  }
  if (!missing.empty()) {
    throw run_error("missing input frames (" + std::to_string(missing.size()) + " of " +
                    std::to_string(plan.count()) + "): " + name_list(missing, 5));
  }
}

// The host's frame for frame number k of a w x h layer.
refhost::Frame frame_at(const CommandLine& cl, const FramePlan& plan, A_long k, const World& full) {
  refhost::Frame frame;
  frame.width = full.width();
  frame.height = full.height();
  frame.downsample_x = scale_of(cl.downsample.x);
  frame.downsample_y = scale_of(cl.downsample.y);
  frame.time_scale = plan.rate.time_scale;
  frame.time_step = plan.rate.time_step;
  frame.current_time = k * plan.rate.time_step;
  frame.total_time = (plan.sequence ? plan.range.last + 1 : 1) * plan.rate.time_step;
  return frame;
}

// One frame as the module gets it: the host's frame, the layer at the frame's
// downsampling and the output region in its pixels.
struct FrameInput {
  refhost::Frame frame;
  const World* full = nullptr;  // the layer at full resolution
  World scaled;                 // the downsampled layer; none when it is the full one
  PF_LRect region{};
  const World& layer() const { return scaled.valid() ? scaled : *full; }
};

// Checks frame number k of `full` against the size limit and the default
// centre, and downsamples it.
FrameInput prepare_frame(const CommandLine& cl, const FramePlan& plan, const LoadedEffect& loaded, A_long k,
                         const World& full) {
  FrameInput in;
  in.frame = frame_at(cl, plan, k, full);
  in.full = &full;
  const refhost::Frame& frame = in.frame;
  refhost::Size size{};
  try {
    size = refhost::downsampled_size(frame.width, frame.height, frame.downsample_x, frame.downsample_y);
  } catch (const std::invalid_argument&) {
    size = {0x7FFFFFFF, 0x7FFFFFFF};  // beyond any limit below
  }
  if (static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) > cl.max_pixels) {
    throw run_error("the layer at this downsampling would exceed the limit of " + std::to_string(cl.max_pixels) +
                    " pixels; --max-pixels raises it");
  }
  // The values were set in the store once for all frames; this only checks
  // what depends on the frame's size, the default centre.
  param_values(loaded.declarations(), cl.effect, LayerContext{frame.width, frame.height, cl.downsample});

  if (size.width != full.width() || size.height != full.height()) {
    in.scaled = refhost::downsample(full, frame.downsample_x, frame.downsample_y);
  }
  in.region = cl.region.value_or(PF_LRect{0, 0, size.width, size.height});
  return in;
}

refhost::RenderResult render_input(const CommandLine& cl, LoadedEffect& loaded, const FrameInput& in) {
  refhost::RenderResult result = cl.legacy ? loaded.effect().legacy_render(in.layer(), in.frame, in.region)
                                           : loaded.effect().smart_render(in.layer(), in.frame, in.region);
  if (!result.ok()) throw run_error(result.failure);
  return result;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// An input file, and how long reading it took.
World read_input(const CommandLine& cl, const std::string& path, double& milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  World image = read_image_file(path, cl.depth, cl.max_pixels);
  milliseconds = milliseconds_since(start);
  return image;
}

// Writes `output`; returns how long it took.
double write_output(const CommandLine& cl, const std::string& path, const World& output) {
  const auto start = std::chrono::steady_clock::now();
  write_image_file(path, output, WriteOptions{cl.exr_half});
  return milliseconds_since(start);
}

// Renders one frame of `full` (the layer at full resolution) and writes it.
// With --verbose, returns the frame's lines; `read_ms` is the time its own
// file took to read, none when it shares a still image.
std::string render_frame(const CommandLine& cl, const FramePlan& plan, LoadedEffect& loaded, A_long k,
                         const World& full, std::optional<double> read_ms) {
  const FrameInput in = prepare_frame(cl, plan, loaded, k, full);
  std::optional<refhost::CallCapture> capture;  // this thread's records: frames may render side by side
  if (cl.verbose) capture.emplace();
  const refhost::RenderResult result = render_input(cl, loaded, in);
  const double write_ms = write_output(cl, cl.output_pattern.path(k), result.output);
  if (!capture) return {};
  return frame_lines("frame " + std::to_string(k), capture->records(), result.params, loaded.declarations(), read_ms,
                     write_ms);
}

// --benchmark: the one frame rendered cl.benchmark_runs times from the one
// reading of INPUT, the last output written once the timings are done.
int benchmark(const CommandLine& cl, const HelpContext& context) {
  refhost::reuse_frame_memory();  // runs after the first time the render, not fresh pages from the kernel
  const FramePlan plan = plan_frames(cl);
  check_sequence_files(cl, plan);
  LoadedEffect loaded(module_path(cl, context.default_module), cl.threads);
  const auto values = param_values(loaded.declarations(), cl.effect, LayerContext{0, 0, cl.downsample});
  set_param_values(loaded.effect().params(), values, cl.effect);
  VerboseOutput verbose(cl.verbose);
  verbose.print(loaded.identity());
  double read_ms = 0;
  const World full = read_input(cl, cl.input_pattern.path(0), read_ms);
  verbose.print(read_line(cl.input_pattern.path(0), full, read_ms));
  const FrameInput in = prepare_frame(cl, plan, loaded, plan.range.at(0), full);

  refhost::Host& host = loaded.effect().host();
  host.log().set_enabled(true);  // the stage times are in the log
  const auto runs = static_cast<std::size_t>(cl.benchmark_runs);
  std::vector<double> pre_render, cell_colours, shading, total, copy;
  for (auto* v : {&pre_render, &cell_colours, &shading, &total, &copy}) v->reserve(runs);
  std::optional<FrameCopy> frame_copy;
  refhost::RenderResult last;
  for (std::size_t i = 0; i < runs; ++i) {
    host.log().clear();
    refhost::RenderResult result = render_input(cl, loaded, in);
    const StageTimes t = stage_times(host.log().records());
    if (t.pre_render) pre_render.push_back(*t.pre_render);
    cell_colours.push_back(t.cell_colours);
    shading.push_back(t.shading);
    total.push_back(t.total);
    if (!frame_copy) {
      const World& out = result.output;
      frame_copy.emplace(out.depth(), out.width(), out.height(), host.threads());
      frame_copy->run();  // the first touch of the copy's pages is not a copy's cost
    }
    copy.push_back(frame_copy->run());
    last = std::move(result);
  }
  const double write_ms = write_output(cl, cl.output_pattern.path(plan.range.at(0)), last.output);
  if (verbose.enabled()) {
    // The log holds the last run's records.
    verbose.print(frame_lines("run " + std::to_string(runs), host.log().records(), last.params,
                              loaded.declarations(), std::nullopt, write_ms));
  }

  BenchmarkSummary summary;
  summary.width = last.output.width();
  summary.height = last.output.height();
  summary.depth = last.output.depth();
  summary.legacy = cl.legacy;
  summary.threads = host.threads();
  summary.runs = cl.benchmark_runs;
  if (!pre_render.empty()) summary.median.pre_render = median(pre_render);
  summary.median.cell_colours = median(cell_colours);
  summary.median.shading = median(shading);
  summary.median.total = median(total);
  summary.copy = median(copy);
  std::cout << benchmark_table(summary);
  return 0;
}

int render(const CommandLine& cl, const HelpContext& context) {
  const FramePlan plan = plan_frames(cl);
  check_sequence_files(cl, plan);
  LoadedEffect loaded(module_path(cl, context.default_module), cl.threads);

  // Every value and key is checked before anything is read or written. The
  // layer's size matters only to the default centre, which each frame checks
  // after its size limit: here a layer of no size puts the middle at 0.
  const auto values = param_values(loaded.declarations(), cl.effect, LayerContext{0, 0, cl.downsample});
  set_param_values(loaded.effect().params(), values, cl.effect);

  VerboseOutput verbose(cl.verbose);
  verbose.print(loaded.identity());

  // One still image for every frame is read once and shared, read-only.
  const bool still = !cl.input_pattern.has_field();
  double still_ms = 0;
  const World still_image = still ? read_input(cl, cl.input_pattern.path(0), still_ms) : World();
  if (still) verbose.print(read_line(cl.input_pattern.path(0), still_image, still_ms));

  const auto work = [&](std::size_t i) {
    const A_long k = plan.range.at(i);
    try {
      std::string lines;
      if (still) {
        lines = render_frame(cl, plan, loaded, k, still_image, std::nullopt);
      } else {
        double read_ms = 0;
        const World full = read_input(cl, cl.input_pattern.path(k), read_ms);
        lines = render_frame(cl, plan, loaded, k, full, read_ms);
      }
      verbose.print(lines);
    } catch (const ToolError& e) {
      if (!plan.sequence) throw;
      throw ToolError(e.exit_status(), "frame " + std::to_string(k) + ": " + e.what());
    }
  };

  catch_stop_signals();
  const int jobs = loaded.threaded() ? static_cast<int>(cl.jobs) : 1;
  RunReport report;
  {
    // --verbose has a line for each frame instead.
    ProgressLine progress(STDERR_FILENO, plan.sequence && !cl.verbose && ::isatty(STDERR_FILENO) != 0, plan.count());
    report = run_frames(plan.count(), jobs, work, g_stop_requested, [&](std::size_t done) { progress.update(done); });
  }
  if (report.failure) std::rethrow_exception(report.failure);
  if (report.stopped) {
    std::cerr << "ostrel-render: interrupted: " << report.finished << " of " << plan.count()
              << " frames written, the rest not started\n";
    return kExitInterrupted;
  }
  return 0;
}

int run(int argc, char** argv) {
  const HelpContext context{default_threads(), default_module_path(argv[0])};
  const CommandLine cl = parse_command_line(argc, argv, context.default_threads);
  switch (cl.action) {
    case Action::kHelp:
      print_help(cl, context);
      break;
    case Action::kVersion:
      std::cout << "ostrel-render " << OSTREL_VERSION << "\n";
      break;
    case Action::kAbout:
      print_about(cl, context);
      break;
    case Action::kRender:
      return cl.benchmark_runs > 0 ? benchmark(cl, context) : render(cl, context);
  }
  return 0;
}

}  // namespace
}  // namespace ostrel::tool

int main(int argc, char** argv) {
  using namespace ostrel::tool;
  try {
    return run(argc, argv);
  } catch (const ToolError& e) {
    std::cerr << "ostrel-render: " << e.what() << "\n";
    return e.exit_status();
  } catch (const std::bad_alloc&) {
    std::cerr << "ostrel-render: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "ostrel-render: " << e.what() << "\n";
  }
  return kExitRunError;
}
