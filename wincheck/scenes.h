// A fixed set of renders, each reduced to one digest of its output pixels, so
// that the module built for Linux and the module built for Windows can be
// compared scene by scene: the same scene gives the same digest on both.
//
// Every scene renders a layer made here from integers alone (no image files),
// through the reference host, at one depth, in the SmartFX or the legacy flow.
// Together they cover the four geometries, both sample modes, the three
// depths, both flows, gaps and antialiasing, rotation, stretch and
// downsampling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/ae_effect_api.h"
#include "refhost/world.h"

namespace ostrel::wincheck {

struct Scene {
  const char* name;
  A_long width;  // full-resolution layer
  A_long height;
  refhost::Depth depth;
  A_long geometry;  // popup values, 1-based
  A_long anchor;
  double center_x;  // full-resolution layer pixels
  double center_y;
  double rotation;  // degrees
  double cell_size;
  double scale_u;  // percent
  double scale_v;
  A_long sample;
  double gap;
  bool antialias;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_LRect region;  // output area at the downsampling; all zero for the whole layer
  bool legacy;      // the legacy render command instead of SmartFX
};

std::span<const Scene> scenes();

// Rotations people type (degrees), for the plan lines.
std::span<const double> typed_angles();

// FNV-1a, 64 bits, continuing from `hash`.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
std::uint64_t fnv1a64(const void* data, std::size_t size, std::uint64_t hash = kFnvOffset) noexcept;

// The digest of a world's pixels: FNV-1a 64 over each row's pixel bytes, top
// to bottom, without the padding between rows.
std::uint64_t world_digest(const PF_EffectWorld& world, refhost::Depth depth) noexcept;

// The scene's full-resolution layer: a pattern of colours and alphas (alpha 0
// included; float colours beyond 0..1 included) that depends only on the
// pixel's position and the depth.
refhost::World make_layer(const Scene& scene);

// One output line: the scene's name and its digest as 16 lower-case hex digits.
std::string digest_line(const Scene& scene, std::uint64_t digest);

// The rotation's cosine and sine in the render plan that this build of the
// module's code makes for `degrees`, as the bits of the two doubles in hex.
std::string plan_rotation_line(double degrees);

// Loads the module file, registers it, and renders every scene through a host
// with `threads` workers, each with a fresh effect instance. Returns one line
// for the registration ("registration" and what the module registered,
// separated by '|'), then one digest line per scene in list order, then one
// plan_rotation_line per angle of a fixed list of typed angles. Throws
// std::runtime_error naming the scene when a render fails or leaves a
// checkout open, and refhost::ModuleError when the module cannot be loaded.
std::vector<std::string> run_scenes(const std::filesystem::path& module_file, int threads);

// Full-HD scenes for timing a module build against another: the same renders
// on Linux and under wine, so their times compare.
std::span<const Scene> timing_scenes();

struct SceneTime {
  const Scene* scene;
  double median_ms;  // of the host's render call (pre-render and smart render, or the legacy render)
  std::uint64_t digest;
};

// Loads and registers the module file like run_scenes, then renders every
// timing scene `runs` times through one effect instance (each run must give
// the same pixels) on a host with `threads` workers.
std::vector<SceneTime> time_scenes(const std::filesystem::path& module_file, int threads, int runs);

// "time NAME DIGEST MS": the scene's digest line and its median milliseconds.
std::string time_line(const SceneTime& t);

}  // namespace ostrel::wincheck
