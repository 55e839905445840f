// The host's side of one effect instance, as the module sees it through
// `effect_ref`.
//
// PF_InData's `effect_ref` points at an EffectContext, and every callback the
// module makes with that reference (add_param, checkout_param, checkin_param,
// abort, progress, and the SmartFX callbacks of a RenderSession) lands on it:
// the Host that answers suites and records calls, the ParamStore of the
// effect, and, during a render, the RenderSession that grants layers and hands
// out the output world. A context is cheap; make one per command if you like.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ae_effect_api.h"
#include "refhost/host.h"
#include "refhost/params.h"
#include "refhost/world.h"

namespace ostrel::refhost {

class RenderSession;

class EffectContext {
 public:
  EffectContext(Host& host, ParamStore& params, RenderSession* session = nullptr) noexcept
      : host_(&host), params_(&params), session_(session) {}
  // The frame of the command, which places unset point parameters (see ParamStore).
  EffectContext(Host& host, ParamStore& params, const Frame& frame, RenderSession* session = nullptr) noexcept
      : host_(&host), params_(&params), session_(session), frame_(frame) {}
  ~EffectContext() { tag_ = 0; }
  EffectContext(const EffectContext&) = delete;
  EffectContext& operator=(const EffectContext&) = delete;

  Host& host() const noexcept { return *host_; }
  ParamStore& params() const noexcept { return *params_; }
  RenderSession* session() const noexcept { return session_; }
  const Frame& frame() const noexcept { return frame_; }
  PF_ProgPtr effect_ref() noexcept { return this; }

  // The context behind an effect_ref, or null when it is not one.
  static EffectContext* from(PF_ProgPtr effect_ref) noexcept;

 private:
  static constexpr std::uint32_t kTag = 0x4F524858;  // marks a live context
  std::uint32_t tag_ = kTag;
  Host* host_;
  ParamStore* params_;
  RenderSession* session_;
  Frame frame_{};
};

// The host's state for the layers and output of one SmartFX frame.
//
// checkout_layer (pre-render) grants parameter 0 only, the request's rectangle
// cut to the downsampled layer (0, 0, W, H); checkout_layer_pixels then hands
// out a world holding exactly that rectangle of the layer, a copy made at the
// first checkout of the id and kept until the session ends; checkout_output
// hands out the output world the caller put in the session. Staged failures
// come from the Host's Faults.
class RenderSession {
 public:
  // `layer` is the downsampled layer and must outlive the session.
  explicit RenderSession(const World& layer) : layer_(&layer) {}
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // Callback tables whose functions find the session through effect_ref.
  static PF_PreRenderCallbacks pre_render_callbacks() noexcept;
  static PF_SmartRenderCallbacks smart_render_callbacks() noexcept;

  void set_output(World output);
  World take_output();
  // The rectangle granted to a checkout id, if it was checked out.
  std::optional<PF_LRect> granted(A_long checkout_id) const;
  // checkout_layer_pixels calls not yet checked in.
  int open_layer_checkouts() const;

  // The callbacks' work, reachable for tests as well.
  PF_LRect grant(A_long checkout_id, const PF_LRect& request);
  PF_Err checkout_pixels(A_long checkout_id, PF_EffectWorld** pixels);
  PF_Err checkin_pixels(A_long checkout_id);
  PF_EffectWorld* output_world() noexcept { return output_.get(); }
  const World& layer() const noexcept { return *layer_; }

 private:
  struct Pixels {
    std::unique_ptr<World> world;
    int open = 0;
  };
  const World* layer_;
  mutable std::mutex mutex_;
  std::map<A_long, PF_LRect> granted_;
  std::map<A_long, Pixels> pixels_;
  World output_;
};

// PF_InData for a command: the context's frame sizes, downsampling, output origin
// and time (current_time, time_step = local_time_step, time_scale, total_time;
// 0, 1, 1 and 1 unless the frame says otherwise), the host's basic suite, effect_ref = the
// context, and the interact callbacks bound to it (the ones it does not offer
// stop the process when called), the API version this host speaks, a silent
// sound world.
PF_InData make_in_data(EffectContext& context);

}  // namespace ostrel::refhost
