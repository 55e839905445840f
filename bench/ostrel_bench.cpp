// ostrel_bench: how fast a mosaic frame is, and how that compares with the
// cheapest thing a frame can cost.
//
// render/...  the whole SmartFX render (pre-render + smart render) of the
//             built module file through the reference host, as a host runs it.
// cells/...   the cell-colour pass alone (window, table, band jobs through the
//             host's generic iteration), module code linked in.
// shade/...   the shading pass alone (the host's pixel iteration calling the
//             per-pixel function) over a finished cell table.
// floor/...   the floor of the per-pixel contract: the reference host's pixel
//             iteration over a frame of that size and depth on that many
//             threads, calling for every pixel a function in another shared
//             object (bench/floor_pixel.cpp) that only stores one constant
//             pixel. Whatever a render does per pixel comes on top of this.
// copy/...    the memory floor: one plain copy of a frame of that size and
//             depth, rows spread over the same number of threads.
// bound/...   (hard settings) the least a render of the row's setting can
//             take: the cell pass where cells cost nothing to find, and the
//             shading's pixels, counted by kind, each at the cost of the
//             least per-pixel function of its kind (bench/least_pixel.h).
// opencv/...  OpenCV's square pixelate (INTER_AREA down, INTER_NEAREST up,
//             20-pixel cells), when built with OpenCV.
//
// Counters: Mpx/s, and the ratio of the time per frame to the floor of the
// same size, depth and threads (x_floor), to the copy (x_copy), to OpenCV's
// pixelate (x_opencv) and to the reference render of the same size and threads
// (x_ref: Square, Average, 8-bit, 20-pixel cells, antialiased, no gap). The
// reference times are measured once per run, in this process.
//
// Every render row also says how much memory one render takes beside its
// time: peak_MB (the most heap bytes live during one render above those live
// before it, output world included), table_MB (the cell table that render
// needs), out_MB (one output world) and x_out = (peak_MB - table_MB -
// out_MB) / out_MB: what the render allocates besides its table and its
// output, in output worlds.
// The heap is counted by this executable's own operator new and delete, which
// the module's allocations reach as well (see "Heap bytes live").
//
// The default set is the one the performance targets are stated in; the full
// matrix (every geometry, depth, sample mode, cell size 4/20/100, antialias and
// gap on and off, 1080p and 4K) is registered as matrix/... and runs with
// --benchmark_filter=matrix/ (or any other filter). The hard settings (every
// lattice at cells of 2 to 8 pixels, turned and not, with and without a
// one-pixel gap; Diamond and Hex at 3-pixel cells in 16-bit and float) are
// registered as hard/... and run with --benchmark_filter=^hard/. OSTREL_MODULE
// names another module file.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/floor_pixel.h"
#include "bench/least_pixel.h"
#include "engine/cell_table.h"
#include "engine/shading.h"
// gap_cut and blend_weight: the pass's own rules for which pixels blend or
// are cut, by which the bound counts the frame's pixels by kind.
#include "engine/shading/colour_ops.h"
#include "host/params.h"
#include "refhost/effect.h"
#include "refhost/host.h"
#include "refhost/module.h"
#include "refhost/world.h"
#include "refhost/worker_pool.h"
#include "render/render_plan.h"

#if defined(OSTREL_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

// --- Heap bytes live ----------------------------------------------------------
//
// This executable replaces the global operator new and delete (every form), so
// that the bytes live on the heap and the highest count since the last reset
// are known at any moment. The module file is loaded later, by name, and its
// calls to operator new and delete are bound through the global symbol scope,
// where the executable's definitions come before the C++ runtime's: the
// module's cell table and scratch are counted too. Blocks are counted at their
// usable size, the same when they come and when they go.

