// ostrel-render: image files through the Ostrel Mosaic module, driven by the
// reference host.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <thread>

#include "refhost/effect.h"
#include "refhost/host.h"
#include "refhost/module.h"
#include "refhost/world.h"
#include "tools/command_line.h"
#include "tools/image_files.h"
#include "tools/param_options.h"
#include "tools/tool_error.h"

namespace ostrel::tool {
namespace {

using refhost::World;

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
  LoadedEffect(const std::string& path, A_long threads) : host_(threads), module_(open(path)), effect_(module_, host_) {
    const refhost::Registration reg = refhost::register_module(module_, host_);
    if (reg.result != PF_Err_NONE) throw run_error(failed("registration", reg.result));
    if (reg.calls == 0) throw run_error("'" + path + "' did not register an effect");
    if (const auto setup = effect_.global_setup(); setup.result != PF_Err_NONE) {
      throw run_error(failed("global set-up", setup.result));
    }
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

void render(const CommandLine& cl, const HelpContext& context) {
  check_output_path(cl.output);
  LoadedEffect loaded(module_path(cl, context.default_module), cl.threads);

  const World full = read_image_file(cl.input, cl.depth, cl.max_pixels);
  refhost::Frame frame;
  frame.width = full.width();
  frame.height = full.height();
  frame.downsample_x = scale_of(cl.downsample.x);
  frame.downsample_y = scale_of(cl.downsample.y);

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
  const bool full_size = size.width == full.width() && size.height == full.height();
  const World scaled = full_size ? World() : refhost::downsample(full, frame.downsample_x, frame.downsample_y);
  const World& layer = full_size ? full : scaled;

  const LayerContext layer_context{frame.width, frame.height, cl.downsample};
  set_param_values(loaded.effect().params(), param_values(loaded.declarations(), cl.effect, layer_context));

  const PF_LRect region = cl.region.value_or(PF_LRect{0, 0, size.width, size.height});
  const refhost::RenderResult result = cl.legacy ? loaded.effect().legacy_render(layer, frame, region)
                                                 : loaded.effect().smart_render(layer, frame, region);
  if (!result.ok()) throw run_error(result.failure);
  write_image_file(cl.output, result.output);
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
      render(cl, context);
      break;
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
