/*
 * Renders fixed tables of synthetic scenes through a loaded effect module and reduces each output
 * to a 64-bit hash, so that two builds or platforms can be compared as lines of text. run_scenes
 * and time_scenes load and register the module once and share one host among their scenes, while
 * render_scene gives each scene a fresh effect instance, a generated layer and either the smart or
 * the legacy render. The plan lines take another path: they call build_render_plan in this program
 * directly, without the module. A failure throws, so a caller gets the full list or none. The
 * input pattern, the order of the float arithmetic and the scene values all feed the hashes, and
 * changing one changes the expected output.
 */
#include "wincheck/scenes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "host/params.h"
#include "refhost/effect.h"
#include "refhost/host.h"
#include "refhost/module.h"
#include "render/render_plan.h"

namespace ostrel::wincheck {

namespace {

using refhost::Depth;

// Popup values, 1-based as the host delivers them.
constexpr auto popup = [](auto choice) { return static_cast<A_long>(choice); };
// The enumerators' values are passed on unchanged, so they must themselves be the popup positions.
constexpr A_long kSquare = popup(GridGeometry::Square), kDiamond = popup(GridGeometry::Diamond),
                 kTriangle = popup(GridGeometry::Triangle), kHex = popup(GridGeometry::Hex);
constexpr A_long kVertex = popup(GridAnchor::Vertex), kFace = popup(GridAnchor::Face);
constexpr A_long kAverage = popup(SampleMode::Average), kCentre = popup(SampleMode::Center);

constexpr PF_RationalScale kFull{1, 1};
// All zeros is a mark, not an empty region: render_scene replaces it with the bounds of the
// downsampled layer.
constexpr PF_LRect kWholeLayer{0, 0, 0, 0};

// Small layers keep the Windows run short; odd sizes and off-centre lattice
// centres keep tiles from lining up with the layer's edges.
constexpr std::array<Scene, 21> kScenes{{
    // name, width, height, depth, geometry, anchor, centre x, y, rotation, cell size, scale u, v,
    // sample, gap, antialias, downsample x, y, region, legacy
    {"square-average-8", 97, 61, Depth::k8, kSquare, kVertex, 48.5, 30.5, 0, 12, 100, 100, kAverage, 0, true,
     kFull, kFull, kWholeLayer, false},
    {"square-centre-16-gap", 97, 61, Depth::k16, kSquare, kFace, 40, 25, 0, 14, 100, 100, kCentre, 3, true,
     kFull, kFull, kWholeLayer, false},
    {"square-average-float-legacy", 97, 61, Depth::kFloat, kSquare, kVertex, 10.25, 7.75, 0, 11, 100, 100,
     kAverage, 0, false, kFull, kFull, kWholeLayer, true},
    {"diamond-average-16", 97, 61, Depth::k16, kDiamond, kVertex, 48.5, 30.5, 0, 16, 100, 100, kAverage, 0,
     true, kFull, kFull, kWholeLayer, false},
    {"diamond-centre-8-rotated", 97, 61, Depth::k8, kDiamond, kFace, 50, 33, 30, 15, 100, 100, kCentre, 0, true,
     kFull, kFull, kWholeLayer, false},
    {"diamond-average-float-gap-legacy", 97, 61, Depth::kFloat, kDiamond, kFace, -20, 70, 0, 13, 100, 100,
     kAverage, 2.5, true, kFull, kFull, kWholeLayer, true},
    {"triangle-average-8-gap-noaa", 97, 61, Depth::k8, kTriangle, kVertex, 48.5, 30.5, 0, 14, 100, 100, kAverage,
     2, false, kFull, kFull, kWholeLayer, false},
    {"triangle-centre-float", 97, 61, Depth::kFloat, kTriangle, kFace, 33, 12, 0, 18, 100, 100, kCentre, 0,
     true, kFull, kFull, kWholeLayer, false},
    {"triangle-average-16-stretched", 97, 61, Depth::k16, kTriangle, kVertex, 48.5, 30.5, 0, 12, 160, 70,
     kAverage, 0, true, kFull, kFull, kWholeLayer, false},
    {"hex-average-8", 97, 61, Depth::k8, kHex, kFace, 48.5, 30.5, 0, 13, 100, 100, kAverage, 0, true, kFull,
     kFull, kWholeLayer, false},
    {"hex-centre-16-gap-legacy", 97, 61, Depth::k16, kHex, kVertex, 60, 20, 0, 17, 100, 100, kCentre, 2, true,
     kFull, kFull, kWholeLayer, true},
    {"hex-average-float-rotated-stretched", 97, 61, Depth::kFloat, kHex, kFace, 48.5, 30.5, -40, 15, 80, 130,
     kAverage, 1.5, true, kFull, kFull, kWholeLayer, false},
    {"square-average-8-rotated-stretched", 97, 61, Depth::k8, kSquare, kFace, 45, 28, 17.5, 14, 140, 90,
     kAverage, 1, true, kFull, kFull, kWholeLayer, false},
    // Right angles are where the two C runtimes' sine and cosine differ most
    // (in the last bits of the near-zero value), and where users rotate most.
    {"square-average-float-rotated-90", 97, 61, Depth::kFloat, kSquare, kVertex, 48.5, 30.5, 90, 12, 100, 100,
     kAverage, 1.5, true, kFull, kFull, kWholeLayer, false},
    {"triangle-centre-8-rotated-270-legacy", 97, 61, Depth::k8, kTriangle, kFace, 40, 20, 270, 13, 100, 100,
     kCentre, 0, true, kFull, kFull, kWholeLayer, true},
    {"hex-average-16-rotated-180", 97, 61, Depth::k16, kHex, kVertex, 50, 31, 180, 12, 100, 100, kAverage, 1,
     true, kFull, kFull, kWholeLayer, false},
    {"square-average-16-downsampled", 130, 90, Depth::k16, kSquare, kVertex, 65, 45, 0, 20, 100, 100, kAverage,
     2, true, {1, 2}, {1, 2}, kWholeLayer, false},
    {"hex-centre-8-downsampled-region", 130, 90, Depth::k8, kHex, kFace, 65, 45, 10, 24, 100, 100, kCentre, 0,
     true, {1, 2}, {1, 3}, {7, 4, 55, 27}, false},
    {"triangle-average-float-downsampled-legacy", 130, 90, Depth::kFloat, kTriangle, kFace, 70, 40, 0, 22, 100,
     100, kAverage, 2, true, {1, 2}, {1, 2}, {5, 3, 60, 40}, true},
    // A hexagon lattice is symmetric under 120 and 300 degrees: pixel centres
    // that lie on the edges between tiles at 0 degrees (a node or a corner on
    // a pixel centre, whole-pixel cells) lie on them again there, and the
    // last bit of the rotation's cosine or sine decides their tile.
    {"hex-average-8-rotated-300-ties", 48, 48, Depth::k8, kHex, kFace, 20.5, 20.5, 300, 8, 100, 100, kAverage, 0,
     true, kFull, kFull, kWholeLayer, false},
    {"hex-centre-8-rotated-120-ties-gap", 48, 48, Depth::k8, kHex, kVertex, 20.5, 20.5, 120, 8, 100, 100, kCentre, 1,
     true, kFull, kFull, kWholeLayer, false},
}};

// Angles people type, whose plan cosine and sine the scene list also prints.
constexpr std::array<double, 24> kTypedAngles{0,   45,   -45, 60,  -60, 90,  -90, 120,  -120, 135,    -135,   180,
                                               240, -240, 270, 300, 315, 420, 720, 0.5, 17.5, -33.25, 359.984375, 1234.5625};

// Full-HD frames of the renders people time: the reference render (Square,
// Average, 20-pixel cells, antialiased, no gap), the other geometries, a
// rotation, a gap, small cells and the deeper depths.
constexpr A_long kHdWidth = 1920;
constexpr A_long kHdHeight = 1080;
// The halves are exact, giving a centre of (960.3, 540.7). The added fractions keep the lattice
// centre off both pixel edges and pixel centres.
constexpr double kHdCentreX = kHdWidth / 2 + 0.3;
constexpr double kHdCentreY = kHdHeight / 2 + 0.7;
// Fixes what the timing scenes have in common, including the smart render, so that two of them
// differ only in the arguments given here and their times can be compared.
constexpr Scene hd(const char* name, Depth depth, A_long geometry, double rotation, double cell, double gap) {
  return {name,    kHdWidth, kHdHeight, depth, geometry, kVertex, kHdCentreX, kHdCentreY, rotation, cell, 100, 100,
          kAverage, gap,     true,      kFull, kFull,    kWholeLayer, false};
}
// The array's length has to follow the list: a longer list does not compile, and a shorter one
// would leave default scenes at the end.
constexpr std::array<Scene, 9> kTimingScenes{{
    hd("time-square-8", Depth::k8, kSquare, 0, 20, 0),
    hd("time-square-8-rotated-15", Depth::k8, kSquare, 15, 20, 0),
    hd("time-diamond-8", Depth::k8, kDiamond, 0, 20, 0),
    hd("time-triangle-8", Depth::k8, kTriangle, 0, 20, 0),
    hd("time-hex-8", Depth::k8, kHex, 0, 20, 0),
    hd("time-hex-8-gap-3", Depth::k8, kHex, 0, 20, 3),
    hd("time-square-8-cell-4", Depth::k8, kSquare, 0, 4, 0),
    hd("time-square-16", Depth::k16, kSquare, 0, 20, 0),
    hd("time-square-float", Depth::kFloat, kSquare, 0, 20, 0),
}};

// The pattern's 8-bit channels at (x, y): ramps of different slopes, and an
// alpha that is 0 on every ninth diagonal and half to fully opaque elsewhere.
std::array<unsigned, 4> pattern8(A_long x, A_long y) {
  const auto ux = static_cast<unsigned>(x);
  const auto uy = static_cast<unsigned>(y);
  // At (1, 4) the sum 1 + 8 is a multiple of 9, so alpha is 0. At (2, 1) it is 4, so alpha is 64 +
  // (14 + 3) % 192 = 81. The second branch stays within 64 to 255.
  const unsigned alpha = (ux + 2 * uy) % 9 == 0 ? 0 : 64 + (ux * 7 + uy * 3) % 192;
  // Alpha comes first because make_layer fills the pixel structs in this order. The last channel
  // is a product, not a ramp, and ends at 250. Pixel (2, 1) is {81, 65, 63, 2}. Colours are not
  // cleared where alpha is 0, so transparent pixels still carry colour into the render.
  return {alpha, (ux * 29 + uy * 7) % 256, (ux * 3 + uy * 17 + 40) % 256, (ux * uy) % 251};
}

std::string rect_text(const PF_LRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Sets every parameter the scene names; the others keep the module's defaults.
// The centre arrives scaled to the downsampling, as point parameters do.
void set_params(refhost::ParamStore& params, const Scene& s) {
  // A centre of 65 at 1/2 becomes 32.5. The product is taken in floating point before the
  // division, so the half pixel is kept.
  const double x = s.center_x * s.downsample_x.num / s.downsample_x.den;
  const double y = s.center_y * s.downsample_y.num / s.downsample_y.den;
  params.set_popup(kParamGeometry, s.geometry);
  params.set_point(kParamCenter, refhost::to_fixed(x), refhost::to_fixed(y));
  params.set_popup(kParamAnchor, s.anchor);
  params.set_angle(kParamRotation, refhost::to_fixed(s.rotation));
  // Cell size and gap are passed in full-resolution pixels. Only the centre is scaled here, and
  // the module learns the downsampling from the frame.
  params.set_float(kParamCellSize, s.cell_size);
  params.set_float(kParamScaleU, s.scale_u);
  params.set_float(kParamScaleV, s.scale_v);
  params.set_popup(kParamSample, s.sample);
  params.set_float(kParamGap, s.gap);
  params.set_checkbox(kParamAntialias, s.antialias);
}

// Renders the scene `runs` times through one effect instance; every run must
// give the same pixels.
SceneTime render_scene(const refhost::Module& module, refhost::Host& host, const Scene& s, int runs = 1) {
  // Builds the exception and leaves the throw to the caller, so each exit is visible where it
  // happens.
  const auto fail = [&](const std::string& why) {
    return std::runtime_error(std::string("scene ") + s.name + ": " + why);
  };
  refhost::Effect effect(module, host);
  if (const auto g = effect.global_setup(); g.result != PF_Err_NONE) {
    throw fail("global set-up failed with error " + std::to_string(g.result));
  }
  if (const PF_Err err = effect.params_setup(); err != PF_Err_NONE) {
    throw fail("parameter set-up failed with error " + std::to_string(err));
  }
  // Has to follow params_setup, in which the module declares its parameters and their defaults.
  // Set earlier, these values would have no parameters to go to.
  set_params(effect.params(), s);

  // The pattern is made at full size and then reduced, while the frame below keeps the full width
  // and height beside the two ratios.
  const refhost::World layer = refhost::downsample(make_layer(s), s.downsample_x, s.downsample_y);
  const refhost::Frame frame{s.width, s.height, s.downsample_x, s.downsample_y, 0, 0};
  // Regions are in pixels of the reduced layer. A 130 x 90 scene at 1/2 and 1/3 gives 65 x 30, and
  // its region 7,4,55,27 lies inside that.
  const bool whole = s.region.left == 0 && s.region.top == 0 && s.region.right == 0 && s.region.bottom == 0;
  const PF_LRect region = whole ? PF_LRect{0, 0, layer.width(), layer.height()} : s.region;

  // The result keeps a pointer to the scene, so the scene must outlive it. The callers here pass
  // entries of the static tables.
  SceneTime t{&s, 0.0, 0};
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    // The clock covers the host's render call alone. Set-up and the layer come before the loop,
    // and the checks and the digest come after the clock is read.
    const auto start = std::chrono::steady_clock::now();
    refhost::RenderResult r =
        s.legacy ? effect.legacy_render(layer, frame, region) : effect.smart_render(layer, frame, region);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!r.ok()) throw fail(r.failure);
    // Right pixels are not enough: a render that leaves a parameter or layer checked out fails the
    // scene.
    if (r.open_param_checkouts != 0 || r.open_layer_checkouts != 0) {
      throw fail("the module left " + std::to_string(r.open_param_checkouts) + " parameter and " +
                 std::to_string(r.open_layer_checkouts) + " layer checkouts open");
    }
    // A render can report success and still have no output world, so this is tested before the
    // digest reads the pixels.
    const PF_EffectWorld* out = r.output.get();
    if (out == nullptr) throw fail("no output world for the result " + rect_text(r.result_rect));
    const std::uint64_t digest = world_digest(*out, r.output.depth());
    // Run 0 has nothing to compare with and sets the digest. Each later run must equal it, so the
    // median never mixes times of different results.
    if (run > 0 && digest != t.digest) throw fail("run " + std::to_string(run) + " gave other pixels than run 0");
    t.digest = digest;
  }
  std::sort(ms.begin(), ms.end());
  // With 5 runs this takes index 2, the middle one; with 4 runs also index 2, the slower of the
  // middle pair. runs must be at least 1, because an empty list has no element to read.
  t.median_ms = ms[ms.size() / 2];
  return t;
}

refhost::Module load_registered(const std::filesystem::path& module_file, refhost::Host& host,
                                refhost::Registration& reg) {
  refhost::Module module(module_file);
  reg = refhost::register_module(module, host);
  // A return without error is not sufficient. A module that made no registration callback, or more
  // than one, is refused before a scene is rendered.
  if (reg.result != PF_Err_NONE || reg.calls != 1 || !reg.same_pointer) {
    throw std::runtime_error("registration failed: error " + std::to_string(reg.result) + ", " +
                             std::to_string(reg.calls) + " callback calls");
  }
  return module;
}

}  // namespace

