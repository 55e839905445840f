/*
 * Gives a module its suites: tables of plain C functions for worlds, pixel iteration, memory and
 * arithmetic. Those functions take no argument that names their Host, so each Host claims a slot,
 * and Bound<S> supplies one set of functions per slot that finds the Host there and forwards to
 * its method. The methods check their arguments, do the work or return a staged fault where one
 * applies, and log a record. mutex_ guards the faults, the suite counts and the table of worlds;
 * it is released before the log is written and before the thread pool runs module code.
 */
#include "refhost/host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "refhost/unoffered.h"

namespace ostrel::refhost {
namespace {

// The Host that owns each slot, null when free. Suite functions bound to a
// slot find their Host here.
std::array<std::atomic<Host*>, Host::kMaxHosts> g_slots{};

std::size_t claim_slot(Host* host) {
  for (std::size_t s = 0; s < g_slots.size(); ++s) {
    // Reset on each turn, because a failed exchange overwrites it with the owner it found.
    Host* expected = nullptr;
    if (g_slots[s].compare_exchange_strong(expected, host)) return s;
  }
  throw std::runtime_error("too many reference hosts alive at once");
}

Host* host_at(std::size_t slot) noexcept { return g_slots[slot].load(std::memory_order_acquire); }

std::int64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// --- Context-free suite functions --------------------------------------------

int ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The caller gives no buffer size, so the output is held to that of return_msg. The result is
  // the length of the untruncated text and can be larger than what was written.
  const int n = std::vsnprintf(buffer, sizeof(PF_OutData::return_msg), format, args);
  va_end(args);
  return n;
}

// The entries are matched to the suite's members by position, so their order must be that of
// PF_ANSICallbacksSuite1.
constexpr PF_ANSICallbacksSuite1 kAnsiSuite = {
    [](PF_FpLong x) { return std::atan(x); },
    [](PF_FpLong y, PF_FpLong x) { return std::atan2(y, x); },
    [](PF_FpLong x) { return std::ceil(x); },
    [](PF_FpLong x) { return std::cos(x); },
    [](PF_FpLong x) { return std::exp(x); },
    [](PF_FpLong x) { return std::fabs(x); },
    [](PF_FpLong x) { return std::floor(x); },
    [](PF_FpLong x, PF_FpLong y) { return std::fmod(x, y); },
    [](PF_FpLong x, PF_FpLong y) { return std::hypot(x, y); },
    [](PF_FpLong x) { return std::log(x); },
    [](PF_FpLong x) { return std::log10(x); },
    [](PF_FpLong x, PF_FpLong y) { return std::pow(x, y); },
    [](PF_FpLong x) { return std::sin(x); },
    [](PF_FpLong x) { return std::sqrt(x); },
    [](PF_FpLong x) { return std::tan(x); },
    &ansi_sprintf,
    [](A_char* dest, const A_char* src) { return std::strcpy(dest, src); },
    [](PF_FpLong x) { return std::asin(x); },
    [](PF_FpLong x) { return std::acos(x); },
};

PF_Err get_pixel_format(const PF_EffectWorld* world, PF_PixelFormat* format) {
  if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *format = pixel_format(depth_of(*world));
  return PF_Err_NONE;
}

SPBoolean is_equal(const char* a, const char* b) {
  // Null equals nothing here, not even another null.
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0 ? 1 : 0;
}
// malloc(0) may return null, which would read as out of memory, so a size of 0 asks for one byte.
SPErr allocate_block(std::size_t size, void** block) {
  if (block == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *block = std::malloc(size == 0 ? 1 : size);
  return *block != nullptr ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
}
SPErr free_block(void* block) {
  std::free(block);
  return PF_Err_NONE;
}
SPErr reallocate_block(void* block, std::size_t size, void** new_block) {
  if (new_block == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  void* p = std::realloc(block, size == 0 ? 1 : size);
  // After a failed realloc the old block is still valid and *new_block is left alone, so the
  // caller still owns what it had.
  if (p == nullptr) return PF_Err_OUT_OF_MEMORY;
  *new_block = p;
  return PF_Err_NONE;
}
SPErr undefined_function() { return kSuiteUnavailable; }

// --- Functions bound to one slot ----------------------------------------------

template <std::size_t S>
struct Bound {
  static SPErr acquire(const char* name, A_long version, const void** suite) {
    Host* h = host_at(S);
    // The slot is empty once its Host is gone; a module that kept this function then gets a
    // refusal and a null suite.
    if (h == nullptr) {
      if (suite != nullptr) *suite = nullptr;
      return kSuiteUnavailable;
    }
    return h->acquire_suite(name, version, suite);
  }
  static SPErr release(const char* name, A_long version) {
    Host* h = host_at(S);
    return h != nullptr ? h->release_suite(name, version) : kSuiteUnavailable;
  }
  static PF_Err new_world(PF_ProgPtr, A_long w, A_long h, PF_Boolean, PF_PixelFormat format,
                          PF_EffectWorld* world) {
    Host* host = host_at(S);
    return host != nullptr ? host->new_world(w, h, format, world) : PF_Err_BAD_CALLBACK_PARAM;
  }
  static PF_Err dispose_world(PF_ProgPtr, PF_EffectWorld* world) {
    Host* host = host_at(S);
    return host != nullptr ? host->dispose_world(world) : PF_Err_BAD_CALLBACK_PARAM;
  }
  static PF_Err iterate_generic(A_long iterations, void* refcon, api::GenericIterationFn fn) {
    Host* host = host_at(S);
    return host != nullptr ? host->iterate_generic(iterations, refcon, fn) : PF_Err_BAD_CALLBACK_PARAM;
  }
  template <typename Pixel>
  static PF_Err iterate(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                        api::PixelIterationFn<Pixel> fn, PF_EffectWorld* dst) {
    Host* host = host_at(S);
    return host != nullptr ? host->iterate<Pixel>(src, area, refcon, fn, dst) : PF_Err_BAD_CALLBACK_PARAM;
  }
  // The origin is the source position of destination pixel (0, 0).
  template <typename Pixel>
  static PF_Err iterate_origin(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area,
                               const PF_Point* origin, void* refcon, api::PixelIterationFn<Pixel> fn,
                               PF_EffectWorld* dst) {
    Host* host = host_at(S);
    if (host == nullptr || origin == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // With origin (30, 0), destination pixel (0, 0) is computed from source pixel (30, 0).
    return host->iterate<Pixel>(src, area, refcon, fn, dst, origin->h, origin->v);
  }
};

template <typename Pixel>
struct IterateFns {
  using Suite = typename api::PixelIterationSuite<Pixel>::Suite;
  decltype(Suite::iterate) iterate;
  decltype(Suite::iterate_origin) iterate_origin;
};

// One slot's functions. make_slot_functions() fills this by position, so a new member must be
// added at the same place there.
struct SlotFunctions {
  decltype(SPBasicSuite::AcquireSuite) acquire;
  decltype(SPBasicSuite::ReleaseSuite) release;
  decltype(PF_WorldSuite2::PF_NewWorld) new_world;
  decltype(PF_WorldSuite2::PF_DisposeWorld) dispose_world;
  decltype(PF_Iterate8Suite2::iterate_generic) iterate_generic;
  IterateFns<PF_Pixel8> pixel8;
  IterateFns<PF_Pixel16> pixel16;
  IterateFns<PF_PixelFloat> pixel_float;
};

template <std::size_t... S>
constexpr std::array<SlotFunctions, sizeof...(S)> make_slot_functions(std::index_sequence<S...>) {
  // The pack expands to one entry per slot. Each S is a separate instance of Bound with its own
  // functions, which is how a call without a host argument still reaches the right Host.
  return {{SlotFunctions{
      &Bound<S>::acquire,
      &Bound<S>::release,
      &Bound<S>::new_world,
      &Bound<S>::dispose_world,
      &Bound<S>::iterate_generic,
      {&Bound<S>::template iterate<PF_Pixel8>, &Bound<S>::template iterate_origin<PF_Pixel8>},
      {&Bound<S>::template iterate<PF_Pixel16>, &Bound<S>::template iterate_origin<PF_Pixel16>},
      {&Bound<S>::template iterate<PF_PixelFloat>, &Bound<S>::template iterate_origin<PF_PixelFloat>},
  }...}};
}

constexpr std::array<SlotFunctions, Host::kMaxHosts> kSlotFunctions =
    make_slot_functions(std::make_index_sequence<Host::kMaxHosts>{});

PF_Err first_error(const std::vector<PF_Err>& results) {
  // Results are in index order, so the error reported is the one with the lowest index, not the
  // one that happened first, and does not depend on thread timing.
  for (PF_Err e : results) {
    if (e != PF_Err_NONE) return e;
  }
  return PF_Err_NONE;
}

// Runs pixels [x, end) of row y; `in` is null for the whole span or points at
// the source pixel of x.
template <typename Pixel>
PF_Err run_span(api::PixelIterationFn<Pixel> fn, void* refcon, A_long y, A_long x, A_long end, Pixel* in,
                Pixel* out) {
  // There are two loops so that a null source pointer is passed on as null and never advanced. The
  // first error ends the span.
  if (in == nullptr) {
    for (; x < end; ++x, ++out) {
      if (const PF_Err e = fn(refcon, x, y, nullptr, out)) return e;
    }
  } else {
    for (; x < end; ++x, ++in, ++out) {
      if (const PF_Err e = fn(refcon, x, y, in, out)) return e;
    }
  }
  return PF_Err_NONE;
}

template <typename Pixel>
Pixel* pixel_at(PF_EffectWorld* w, long long x, long long y) {
  // rowbytes counts bytes and may include padding, so rows are stepped in bytes and columns in
  // pixels: with rowbytes 4096 and 4-byte pixels, x 2 and y 3 lie at 3 * 4096 + 2 * 4 = 12296. The
  // coordinates are 64-bit, so the product is not confined to the range of A_long.
  return reinterpret_cast<Pixel*>(reinterpret_cast<std::byte*>(w->data) + y * w->rowbytes) + x;
}

}  // namespace

// --- Host ---------------------------------------------------------------------

Host::Host(int threads) : pool_(threads), slot_(claim_slot(this)) {
  const SlotFunctions& f = kSlotFunctions[slot_];
  basic_ = {f.acquire, f.release, &is_equal, &allocate_block, &free_block, &reallocate_block, &undefined_function};
  world_suite_ = {f.new_world, f.dispose_world, &get_pixel_format};
  iterate8_.iterate = f.pixel8.iterate;
  iterate8_.iterate_origin = f.pixel8.iterate_origin;
  iterate8_.iterate_lut = &Unoffered<decltype(iterate8_.iterate_lut), "iterate_lut of \"PF Iterate8 Suite\"">::call;
  iterate8_.iterate_origin_non_clip_src =
      &Unoffered<decltype(iterate8_.iterate_origin_non_clip_src),
                 "iterate_origin_non_clip_src of \"PF Iterate8 Suite\"">::call;
  iterate8_.iterate_generic = f.iterate_generic;
  iterate16_.iterate = f.pixel16.iterate;
  iterate16_.iterate_origin = f.pixel16.iterate_origin;
  iterate16_.iterate_origin_non_clip_src =
      &Unoffered<decltype(iterate16_.iterate_origin_non_clip_src),
                 "iterate_origin_non_clip_src of \"PF iterate16 Suite\"">::call;
  iterate_float_.iterate = f.pixel_float.iterate;
  iterate_float_.iterate_origin = f.pixel_float.iterate_origin;
  iterate_float_.iterate_origin_non_clip_src =
      &Unoffered<decltype(iterate_float_.iterate_origin_non_clip_src),
                 "iterate_origin_non_clip_src of \"PF iterateFloat Suite\"">::call;
}

// Frees the slot before the members are destroyed, so a later call through a bound function finds
// no Host. The suite tables are members too, except the arithmetic one, and end with the Host.
Host::~Host() { g_slots[slot_].store(nullptr, std::memory_order_release); }

void Host::set_faults(Faults faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = std::move(faults);
}

Faults Host::faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

PF_Err Host::checkout_param_fault(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = faults_.checkout_param.find(index);
  return it != faults_.checkout_param.end() ? it->second : PF_Err_NONE;
}

PF_Err Host::add_param_fault(int call_number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = faults_.add_param.find(call_number);
  return it != faults_.add_param.end() ? it->second : PF_Err_NONE;
}

// Reads faults_ without locking: the caller must hold mutex_, as acquire_suite() does. Locking it
// again here would deadlock, since std::mutex is not recursive.
bool Host::refused(const std::string& name, A_long version) const {
  return std::any_of(faults_.refused_suites.begin(), faults_.refused_suites.end(), [&](const auto& r) {
    return r.first == name && (r.second == kAnyVersion || r.second == version);
  });
}

SuiteCounts Host::suite_counts(std::string_view name, A_long version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  SuiteCounts sum;
  for (const auto& [key, c] : counts_) {
    if (key.first == name && (version == kAnyVersion || key.second == version)) {
      sum.acquired += c.acquired;
      sum.released += c.released;
      sum.refused += c.refused;
    }
  }
  return sum;
}

bool Host::suites_balanced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compared per name and version, so an extra release of one suite cannot make up for a missing
  // one of another.
  return std::all_of(counts_.begin(), counts_.end(),
                     [](const auto& kv) { return kv.second.acquired == kv.second.released; });
}

int Host::live_worlds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(new_worlds_.size());
}

SPErr Host::acquire_suite(const char* name, A_long version, const void** suite) {
  // Cleared first, so a refusal leaves the module a null pointer and not an old value.
  if (suite != nullptr) *suite = nullptr;
  const std::string n = name != nullptr ? name : "";
  const void* table = nullptr;
  if (n == kPFANSISuite && version == kPFANSISuiteVersion1) {
    table = &kAnsiSuite;
  } else if (n == kPFWorldSuite && version == kPFWorldSuiteVersion2) {
    table = &world_suite_;
  } else if (n == kPFIterate8Suite && version == kPFIterate8SuiteVersion2) {
    table = &iterate8_;
  } else if (n == kPFIterate16Suite && version == kPFIterate16SuiteVersion2) {
    table = &iterate16_;
  } else if (n == kPFIterateFloatSuite && version == kPFIterateFloatSuiteVersion1) {
    table = &iterate_float_;
  }
  SPErr err = PF_Err_NONE;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SuiteCounts& c = counts_[{n, version}];
    if (table == nullptr || suite == nullptr || refused(n, version)) {
      err = kSuiteUnavailable;
      ++c.refused;
    } else {
      ++c.acquired;
    }
  }
  CallRecord rec{CallKind::AcquireSuite};
  rec.name = n;
  rec.version = version;
  rec.result = err;
  log_.add(std::move(rec));
  if (err == PF_Err_NONE) *suite = table;
  return err;
}

