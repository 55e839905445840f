// ostrel-render: image files through the Ostrel Mosaic module.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <new>
#include <thread>

#include "tools/command_line.h"
#include "tools/image_files.h"
#include "tools/layer_image.h"
#include "tools/tool_error.h"

namespace ostrel::tool {
namespace {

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

// The input at the requested downsampling, in the world depth asked for.
LayerImage downsampled_input(const CommandLine& cl) {
  LayerImage full = read_image_file(cl.input, cl.depth, cl.max_pixels);
  if (cl.downsample.x.num == cl.downsample.x.den && cl.downsample.y.num == cl.downsample.y.den) return full;
  const auto w = downsampled_extent(full.width, cl.downsample.x);
  const auto h = downsampled_extent(full.height, cl.downsample.y);
  if (!w || !h || static_cast<std::uint64_t>(*w) * static_cast<std::uint64_t>(*h) > cl.max_pixels) {
    throw run_error("the downsampled layer would exceed the limit of " + std::to_string(cl.max_pixels) +
                    " pixels; --max-pixels raises it");
  }
  return downsample_layer(full, cl.downsample, *w, *h);
}

int run(int argc, char** argv) {
  const HelpContext context{default_threads(), default_module_path(argv[0])};
  const CommandLine cl = parse_command_line(argc, argv, context.default_threads);
  switch (cl.action) {
    case Action::kHelp:
      std::cout << help_text({}, context,
                             "Choices, defaults and ranges of the effect options come from the module's "
                             "parameter declarations; this build does not load the module yet.");
      return 0;
    case Action::kVersion:
      std::cout << "ostrel-render " << OSTREL_VERSION << "\n";
      return 0;
    case Action::kAbout:
      throw run_error("--about needs the module host, which this build does not have yet");
    case Action::kRender:
      break;
  }
  check_output_path(cl.output);
  const LayerImage layer = downsampled_input(cl);
  (void)layer;
  throw run_error("rendering through the module is not available in this build yet");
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
