// The reference host's services, as a module reaches them.
//
// A Host is one running host application: the basic suite (SPBasicSuite) and
// the suites it hands out ("PF ANSI Suite" 1, "PF World Suite" 2, "PF Iterate8
// Suite" 2, "PF iterate16 Suite" 2, "PF iterateFloat Suite" 1, each with
// every slot of the host's layout; the slots it does not offer stop the
// process when called, see unoffered.h), the worker
// threads behind the iteration services, the call log, the per-suite acquire
// and release counts, and the failures a test asks it to stage.
//
// Suite functions receive no context pointer, so every Host takes one of a
// fixed number of slots for its lifetime, and its suite tables hold functions
// bound to that slot; a call through them reaches exactly this Host. Several
// Hosts may live at once (up to kMaxHosts), and one Host may serve several
// threads at once: everything it records is guarded.
//
// Iteration rules, which make the outcome independent of the thread count:
// - iterate_generic runs every index 0 .. count - 1 exactly once, spread over
//   the workers, and answers the first non-zero result in index order.
// - iterate calls the pixel function once per destination pixel of the area
//   (the whole destination when null), rows spread over the workers. A row
//   stops at its first non-zero result; the other rows still run. The answer is
//   the first non-zero result in row order. The source pixel passed is the one
//   at the same (x, y) of the source world (shifted by the origin for
//   iterate_origin), and null where there is no source world or the point
//   lies outside it. Worlds whose depth does not match the suite are refused
//   with PF_Err_BAD_CALLBACK_PARAM.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/effect_api_support.h"
#include "refhost/call_log.h"
#include "refhost/worker_pool.h"
#include "refhost/world.h"

namespace ostrel::refhost {

// What AcquireSuite answers for a suite it does not hand out or refuses.
constexpr SPErr kSuiteUnavailable = static_cast<SPErr>(api::four_char_code('S', 'U', 'I', 'T'));
// A version that stands for every version of a suite.
constexpr A_long kAnyVersion = -1;

struct SuiteCounts {
  int acquired = 0;  // successful AcquireSuite calls
  int released = 0;  // ReleaseSuite calls
  int refused = 0;   // AcquireSuite calls answered with an error
};

// Failures the host stages on request; all off at first.
struct Faults {
  // Suites AcquireSuite refuses: (name, version or kAnyVersion).
  std::vector<std::pair<std::string, A_long>> refused_suites;
  // iterate_generic answers this code when non-zero, after running the indices
  // 0 .. iterate_generic_runs - 1 (none when 0; all of them when >= count).
  PF_Err iterate_generic = PF_Err_NONE;
  A_long iterate_generic_runs = 0;
  // checkout_param of these indices answers the code and leaves the definition untouched.
  std::map<PF_ParamIndex, PF_Err> checkout_param;
  // add_param call number k (1-based, counted per effect) answers the code and
  // adds nothing; while no earlier call was refused, call k asks for position k.
  std::map<int, PF_Err> add_param;
  PF_Err checkout_layer = PF_Err_NONE;
  PF_Err checkout_layer_pixels = PF_Err_NONE;
  PF_Err checkout_output = PF_Err_NONE;
  bool null_output = false;  // checkout_output answers 0 with a null world
};

class Host {
 public:
  static constexpr int kMaxHosts = 64;

  // threads >= 1: the workers of the iteration services, the calling thread
  // included. Throws std::invalid_argument, or std::runtime_error when
  // kMaxHosts hosts are alive.
  explicit Host(int threads = 1);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  SPBasicSuite* basic_suite() noexcept { return &basic_; }
  int threads() const noexcept { return pool_.size(); }
  CallLog& log() noexcept { return log_; }
  const CallLog& log() const noexcept { return log_; }

  void set_faults(Faults faults);
  Faults faults() const;
  void clear_faults() { set_faults(Faults{}); }

  SuiteCounts suite_counts(std::string_view name, A_long version = kAnyVersion) const;
  // True when every suite acquired has been released as often.
  bool suites_balanced() const;
  // Worlds made with PF_NewWorld and not yet disposed.
  int live_worlds() const;

  // The services behind the suite tables, callable directly as well.
  SPErr acquire_suite(const char* name, A_long version, const void** suite);
  SPErr release_suite(const char* name, A_long version);
  PF_Err new_world(A_long width, A_long height, PF_PixelFormat format, PF_EffectWorld* world);
  PF_Err dispose_world(PF_EffectWorld* world);
  PF_Err iterate_generic(A_long iterations, void* refcon, api::GenericIterationFn fn);
  template <typename Pixel>
  PF_Err iterate(PF_EffectWorld* src, const PF_Rect* area, void* refcon, api::PixelIterationFn<Pixel> fn,
                 PF_EffectWorld* dst, A_long origin_x = 0, A_long origin_y = 0);

  // Fault lookups for the callbacks of an effect (see EffectContext).
  PF_Err checkout_param_fault(PF_ParamIndex index) const;
  PF_Err add_param_fault(int call_number) const;

 private:
  bool refused(const std::string& name, A_long version) const;  // mutex_ held

  WorkerPool pool_;  // first, so that a slot is only claimed once the workers run
  std::size_t slot_;
  CallLog log_;
  mutable std::mutex mutex_;
  Faults faults_;
  std::map<std::pair<std::string, A_long>, SuiteCounts> counts_;
  std::map<void*, std::unique_ptr<World>> new_worlds_;

  SPBasicSuite basic_{};
  PF_WorldSuite2 world_suite_{};
  PF_Iterate8Suite2 iterate8_{};
  PF_iterate16Suite2 iterate16_{};
  PF_iterateFloatSuite1 iterate_float_{};
};

extern template PF_Err Host::iterate<PF_Pixel8>(PF_EffectWorld*, const PF_Rect*, void*,
                                                api::PixelIterationFn<PF_Pixel8>, PF_EffectWorld*, A_long,
                                                A_long);
extern template PF_Err Host::iterate<PF_Pixel16>(PF_EffectWorld*, const PF_Rect*, void*,
                                                 api::PixelIterationFn<PF_Pixel16>, PF_EffectWorld*, A_long,
                                                 A_long);
extern template PF_Err Host::iterate<PF_PixelFloat>(PF_EffectWorld*, const PF_Rect*, void*,
                                                    api::PixelIterationFn<PF_PixelFloat>, PF_EffectWorld*,
                                                    A_long, A_long);

}  // namespace ostrel::refhost
