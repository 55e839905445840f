// Driving one effect instance of a loaded module through its commands.
//
// An Effect sends the module the commands a compositing host sends and keeps
// what comes back: the About text, the global set-up values, the parameter
// definitions (in its ParamStore, whose values the caller then sets), and the
// output of a render. Renders take the downsampled layer as a World; reading
// and writing image files is the caller's business.
//
// SmartFX flow (smart_render): pre-render with output_request = the region;
// the input the module asks for is granted cut to (0, 0, W, H) and its
// pre-render data kept; an empty result_rect ends the render with a failure;
// otherwise the smart render gets a world holding exactly the granted
// rectangle of the layer and a zero-filled output world of the result
// rectangle's size; last, the pre-render data is freed through the function
// the module registered.
// Legacy flow (legacy_render): the output world is the region's size,
// output_origin is the region's (left, top), and parameter 0 holds the whole
// downsampled layer.
//
// The frame's time (Frame::current_time, time_step, time_scale) goes into
// PF_InData; animated parameters are checked out at the times the module asks
// for, and the legacy render's parameter array holds their values at the
// frame's time. Several renders may run at once on one Effect, from different
// threads: each has its own session, and counts only its own open checkouts.
//
// Every command is recorded in the Host's log when it returns. Module errors
// come back as codes; what the host itself cannot go on with is described in
// RenderResult::failure.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ae_effect_api.h"
#include "refhost/effect_context.h"
#include "refhost/host.h"
#include "refhost/module.h"
#include "refhost/params.h"
#include "refhost/world.h"

namespace ostrel::refhost {

struct AboutResult {
  PF_Err result = PF_Err_NONE;
  std::string text;  // return_msg up to its terminating zero
};

struct GlobalSetupResult {
  PF_Err result = PF_Err_NONE;
  A_u_long my_version = 0;
  A_long out_flags = 0;
  A_long out_flags2 = 0;
};

struct RenderResult {
  PF_Err pre_render_result = PF_Err_NONE;  // SmartFX only
  PF_Err result = PF_Err_NONE;             // the smart or legacy render's answer
  PF_LRect result_rect{};                  // the module's (SmartFX) or the region (legacy)
  PF_LRect max_result_rect{};              // SmartFX only
  PF_LRect granted{};                      // the input granted to checkout id 0 (SmartFX only)
  World output;                            // the output world, once the render ran
  std::string failure;                     // empty when the render went through
  int open_param_checkouts = 0;            // checkouts the module left open in this render
  int open_layer_checkouts = 0;
  // Legacy only: the parameter array the render command was given, by position
  // (its pointers are not valid later).
  std::vector<PF_ParamDef> params;
  bool ok() const noexcept { return failure.empty(); }
};

class Effect {
 public:
  Effect(const Module& module, Host& host);

  Host& host() const noexcept { return *host_; }
  ParamStore& params() noexcept { return *params_; }
  const ParamStore& params() const noexcept { return *params_; }

  // One command with the caller's own records; logged as a Command record.
  PF_Err call(PF_Cmd cmd, PF_InData& in_data, PF_OutData& out_data, PF_ParamDef* params[], PF_LayerDef* output,
              void* extra);

  AboutResult about();
  GlobalSetupResult global_setup();
  // Declares the parameters into a fresh store; num_params() is what the module said.
  PF_Err params_setup();
  A_long num_params() const noexcept { return num_params_; }

  // `layer` is the downsampled layer of a `frame.width` x `frame.height` layer
  // at the frame's downsampling; region is in its pixels.
  RenderResult smart_render(const World& layer, const Frame& frame, const PF_LRect& region);
  RenderResult legacy_render(const World& layer, const Frame& frame, const PF_LRect& region);

 private:
  std::string check_layer(const World& layer, const Frame& frame) const;

  api::EffectMainFn main_;
  Host* host_;
  std::unique_ptr<ParamStore> params_;
  A_long num_params_ = 0;
};

// The bitdepth field of the SmartFX inputs: 8, 16 or 32.
A_short bitdepth_of(Depth depth) noexcept;

}  // namespace ostrel::refhost