// The spans refer to tables with static lifetime, so they and pointers to their scenes stay valid
// for the whole run.
std::span<const Scene> scenes() { return kScenes; }
std::span<const Scene> timing_scenes() { return kTimingScenes; }

std::span<const double> typed_angles() { return kTypedAngles; }

// FNV-1a: each byte is mixed in by exclusive or before the multiplication, which wraps modulo
// 2^64. The hash is both input and result, so hashing a block in pieces, each call starting from
// the last result, equals hashing it at once. A size of 0 returns the hash unchanged.
std::uint64_t fnv1a64(const void* data, std::size_t size, std::uint64_t hash) noexcept {
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t k = 0; k < size; ++k) {
    hash ^= bytes[k];
    hash *= kPrime;
  }
  return hash;
}

std::uint64_t world_digest(const PF_EffectWorld& world, Depth depth) noexcept {
  // Counts the pixels of a row without its padding, whose bytes are not part of the image: 97
  // 8-bit pixels are 388 bytes, whatever rowbytes says. The 16-bit and float channels are hashed
  // as they lie in memory, so digests agree only between machines of the same byte order.
  const std::size_t row_bytes = static_cast<std::size_t>(world.width) * refhost::pixel_bytes(depth);
  std::uint64_t hash = kFnvOffset;
  for (A_long y = 0; y < world.height; ++y) {
    // The row offset is computed as a signed value, so a world with negative rowbytes is walked
    // correctly too.
    hash = fnv1a64(reinterpret_cast<const unsigned char*>(world.data) + static_cast<std::ptrdiff_t>(y) * world.rowbytes,
                   row_bytes, hash);
  }
  return hash;
}