SPErr Host::release_suite(const char* name, A_long version) {
  const std::string n = name != nullptr ? name : "";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted without asking whether there was an acquire; a surplus shows up in suites_balanced()
    // instead of as an error.
    ++counts_[{n, version}].released;
  }
  CallRecord rec{CallKind::ReleaseSuite};
  rec.name = n;
  rec.version = version;
  log_.add(std::move(rec));
  return PF_Err_NONE;
}

PF_Err Host::new_world(A_long width, A_long height, PF_PixelFormat format, PF_EffectWorld* world) {
  PF_Err err = PF_Err_NONE;
  const std::optional<Depth> depth = depth_from_format(format);
  if (world == nullptr || width < 1 || height < 1 || !depth) {
    err = PF_Err_BAD_CALLBACK_PARAM;
  } else {
    try {
      // The module gets a copy of the world's description while the Host owns the pixels. The data
      // address is the key, so dispose_world() works with any copy of that description.
      auto owned = std::make_unique<World>(*depth, width, height);
      *world = *owned->get();
      std::lock_guard<std::mutex> lock(mutex_);
      new_worlds_.emplace(world->data, std::move(owned));
    } catch (const std::bad_alloc&) {
      err = PF_Err_OUT_OF_MEMORY;
    } catch (const std::invalid_argument&) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    }
  }
  CallRecord rec{CallKind::NewWorld};
  rec.rect = {0, 0, width, height};
  rec.format = format;
  rec.result = err;
  log_.add(std::move(rec));
  return err;
}