namespace {

constinit std::atomic<std::int64_t> heap_live{0};
constinit std::atomic<std::int64_t> heap_peak{0};

void* counted(void* p) noexcept {
  if (p == nullptr) return nullptr;
  const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t live = heap_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t peak = heap_peak.load(std::memory_order_relaxed);
  while (live > peak && !heap_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void* heap_take(std::size_t size, std::size_t align) noexcept {
  if (size == 0) size = 1;  // every new gives a distinct block
  if (align <= alignof(std::max_align_t)) return counted(std::malloc(size));
  void* p = nullptr;
  return posix_memalign(&p, std::max(align, sizeof(void*)), size) == 0 ? counted(p) : nullptr;
}

void* heap_take_or_throw(std::size_t size, std::size_t align) {
  for (;;) {
    if (void* p = heap_take(size, align)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* heap_take_or_null(std::size_t size, std::size_t align) noexcept {
  try {
    return heap_take_or_throw(size, align);
  } catch (...) {
    return nullptr;
  }
}

void heap_give(void* p) noexcept {
  if (p == nullptr) return;
  heap_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

std::size_t align_of(std::align_val_t a) noexcept { return static_cast<std::size_t>(a); }

std::int64_t heap_live_bytes() noexcept { return heap_live.load(std::memory_order_relaxed); }
std::int64_t heap_peak_bytes() noexcept { return heap_peak.load(std::memory_order_relaxed); }
void reset_heap_peak() noexcept { heap_peak.store(heap_live_bytes(), std::memory_order_relaxed); }

}  // namespace

void* operator new(std::size_t n) { return heap_take_or_throw(n, 0); }
void* operator new[](std::size_t n) { return heap_take_or_throw(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return heap_take_or_throw(n, align_of(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return heap_take_or_throw(n, align_of(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return heap_take_or_null(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return heap_take_or_null(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return heap_take_or_null(n, align_of(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return heap_take_or_null(n, align_of(a));
}
void operator delete(void* p) noexcept { heap_give(p); }
void operator delete[](void* p) noexcept { heap_give(p); }
void operator delete(void* p, std::size_t) noexcept { heap_give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_give(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap_give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap_give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap_give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap_give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap_give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap_give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap_give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap_give(p); }

namespace {

using ostrel::GridGeometry;
using ostrel::SampleMode;
using ostrel::refhost::Depth;
using ostrel::refhost::World;
using Clock = std::chrono::steady_clock;

constexpr double kReferenceCell = 20.0;  // the cell size of the targets and of OpenCV's pixelate
constexpr int kReferenceThreads = 2;
constexpr int kFloorRuns = 15;  // timed copies / pixelates per median

struct Size {
  int w;
  int h;
  const char* name;
};
constexpr Size k1080{1920, 1080, "1080p"};
constexpr Size k4K{3840, 2160, "4k"};

struct Config {
  GridGeometry geometry = GridGeometry::Square;
  Depth depth = Depth::k8;
  SampleMode sample = SampleMode::Average;
  double cell = kReferenceCell;
  bool antialias = true;
  double gap = 0.0;
  double rotation = 0.0;
  Size size = k1080;
  int threads = kReferenceThreads;
};

Config reference(Size size, int threads) {
  Config c;
  c.size = size;
  c.threads = threads;
  return c;
}

const char* geometry_name(GridGeometry g) {
  switch (g) {
    case GridGeometry::Diamond:
      return "diamond";
    case GridGeometry::Triangle:
      return "triangle";
    case GridGeometry::Hex:
      return "hex";
    default:
      return "square";
  }
}

const char* depth_name(Depth d) {
  switch (d) {
    case Depth::k16:
      return "16";
    case Depth::kFloat:
      return "float";
    default:
      return "8";
  }
}

std::string config_name(const Config& c) {
  std::string n = std::string(geometry_name(c.geometry)) + "/" + depth_name(c.depth) + "/" +
                  (c.sample == SampleMode::Center ? "center" : "average") + "/cell" +
                  std::to_string(static_cast<int>(c.cell)) + (c.antialias ? "/aa" : "/noaa") +
                  (c.gap > 0.0 ? "/gap" : "/nogap");
  if (c.rotation != 0.0) n += "/rot" + std::to_string(static_cast<int>(c.rotation));
  return n + "/" + c.size.name + "/threads:" + std::to_string(c.threads);
}

// --- Shared fixtures: one per process -----------------------------------------

std::filesystem::path module_file() {
  const char* env = std::getenv("OSTREL_MODULE");
  return env != nullptr && *env != '\0' ? std::filesystem::path(env) : std::filesystem::path(OSTREL_MODULE_FILE);
}

const ostrel::refhost::Module& module() {
  static const ostrel::refhost::Module m(module_file());
  return m;
}

ostrel::refhost::Host& host(int threads) {
  static std::map<int, std::unique_ptr<ostrel::refhost::Host>> hosts;
  auto& h = hosts[threads];
  if (!h) h = std::make_unique<ostrel::refhost::Host>(threads);
  return *h;
}

// A layer with colour and alpha varying from pixel to pixel, mostly opaque.
const World& layer(Size size, Depth depth) {
  static std::map<std::tuple<int, int, Depth>, std::unique_ptr<World>> layers;
  auto& l = layers[{size.w, size.h, depth}];
  if (l) return *l;
  l = std::make_unique<World>(depth, size.w, size.h);
  for (int y = 0; y < size.h; ++y) {
    for (int x = 0; x < size.w; ++x) {
      const auto ux = static_cast<unsigned>(x);
      const auto uy = static_cast<unsigned>(y);
      const unsigned hash = (ux * 2654435761u) ^ (uy * 40503u);
      const unsigned c[4] = {(hash >> 7) % 9 == 0 ? (hash >> 11) & 0xFFu : 255u, (ux + (hash & 15u)) & 0xFFu,
                             (uy * 3u + (hash >> 4 & 15u)) & 0xFFu, (ux ^ uy) & 0xFFu};
      switch (depth) {
        case Depth::k8:
          l->at<PF_Pixel8>(x, y) = {static_cast<A_u_char>(c[0]), static_cast<A_u_char>(c[1]),
                                    static_cast<A_u_char>(c[2]), static_cast<A_u_char>(c[3])};
          break;
        case Depth::k16: {
          const auto wide = [](unsigned v) { return static_cast<A_u_short>(v * 32768u / 255u); };
          l->at<PF_Pixel16>(x, y) = {wide(c[0]), wide(c[1]), wide(c[2]), wide(c[3])};
          break;
        }
        case Depth::kFloat: {
          const auto f = [](unsigned v) { return static_cast<float>(v) / 255.0f; };
          l->at<PF_PixelFloat>(x, y) = {f(c[0]), f(c[1]), f(c[2]), f(c[3])};
          break;
        }
      }
    }
  }
  return *l;
}

template <typename F>
double median_seconds(int runs, F&& f) {
  std::vector<double> t;
  for (int k = 0; k < runs; ++k) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// One plain copy of a frame, rows handed out over `threads` workers.
struct FrameCopy {
  FrameCopy(Size size, Depth depth, int threads)
      : src(&layer(size, depth)), dst(depth, size.w, size.h), pool(threads) {}
  void operator()() {
    auto body = [this](int, std::int32_t y) {
      std::memcpy(dst.row<std::byte>(y), src->row<std::byte>(y), static_cast<std::size_t>(src->rowbytes()));
    };
    pool.for_each(src->height(), body);
  }
  const World* src;
  World dst;
  ostrel::refhost::WorkerPool pool;
};

// The median time of a per-frame reference (FrameCopy, Floor, OpenCvPixelate)
// for one size, depth and thread count, measured the first time it is asked for.
template <typename Reference>
double reference_median(Size size, Depth depth, int threads) {
  static std::map<std::tuple<int, int, Depth, int>, double> times;
  const auto key = std::make_tuple(size.w, size.h, depth, threads);
  if (auto it = times.find(key); it != times.end()) return it->second;
  Reference r(size, depth, threads);
  r();  // pages in
  return times[key] = median_seconds(kFloorRuns, r);
}

// The host's pixel iteration over the frame with the floor's per-pixel
// function, as the module's shading pass runs it: a copy of the layer as the
// source world, a frame of the same size as the destination.
struct Floor {
  Floor(Size size, Depth depth, int threads)
      : src(layer(size, depth).copy_rect({0, 0, size.w, size.h})),
        dst(depth, size.w, size.h),
        host_(&host(threads)),
        depth_(depth) {}
  template <typename Pixel>
  PF_Err iterate(ostrel::api::PixelIterationFn<Pixel> fn, Pixel& pixel) {
    return host_->iterate<Pixel>(src.get(), nullptr, &pixel, fn, dst.get());
  }
  void operator()() {
    PF_Err e = PF_Err_NONE;
    switch (depth_) {
      case Depth::k8:
        e = iterate<PF_Pixel8>(ostrel_floor_pixel_8, pixel8);
        break;
      case Depth::k16:
        e = iterate<PF_Pixel16>(ostrel_floor_pixel_16, pixel16);
        break;
      case Depth::kFloat:
        e = iterate<PF_PixelFloat>(ostrel_floor_pixel_float, pixel_float);
        break;
    }
    if (e != PF_Err_NONE) throw std::runtime_error("the floor's iteration failed");
  }
  World src;
  World dst;
  ostrel::refhost::Host* host_;
  Depth depth_;
  PF_Pixel8 pixel8{255, 200, 100, 50};
  PF_Pixel16 pixel16{32768, 25000, 12500, 6250};
  PF_PixelFloat pixel_float{1.0f, 0.75f, 0.5f, 0.25f};
};

#if defined(OSTREL_BENCH_OPENCV)
// OpenCV's square pixelate of the same layer: area average down to one pixel
// per 20-pixel cell, nearest neighbour back up.
struct OpenCvPixelate {
  OpenCvPixelate(Size size, Depth depth, int threads) {
    const World& l = layer(size, depth);
    const int type = depth == Depth::k8 ? CV_8UC4 : depth == Depth::k16 ? CV_16UC4 : CV_32FC4;
    src = cv::Mat(size.h, size.w, type, const_cast<void*>(static_cast<const void*>(l.row<std::byte>(0))),
                  static_cast<std::size_t>(l.rowbytes()));
    small_size = cv::Size(std::max(1, static_cast<int>(size.w / kReferenceCell)),
                          std::max(1, static_cast<int>(size.h / kReferenceCell)));
    cv::setNumThreads(threads);
  }
  void operator()() {
    cv::resize(src, small, small_size, 0, 0, cv::INTER_AREA);
    cv::resize(small, dst, src.size(), 0, 0, cv::INTER_NEAREST);
  }
  cv::Mat src, small, dst;
  cv::Size small_size;
};
#endif

// --- The whole render through the host and the module file -------------------

void set_params(ostrel::refhost::ParamStore& p, const Config& c) {
  using namespace ostrel;
  p.set_popup(kParamGeometry, static_cast<A_long>(c.geometry));
  p.set_point(kParamCenter, refhost::to_fixed(c.size.w * 0.5 + 0.3), refhost::to_fixed(c.size.h * 0.5 + 0.7));
  p.set_angle(kParamRotation, refhost::to_fixed(c.rotation));
  p.set_float(kParamCellSize, c.cell);
  p.set_popup(kParamSample, static_cast<A_long>(c.sample));
  p.set_float(kParamGap, c.gap);
  p.set_checkbox(kParamAntialias, c.antialias);
}

struct Render {
  explicit Render(const Config& c)
      : layer_(&layer(c.size, c.depth)), effect(module(), host(c.threads)), frame{c.size.w, c.size.h, {1, 1}, {1, 1}, 0, 0} {
    if (effect.global_setup().result != PF_Err_NONE || effect.params_setup() != PF_Err_NONE) {
      throw std::runtime_error("the module's set-up failed");
    }
    set_params(effect.params(), c);
  }
  void operator()() {
    const ostrel::refhost::RenderResult r = effect.smart_render(*layer_, frame, {0, 0, frame.width, frame.height});
    if (!r.ok()) throw std::runtime_error(r.failure);
    benchmark::DoNotOptimize(r.output.get());
  }
  const World* layer_;
  ostrel::refhost::Effect effect;
  ostrel::refhost::Frame frame;
};

double reference_seconds(Size size, int threads) {
  static std::map<std::tuple<int, int, int>, double> times;
  const auto key = std::make_tuple(size.w, size.h, threads);
  if (auto it = times.find(key); it != times.end()) return it->second;
  Render r(reference(size, threads));
  r();
  return times[key] = median_seconds(kFloorRuns / 2, r);
}

// --- The two passes, module code in process -----------------------------------

// The plan the module's render makes for `c` over the whole frame of the layer.
void build_plan(const Config& c, ostrel::RenderPlan& plan) {
  ostrel::PlanInputs in{};
  in.geometry = static_cast<std::int32_t>(c.geometry);
  in.center_x = ostrel::refhost::to_fixed(c.size.w * 0.5 + 0.3);
  in.center_y = ostrel::refhost::to_fixed(c.size.h * 0.5 + 0.7);
  in.anchor = static_cast<std::int32_t>(ostrel::GridAnchor::Vertex);
  in.rotation = ostrel::refhost::to_fixed(c.rotation);
  in.cell_size = c.cell;
  in.scale_u = 100.0;
  in.scale_v = 100.0;
  in.sample = static_cast<std::int32_t>(c.sample);
  in.gap_width = c.gap;
  in.antialias = c.antialias ? 1 : 0;
  in.downsample_num = 1;
  in.downsample_den = 1;
  ostrel::build_render_plan(in, plan);
  plan.src_world = layer(c.size, c.depth).get();
  plan.src_width = c.size.w;
  plan.src_height = c.size.h;
  plan.clamp_right = c.size.w;
  plan.clamp_bottom = c.size.h;
}

struct Passes {
  explicit Passes(const Config& c)
      : src(&layer(c.size, c.depth)), out(c.depth, c.size.w, c.size.h), host_(&host(c.threads)), depth(c.depth) {
    build_plan(c, plan);
  }
  void cells() {
    ostrel::BandJob job{};
    if (!ostrel::plan_cell_window(plan, out.width(), out.height(), table, job)) {
      throw std::runtime_error("cell window refused");
    }
    ostrel::api::GenericIterationFn fn = depth == Depth::k8    ? ostrel::band_job_callback_8
                               : depth == Depth::k16 ? ostrel::band_job_callback_16
                                                     : ostrel::band_job_callback_float;
    if (host_->iterate_generic(job.job_count, &job, fn) != PF_Err_NONE) throw std::runtime_error("band jobs failed");
    plan.cells = table.data();
  }
  // As the module's render pass: the pass is prepared, then the host iterates.
  template <typename Pixel>
  PF_Err shade_with(PF_EffectWorld* o) {
    ostrel::ShadingPass<Pixel> pass;
    pass.prepare(plan, o->width, o->height);
    return host_->iterate<Pixel>(o, nullptr, pass.refcon(), pass.callback(), o);
  }
  void shade() {
    PF_EffectWorld* o = out.get();
    PF_Err e = PF_Err_NONE;
    switch (depth) {
      case Depth::k8:
        e = shade_with<PF_Pixel8>(o);
        break;
      case Depth::k16:
        e = shade_with<PF_Pixel16>(o);
        break;
      case Depth::kFloat:
        e = shade_with<PF_PixelFloat>(o);
        break;
    }
    if (e != PF_Err_NONE) throw std::runtime_error("shading failed");
  }
  const World* src;
  World out;
  ostrel::refhost::Host* host_;
  Depth depth;
  ostrel::RenderPlan plan{};
  ostrel::CellTable table;
};

// --- Memory per render -----------------------------------------------------------

constexpr double kMB = 1e6;

struct RenderMemory {
  double peak = 0;   // bytes
  double table = 0;  // bytes
};

// The bytes of the cell table a render of `c` fills, sized as the cell pass
// sizes it; the table is freed on return.
double cell_table_bytes(const Config& c) {
  ostrel::RenderPlan plan{};
  build_plan(c, plan);
  ostrel::CellTable table;
  ostrel::BandJob job{};
  if (!ostrel::plan_cell_window(plan, c.size.w, c.size.h, table, job)) return 0;
  return static_cast<double>(table.size() * sizeof(ostrel::CellColor));
}

// The most heap bytes live during one more render of `r` above those live
// just before it. The host takes the output world from its frame cache when a
// freed block of that size waits there, and such a block counts as live all
// along; so every one of them is held out of the cache first, and the render's
// output world always comes new from the heap and is part of the peak.
double render_peak_bytes(const Config& c, Render& r) {
  const auto out_bytes = static_cast<std::int64_t>(c.size.w) * c.size.h *
                         static_cast<std::int64_t>(ostrel::refhost::pixel_bytes(c.depth));
  std::vector<World> held;
  held.reserve(64);
  for (bool from_cache = true; from_cache;) {
    const std::int64_t before = heap_live_bytes();
    held.emplace_back(c.depth, c.size.w, c.size.h);
    from_cache = heap_live_bytes() - before < out_bytes;
  }
  const std::int64_t before = heap_live_bytes();
  reset_heap_peak();
  r();
  return static_cast<double>(heap_peak_bytes() - before);
}

RenderMemory render_memory(const Config& c, Render& r) {
  RenderMemory m;
  m.table = cell_table_bytes(c);
  m.peak = render_peak_bytes(c, r);
  return m;
}

void memory_counters(benchmark::State& state, const Config& c, const RenderMemory& m) {
  const double out =
      c.size.w * static_cast<double>(c.size.h) * static_cast<double>(ostrel::refhost::pixel_bytes(c.depth));
  state.counters["peak_MB"] = m.peak / kMB;
  state.counters["table_MB"] = m.table / kMB;
  state.counters["out_MB"] = out / kMB;
  state.counters["x_out"] = (m.peak - m.table - out) / out;
}

// --- Benchmark bodies -----------------------------------------------------------

// Times `f` per iteration and sets the rate and ratio counters.
template <typename F>
void timed(benchmark::State& state, const Config& c, F&& f, bool ratios = true) {
  double total = 0.0;
  for (auto _ : state) {
    const auto a = Clock::now();
    f();
    total += std::chrono::duration<double>(Clock::now() - a).count();
  }
  const double per_frame = total / static_cast<double>(state.iterations());
  state.counters["Mpx/s"] = benchmark::Counter(c.size.w * static_cast<double>(c.size.h) / 1e6 / per_frame);
  state.counters["x_floor"] = per_frame / reference_median<Floor>(c.size, c.depth, c.threads);
  state.counters["x_copy"] = per_frame / reference_median<FrameCopy>(c.size, c.depth, c.threads);
#if defined(OSTREL_BENCH_OPENCV)
  state.counters["x_opencv"] = per_frame / reference_median<OpenCvPixelate>(c.size, c.depth, c.threads);
#endif
  if (ratios) state.counters["x_ref"] = per_frame / reference_seconds(c.size, c.threads);
}

void add_floors(const std::string& prefix, Size size, Depth depth, int threads);

// The floor rows of a row's set: matrix/... for the matrix, hard/... for the
// hard settings, none for the default set.
std::string set_prefix(const std::string& prefix) {
  for (const char* set : {"matrix/", "hard/"}) {
    if (prefix.starts_with(set)) return set;
  }
  return "";
}

void add_render(const std::string& prefix, const Config& c) {
  add_floors(set_prefix(prefix), c.size, c.depth, c.threads);
  // The library calls a row's body again for each trial run; its memory is
  // measured in the first and kept for the rest.
  auto body = [c, memory = std::optional<RenderMemory>()](benchmark::State& state) mutable {
    Render r(c);
    r();  // warm: pages in the output and the layer copy
    if (!memory) memory = render_memory(c, r);
    timed(state, c, r);
    memory_counters(state, c, *memory);
  };
  benchmark::RegisterBenchmark((prefix + config_name(c)).c_str(), std::move(body))
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

void add_passes(const std::string& prefix, const Config& c) {
  add_floors(set_prefix(prefix), c.size, c.depth, c.threads);
  benchmark::RegisterBenchmark((prefix + "cells/" + config_name(c)).c_str(), [c](benchmark::State& state) {
    Passes p(c);
    p.cells();
    timed(state, c, [&] { p.cells(); });
  })->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((prefix + "shade/" + config_name(c)).c_str(), [c](benchmark::State& state) {
    Passes p(c);
    p.cells();
    p.shade();
    timed(state, c, [&] { p.shade(); });
  })->UseRealTime()->Unit(benchmark::kMillisecond);
}

// --- The bound: the least a render of a setting must take ----------------------
//
// hard/bound/... gives, for every hard-settings row, a time below which no
// render of that setting can come while the host calls a function per pixel
// and every output bit stays the module's. It adds three parts:
// - the host's output clear: making the render's output world, zeroed, as
//   the host does before every smart render (output_clear_seconds);
// - the cell pass on the lattice whose cells cost nothing to find: the
//   module's own Average pass over the same layer on an unrotated Square
//   lattice with cells of the same area (each column's cell looked up, whole
//   rows in runs), which still decodes every pixel and adds it to its cell's
//   sums in scan order and finishes every cell;
// - the shading: the frame's pixels counted by kind with the exact tile query
//   (flat, cut whole, blended, partly cut; bench/least_pixel.h), and for each
//   kind the time of the host's iteration over a whole frame with the least
//   function of that kind, in the share of the frame's pixels that kind has.
// Given for free: finding any pixel's tile, any kind and any edge, a cell
// table in the first-level cache, and allocating it. So the bound lies below
// any real render; how far a row lies above it is what a faster engine could
// still win.

// The area of one tile in square grid units: Square 1; Diamond 1/2 (s and t
// are u + v and v - u); Triangle half the rhombus of the node lattice, whose
// area is sqrt(3)/2; Hex one hexagon per node, that rhombus' area.
double tile_area(GridGeometry g) {
  switch (g) {
    case GridGeometry::Diamond:
      return 0.5;
    case GridGeometry::Triangle:
      return ostrel::kHalfSqrt3 * 0.5;
    case GridGeometry::Hex:
      return ostrel::kHalfSqrt3;
    default:
      return 1.0;
  }
}

using ostrel::bench::LeastKind;
constexpr int kLeastKinds = 4;

// One pixel of a kind, as the least functions are given it: its tile's and
// its neighbour's colours and the tile query's hit.
struct KindSample {
  ostrel::CellColor own;
  ostrel::CellColor nb;
  ostrel::TileHit hit;
};

struct PixelKinds {
  double share[kLeastKinds] = {};                // of the frame's pixels
  std::vector<KindSample> samples[kLeastKinds];  // up to kLeastSlots, spread over the frame
};

// The kind of pixel (x, y) and the tile across its blending edge, by the
// tile query's rules for drawing it.
LeastKind pixel_kind(const ostrel::RenderPlan& p, const ostrel::TileHit& hit, ostrel::CellAddress& across) {
  const auto g = ostrel::lattice_kind(p.geometry);
  const double m = ostrel::gap_cut(p, hit.edge_dist);
  if (m == 1.0) return LeastKind::Cut;
  bool blends = false;
  if (p.antialias != 0) {
    if (g == GridGeometry::Square || g == GridGeometry::Diamond) {
      const bool along_s = ostrel::blend_weight(hit.dist_s) < 1.0;
      blends = along_s || ostrel::blend_weight(hit.dist_t) < 1.0;
      across = along_s ? ostrel::CellAddress{ostrel::wrap_add(hit.cell.col, hit.step_s), hit.cell.row, 0}
                       : ostrel::CellAddress{hit.cell.col, ostrel::wrap_add(hit.cell.row, hit.step_t), 0};
    } else {
      blends = hit.edge_dist < 0.5;
      across = hit.nb;
    }
  }
  if (blends) return LeastKind::Blend;
  return m > 0.0 ? LeastKind::Part : LeastKind::Flat;
}

// Counts the pixels of the frame of `c` by kind, over the cell table its cell
// pass fills, and keeps kLeastSlots of each kind spread evenly over the frame.
PixelKinds pixel_kinds(const Config& c) {
  Passes passes(c);
  passes.cells();
  const ostrel::RenderPlan& p = passes.plan;
  const auto each_pixel = [&](auto&& f) {
    for (int y = 0; y < c.size.h; ++y) {
      for (int x = 0; x < c.size.w; ++x) {
        const ostrel::GridPoint g = ostrel::grid_coords(p, x + 0.5, y + 0.5);
        const ostrel::TileHit hit = ostrel::locate_tile(p, g.u, g.v);
        ostrel::CellAddress across = hit.cell;
        f(hit, across, pixel_kind(p, hit, across));
      }
    }
  };
  std::int64_t counts[kLeastKinds] = {};
  each_pixel([&](const ostrel::TileHit&, const ostrel::CellAddress&, LeastKind k) {
    ++counts[static_cast<int>(k)];
  });
  PixelKinds kinds;
  const double pixels = c.size.w * static_cast<double>(c.size.h);
  std::int64_t seen[kLeastKinds] = {};
  each_pixel([&](const ostrel::TileHit& hit, const ostrel::CellAddress& across, LeastKind k) {
    const int i = static_cast<int>(k);
    const std::int64_t n = seen[i]++;
    // Sample j is the first pixel n of its kind with n x kLeastSlots / count >= j.
    if (n * ostrel::bench::kLeastSlots / counts[i] >= static_cast<std::int64_t>(kinds.samples[i].size())) {
      const ostrel::CellColor own = ostrel::read_cell(p, hit.cell, ostrel::kZeroCell);
      kinds.samples[i].push_back({own, ostrel::read_cell(p, across, own), hit});
    }
  });
  for (int i = 0; i < kLeastKinds; ++i) kinds.share[i] = static_cast<double>(counts[i]) / pixels;
  return kinds;
}

// The host's iteration over a frame of `c` with the least function of one
// kind, given the samples of that kind in its slots.
struct LeastPass {
  LeastPass(const Config& c, LeastKind kind, const std::vector<KindSample>& samples)
      : out(c.depth, c.size.w, c.size.h), host_(&host(c.threads)), depth(c.depth) {
    ostrel::RenderPlan p{};
    build_plan(c, p);
    for (int x = 0; x < c.size.w; ++x) columns.push_back(ostrel::column_products(p, x + 0.5));
    for (int y = 0; y < c.size.h; ++y) rows.push_back(ostrel::row_products(p, y + 0.5));
    refcon.columns = columns.data();
    refcon.rows = rows.data();
    refcon.inv_cell_w = p.inv_cell_w;
    refcon.inv_cell_h = p.inv_cell_h;
    refcon.cell_w = p.cell_w;
    refcon.scale = p.edge_scale[0];
    refcon.half_gap = p.half_gap;
    const bool hex = c.geometry == GridGeometry::Hex;
    for (int k = 0; k < ostrel::bench::kLeastSlots; ++k) {
      const KindSample s =
          samples.empty() ? KindSample{} : samples[static_cast<std::size_t>(k) % samples.size()];
      ostrel::bench::LeastSlot& slot = refcon.slots[k];
      slot.own = 2 * k;
      slot.nb = 2 * k + 1;
      refcon.colours[2 * k] = s.own;
      refcon.colours[2 * k + 1] = s.nb;
      if (hex) {
        const ostrel::GridPoint nw = ostrel::lattice_point(s.hit.cell.col, s.hit.cell.row);
        const ostrel::GridPoint nk = ostrel::lattice_point(s.hit.nb.col, s.hit.nb.row);
        slot.c = nk.u - nw.u;
        slot.d = nk.v - nw.v;
        slot.a = slot.c * 0.5 + nw.u;
        slot.b = slot.d * 0.5 + nw.v;
      } else {
        slot.a = s.hit.cell.col;
      }
    }
    const std::size_t n = 2 * ostrel::bench::kLeastSlots;
    switch (depth) {
      case Depth::k8:
        refcon.finished = finish(finished8, n);
        break;
      case Depth::k16:
        refcon.finished = finish(finished16, n);
        break;
      case Depth::kFloat:
        refcon.finished = finish(finished_float, n);
        break;
    }
    const auto bytes = static_cast<int>(ostrel::refhost::pixel_bytes(depth));
    fn = ostrel_least_pixel(bytes, static_cast<int>(c.geometry), static_cast<int>(kind));
    if (fn == nullptr) throw std::runtime_error("no least function for this setting");
  }
  template <typename Pixel>
  const void* finish(std::vector<Pixel>& v, std::size_t n) {
    v.resize(n);
    ostrel::finish_cells(refcon.colours, n, v.data());
    return v.data();
  }
  template <typename Pixel>
  PF_Err iterate() {
    const auto f = reinterpret_cast<ostrel::api::PixelIterationFn<Pixel>>(fn);
    return host_->iterate<Pixel>(out.get(), nullptr, &refcon, f, out.get());
  }
  void operator()() {
    PF_Err e = PF_Err_NONE;
    switch (depth) {
      case Depth::k8:
        e = iterate<PF_Pixel8>();
        break;
      case Depth::k16:
        e = iterate<PF_Pixel16>();
        break;
      case Depth::kFloat:
        e = iterate<PF_PixelFloat>();
        break;
    }
    if (e != PF_Err_NONE) throw std::runtime_error("the least pass's iteration failed");
  }
  World out;
  ostrel::refhost::Host* host_;
  Depth depth;
  std::vector<ostrel::AxisProducts> columns;
  std::vector<ostrel::AxisProducts> rows;
  ostrel::bench::LeastRefcon refcon{};
  std::vector<PF_Pixel8> finished8;
  std::vector<PF_Pixel16> finished16;
  std::vector<PF_PixelFloat> finished_float;
  ostrel::bench::AnyPixelFn fn = nullptr;
};

struct Bound {
  double clear = 0;   // seconds
  double cells = 0;   // seconds
  double shade = 0;   // seconds
  PixelKinds kinds;
};

// The host's own part of every render: before the smart render it makes the
// output world, zeroed, from the frame memory it keeps (refhost/world.cpp),
// and hands it back to that memory afterwards. No module's render can leave
// it out, and the floor does not contain it (its world is made once).
double output_clear_seconds(const Config& c) {
  const auto make = [&] {
    World w(c.depth, c.size.w, c.size.h);
    benchmark::DoNotOptimize(w.get());
  };
  make();  // the first one is fresh memory; every render's after it is kept memory
  return median_seconds(kFloorRuns, make);
}

Bound bound_of(const Config& c) {
  Bound b;
  b.clear = output_clear_seconds(c);
  // The cell pass where finding a cell costs nothing, on cells of the same area.
  Config square = c;
  square.geometry = GridGeometry::Square;
  square.rotation = 0.0;
  square.cell = c.cell * std::sqrt(tile_area(c.geometry));
  Passes passes(square);
  passes.cells();
  b.cells = median_seconds(kFloorRuns, [&] { passes.cells(); });
  b.kinds = pixel_kinds(c);
  for (int i = 0; i < kLeastKinds; ++i) {
    if (b.kinds.share[i] == 0.0) continue;
    LeastPass pass(c, static_cast<LeastKind>(i), b.kinds.samples[i]);
    pass();
    b.shade += b.kinds.share[i] * median_seconds(kFloorRuns, pass);
  }
  return b;
}

void add_bound(const std::string& prefix, const Config& c) {
  add_floors(set_prefix(prefix), c.size, c.depth, c.threads);
  benchmark::RegisterBenchmark((prefix + config_name(c)).c_str(), [c](benchmark::State& state) {
    const Bound b = bound_of(c);
    const double total = b.clear + b.cells + b.shade;
    for (auto _ : state) state.SetIterationTime(total);
    state.counters["x_floor"] = total / reference_median<Floor>(c.size, c.depth, c.threads);
    state.counters["clear_ms"] = b.clear * 1e3;
    state.counters["cells_ms"] = b.cells * 1e3;
    state.counters["shade_ms"] = b.shade * 1e3;
    state.counters["flat"] = b.kinds.share[static_cast<int>(LeastKind::Flat)];
    state.counters["cut"] = b.kinds.share[static_cast<int>(LeastKind::Cut)];
    state.counters["blend"] = b.kinds.share[static_cast<int>(LeastKind::Blend)];
    state.counters["part"] = b.kinds.share[static_cast<int>(LeastKind::Part)];
  })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

// The floor, copy and OpenCV rows of one size, depth and thread count, once
// per prefix, ahead of the first row whose ratios use them.
void add_floors(const std::string& prefix, Size size, Depth depth, int threads) {
  static std::set<std::tuple<std::string, int, int, Depth, int>> added;
  if (!added.emplace(prefix, size.w, size.h, depth, threads).second) return;
  Config c;
  c.size = size;
  c.depth = depth;
  c.threads = threads;
  const std::string tail = std::string("/") + depth_name(depth) + "/" + size.name + "/threads:" + std::to_string(threads);
  benchmark::RegisterBenchmark((prefix + "floor" + tail).c_str(), [c](benchmark::State& state) {
    Floor f(c.size, c.depth, c.threads);
    f();
    timed(state, c, f, false);
  })->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((prefix + "copy" + tail).c_str(), [c](benchmark::State& state) {
    FrameCopy copy(c.size, c.depth, c.threads);
    copy();
    timed(state, c, copy, false);
  })->UseRealTime()->Unit(benchmark::kMillisecond);
#if defined(OSTREL_BENCH_OPENCV)
  benchmark::RegisterBenchmark((prefix + "opencv" + tail).c_str(), [c](benchmark::State& state) {
    OpenCvPixelate px(c.size, c.depth, c.threads);
    px();
    timed(state, c, px, false);
  })->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
}

void register_default_set() {
  for (const Size size : {k1080, k4K}) {
    add_render("render/", reference(size, kReferenceThreads));
    add_render("render/", reference(size, 1));
  }
  // Every lattice, and Square turned 15 degrees, at both sizes.
  for (const Size size : {k1080, k4K}) {
    for (const GridGeometry g : {GridGeometry::Diamond, GridGeometry::Triangle, GridGeometry::Hex}) {
      Config c = reference(size, kReferenceThreads);
      c.geometry = g;
      add_render("render/", c);
    }
    Config c = reference(size, kReferenceThreads);
    c.rotation = 15;
    add_render("render/", c);
  }
  auto variant = [](auto change) {
    Config c = reference(k1080, kReferenceThreads);
    change(c);
    add_render("render/", c);
  };
  variant([](Config& c) { c.sample = SampleMode::Center; });
  variant([](Config& c) { c.depth = Depth::k16; });
  variant([](Config& c) { c.depth = Depth::kFloat; });
  variant([](Config& c) { c.cell = 4; });
  variant([](Config& c) { c.cell = 100; });
  variant([](Config& c) { c.gap = 3; });
  variant([](Config& c) {
    c.geometry = GridGeometry::Hex;
    c.gap = 3;
  });
  variant([](Config& c) { c.antialias = false; });
  for (const GridGeometry g : {GridGeometry::Square, GridGeometry::Hex}) {
    Config c = reference(k1080, kReferenceThreads);
    c.geometry = g;
    add_passes("", c);
  }
}

void register_matrix() {
  for (const Size size : {k1080, k4K}) {
    for (const Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
      for (const GridGeometry g :
           {GridGeometry::Square, GridGeometry::Diamond, GridGeometry::Triangle, GridGeometry::Hex}) {
        for (const SampleMode s : {SampleMode::Average, SampleMode::Center}) {
          for (const double cell : {4.0, 20.0, 100.0}) {
            for (const bool aa : {true, false}) {
              for (const double gap : {0.0, 4.0}) {
                Config c = reference(size, kReferenceThreads);
                c.depth = depth;
                c.geometry = g;
                c.sample = s;
                c.cell = cell;
                c.antialias = aa;
                c.gap = gap;
                add_render("matrix/render/", c);
                add_passes("matrix/", c);
              }
            }
          }
        }
      }
    }
  }
}

// Small cells, where the cell table is largest and the cell pass does the
// most work per pixel: every lattice at cells of 2, 3, 4 and 8 pixels, turned
// and not, with no gap and a one-pixel one; then Diamond and Hex at 3-pixel
// cells in the deep depths. Each size's rows come lattice by lattice.
void register_hard_set() {
  for (const Size size : {k1080, k4K}) {
    for (const GridGeometry g :
         {GridGeometry::Square, GridGeometry::Diamond, GridGeometry::Triangle, GridGeometry::Hex}) {
      Config c = reference(size, kReferenceThreads);
      c.geometry = g;
      for (const double cell : {2.0, 3.0, 4.0, 8.0}) {
        for (const double gap : {0.0, 1.0}) {
          for (const double rotation : {0.0, 37.0}) {
            c.cell = cell;
            c.gap = gap;
            c.rotation = rotation;
            add_render("hard/render/", c);
            add_bound("hard/bound/", c);
          }
        }
      }
      if (g != GridGeometry::Diamond && g != GridGeometry::Hex) continue;
      for (const Depth depth : {Depth::k16, Depth::kFloat}) {
        for (const double rotation : {0.0, 37.0}) {
          c.depth = depth;
          c.cell = 3;
          c.gap = 0;
          c.rotation = rotation;
          add_render("hard/render/", c);
          add_bound("hard/bound/", c);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::refhost::reuse_frame_memory();
  register_default_set();
  register_matrix();
  register_hard_set();
  // Without a filter of the caller's, the full matrix and the hard settings stay out.
  std::vector<char*> args(argv, argv + argc);
  std::string default_filter = "--benchmark_filter=-^(matrix|hard)/";
  if (std::none_of(args.begin() + 1, args.end(),
                   [](const char* a) { return std::strncmp(a, "--benchmark_filter", 18) == 0; })) {
    args.push_back(default_filter.data());
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel_bench: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