refhost::World make_layer(const Scene& scene) {
  refhost::World layer(scene.depth, scene.width, scene.height);
  for (A_long y = 0; y < scene.height; ++y) {
    for (A_long x = 0; x < scene.width; ++x) {
      // All depths start from the same 8-bit values, so scenes of different depth show the same
      // picture.
      const auto c = pattern8(x, y);
      switch (scene.depth) {
        case Depth::k8:
          layer.at<PF_Pixel8>(x, y) = {static_cast<A_u_char>(c[0]), static_cast<A_u_char>(c[1]),
                                       static_cast<A_u_char>(c[2]), static_cast<A_u_char>(c[3])};
          break;
        case Depth::k16: {
          // Spread to the 16-bit range, full scale 32768 included for alpha 255.
          const auto wide = [&](unsigned v) {
            // 255 gives 32640 + 127 + 1 = 32768, 128 gives 16384 + 64 + 1 = 16449 and 1 gives 129.
            // Zero is handled apart because the added 1 would make fully transparent pixels
            // slightly opaque.
            return static_cast<A_u_short>(std::min(32768u, v * 128 + (v == 0 ? 0 : v / 2 + 1)));
          };
          layer.at<PF_Pixel16>(x, y) = {wide(c[0]), wide(c[1]), wide(c[2]), wide(c[3])};
          break;
        }
        case Depth::kFloat: {
          // Colours from -0.25 to 1.25, alpha from 0 to 1.
          const auto colour = [](unsigned v) { return static_cast<float>(v) / 255.0f * 1.5f - 0.25f; };
          // A value of 85 becomes 0.25 as a colour and a third as alpha. Colours pass both ends of
          // 0 to 1, so clamping them in a float render would show in the digest. Reordering this
          // arithmetic could change last bits, and the float digests with them.
          layer.at<PF_PixelFloat>(x, y) = {static_cast<float>(c[0]) / 255.0f, colour(c[1]), colour(c[2]),
                                           colour(c[3])};
          break;
        }
      }
    }
  }
  return layer;
}

