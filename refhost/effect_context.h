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

#include "platform/ae_effect_api.h"
#include "refhost/host.h"
#include "refhost/params.h"

namespace ostrel::refhost {

class RenderSession;

// The frame as PF_InData describes it.
struct Frame {
  A_long width = 0;  // full-resolution layer size
  A_long height = 0;
  PF_RationalScale downsample_x{1, 1};
  PF_RationalScale downsample_y{1, 1};
  A_long output_origin_x = 0;
  A_long output_origin_y = 0;
};

class EffectContext {
 public:
  EffectContext(Host& host, ParamStore& params, RenderSession* session = nullptr) noexcept
      : host_(&host), params_(&params), session_(session) {}
  ~EffectContext() { tag_ = 0; }
  EffectContext(const EffectContext&) = delete;
  EffectContext& operator=(const EffectContext&) = delete;

  Host& host() const noexcept { return *host_; }
  ParamStore& params() const noexcept { return *params_; }
  RenderSession* session() const noexcept { return session_; }
  PF_ProgPtr effect_ref() noexcept { return this; }

  // The context behind an effect_ref, or null when it is not one.
  static EffectContext* from(PF_ProgPtr effect_ref) noexcept;

 private:
  static constexpr std::uint32_t kTag = 0x4F524858;  // marks a live context
  std::uint32_t tag_ = kTag;
  Host* host_;
  ParamStore* params_;
  RenderSession* session_;
};

// PF_InData for a command: the frame's sizes, downsampling and output origin,
// time 0 with step 1 and scale 1, the host's basic suite, effect_ref = the
// context, and the interact callbacks bound to it.
PF_InData make_in_data(EffectContext& context, const Frame& frame);

}  // namespace ostrel::refhost