PF_Err Host::dispose_world(PF_EffectWorld* world) {
  PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
  if (world != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = new_worlds_.find(world->data);
    if (it != new_worlds_.end()) {
      // Erasing frees the pixels. The module's record is zeroed after that, so disposing of it
      // twice finds no entry and returns the error.
      new_worlds_.erase(it);
      *world = PF_EffectWorld{};
      err = PF_Err_NONE;
    }
  }
  CallRecord rec{CallKind::DisposeWorld};
  rec.result = err;
  log_.add(std::move(rec));
  return err;
}

PF_Err Host::iterate_generic(A_long iterations, void* refcon, api::GenericIterationFn fn) {
  const auto start = std::chrono::steady_clock::now();
  PF_Err fault = PF_Err_NONE;
  A_long fault_runs = 0;
  {
    // Both fault values are read under one lock, so they belong together. It is let go before the
    // iterations, because module code may call back into methods that take the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    fault = faults_.iterate_generic;
    fault_runs = faults_.iterate_generic_runs;
  }
  PF_Err err = PF_Err_NONE;
  if (fn == nullptr || iterations < 0) {
    err = PF_Err_BAD_CALLBACK_PARAM;
  } else {
    // A staged fault still runs part of the work: with 10 iterations and fault_runs 4, indices 0
    // to 3 run and are still told that the total is 10. The clamp keeps the number within 0 to
    // iterations.
    const A_long runs = fault != PF_Err_NONE ? std::clamp<A_long>(fault_runs, 0, iterations) : iterations;
    std::vector<PF_Err> results(static_cast<std::size_t>(runs), PF_Err_NONE);
    // Each iteration writes its own element, so the workers need no lock. An error does not stop
    // the other iterations.
    auto body = [&](int worker, A_long i) { results[static_cast<std::size_t>(i)] = fn(refcon, worker, i, iterations); };
    pool_.for_each(runs, body);
    err = fault != PF_Err_NONE ? fault : first_error(results);
  }
  CallRecord rec{CallKind::IterateGeneric};
  rec.count = iterations;
  rec.threads = pool_.size();
  rec.result = err;
  rec.duration_ns = nanoseconds_since(start);
  log_.add(std::move(rec));
  return err;
}