std::string digest_line(const Scene& scene, std::uint64_t digest) {
  // Sixteen digits and the terminator. Leading zeros are printed, so the digest column has a fixed
  // width.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return std::string(scene.name) + " " + hex;
}

std::string plan_rotation_line(double degrees) {
  // Fields not set below stay zero. The downsampling is set explicitly because zero would make it
  // 0/0.
  PlanInputs in{};
  in.geometry = kSquare;
  in.anchor = kVertex;
  // The angle goes through 16.16 fixed point, as a scene's rotation does, so the plan is built
  // from the value a host would deliver.
  in.rotation = refhost::to_fixed(degrees);
  in.cell_size = 10;
  in.scale_u = 100;
  in.scale_v = 100;
  in.sample = kAverage;
  in.downsample_num = 1;
  in.downsample_den = 1;
  RenderPlan plan{};
  build_render_plan(in, plan);
  char line[96];
  // The bit patterns are printed because rounded decimals would hide a difference in the last bit:
  // 1.0 is 3ff0000000000000, and the next double above it ends in 1.
  std::snprintf(line, sizeof line, "plan rotation %.6f cos %016llx sin %016llx", degrees,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(plan.cos_rot)),
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(plan.sin_rot)));
  return line;
}

std::vector<std::string> run_scenes(const std::filesystem::path& module_file, int threads) {
  // Declared before the module, so it is destroyed after it: the module is released while the host
  // still exists.
  refhost::Host host(threads);
  refhost::Registration reg;
  const refhost::Module module = load_registered(module_file, host, reg);
  std::vector<std::string> lines;
  lines.push_back("registration " + reg.name + "|" + reg.match_name + "|" + reg.category + "|" +
                  reg.entry_point + "|" + std::to_string(reg.kind) + "|" + std::to_string(reg.api_version) +
                  "." + std::to_string(reg.api_sub_version) + "|" + std::to_string(reg.reserved_info) + "|" +
                  reg.support_url);
  // The order of the lines is part of the output: one registration line, 21 scenes, then 24
  // angles, 46 in all.
  for (const Scene& s : scenes()) lines.push_back(digest_line(s, render_scene(module, host, s).digest));
  for (double degrees : typed_angles()) lines.push_back(plan_rotation_line(degrees));
  return lines;
}

std::vector<SceneTime> time_scenes(const std::filesystem::path& module_file, int threads, int runs) {
  refhost::Host host(threads);
  refhost::Registration reg;
  const refhost::Module module = load_registered(module_file, host, reg);
  std::vector<SceneTime> times;
  // The renders run one after another, so no scene competes with another for the host's threads
  // while it is timed.
  for (const Scene& s : timing_scenes()) times.push_back(render_scene(module, host, s, runs));
  return times;
}

std::string time_line(const SceneTime& t) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.3f", t.median_ms);
  // Reads the name through t.scene, which must still be valid. A median of 12.3456 ends the line
  // as 12.346.
  return "time " + digest_line(*t.scene, t.digest) + " " + ms;
}

}  // namespace ostrel::wincheck