template <typename Pixel>
PF_Err Host::iterate(PF_EffectWorld* src, const PF_Rect* area, void* refcon, api::PixelIterationFn<Pixel> fn,
                     PF_EffectWorld* dst, A_long origin_x, A_long origin_y) {
  const auto start = std::chrono::steady_clock::now();
  constexpr Depth depth = DepthOf<Pixel>::value;
  CallRecord rec{CallKind::Iterate};
  rec.threads = pool_.size();
  rec.depth_bits = static_cast<int>(depth);
  PF_Err err = PF_Err_NONE;
  // A world of another depth would be read with the wrong pixel size. Null data is accepted only
  // when the world has no pixels to touch.
  const auto unusable = [](const PF_EffectWorld* w) {
    return depth_of(*w) != depth || (w->data == nullptr && w->width > 0 && w->height > 0);
  };
  if (fn == nullptr || dst == nullptr || unusable(dst) || (src != nullptr && unusable(src))) {
    err = PF_Err_BAD_CALLBACK_PARAM;
  } else {
    PF_Rect r{0, 0, dst->width, dst->height};
    if (area != nullptr) {
      // The area is cut to the destination, so no pixel outside it is written: a 100 x 50 world
      // with the area (-5, 10, 200, 60) gives (0, 10, 100, 50).
      r = {std::max(r.left, area->left), std::max(r.top, area->top), std::min(r.right, area->right),
           std::min(r.bottom, area->bottom)};
    }
    rec.rect = r;
    const A_long rows = r.bottom > r.top && r.right > r.left ? r.bottom - r.top : 0;
    rec.count = rows;
    std::vector<PF_Err> row_results(static_cast<std::size_t>(rows), PF_Err_NONE);
    auto body = [&](int, A_long task) {
      const A_long y = r.top + task;
      Pixel* out = pixel_at<Pixel>(dst, r.left, y);
      // Destination x where the source row starts and ends, within the area.
      A_long from = r.right;
      // With both at the right edge, the first span covers the whole row with null input. That is
      // how a row is run when there is no source or the row misses it.
      A_long to = r.right;
      Pixel* in = nullptr;
      const long long sy = static_cast<long long>(y) + origin_y;
      if (src != nullptr && sy >= 0 && sy < src->height) {
        // Destination x reads source x + origin_x, so the source covers [lo, hi). With an area
        // from 0 to 100, a source 80 wide and origin_x 30, lo is -30 and hi is 50: x 0 to 49 read
        // source 30 to 79, and 50 to 99 get null. With origin_x -30, x 0 to 29 get null and 30 to
        // 99 read source 0 to 69.
        const long long lo = -static_cast<long long>(origin_x);
        const long long hi = lo + src->width;
        from = static_cast<A_long>(std::clamp<long long>(lo, r.left, r.right));
        to = static_cast<A_long>(std::clamp<long long>(hi, from, r.right));
        if (to > from) in = pixel_at<Pixel>(src, static_cast<long long>(from) + origin_x, sy);
      }
      // The three spans lie left of the source, on it and right of it. The first error ends this
      // row but not the other rows.
      PF_Err e = run_span<Pixel>(fn, refcon, y, r.left, from, nullptr, out);
      if (e == PF_Err_NONE) e = run_span<Pixel>(fn, refcon, y, from, to, in, out + (from - r.left));
      if (e == PF_Err_NONE) e = run_span<Pixel>(fn, refcon, y, to, r.right, nullptr, out + (to - r.left));
      row_results[static_cast<std::size_t>(task)] = e;
    };
    pool_.for_each(rows, body);
    err = first_error(row_results);
  }
  rec.result = err;
  rec.duration_ns = nanoseconds_since(start);
  log_.add(std::move(rec));
  return err;
}

// The template is defined in this file, so code elsewhere can link against the pixel types listed
// here; a new one needs its own line.
template PF_Err Host::iterate<PF_Pixel8>(PF_EffectWorld*, const PF_Rect*, void*, api::PixelIterationFn<PF_Pixel8>,
                                         PF_EffectWorld*, A_long, A_long);
template PF_Err Host::iterate<PF_Pixel16>(PF_EffectWorld*, const PF_Rect*, void*, api::PixelIterationFn<PF_Pixel16>,
                                          PF_EffectWorld*, A_long, A_long);
template PF_Err Host::iterate<PF_PixelFloat>(PF_EffectWorld*, const PF_Rect*, void*,
                                             api::PixelIterationFn<PF_PixelFloat>, PF_EffectWorld*, A_long, A_long);

}  // namespace ostrel::refhost
