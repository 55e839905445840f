/*
 * Works out how much of the input layer a render needs, then turns the host's parameters into a
 * RenderPlan and shades the output from it. On the smart path pre_render leaves the granted input
 * rectangle in pre_render_data, and smart_render reads it back to place the source pixels;
 * legacy_render takes parameters and source straight from its arguments. Both renders keep one
 * order: build the plan, set source placement and clamp rectangle in output-buffer pixels, compute
 * the cell colours, then run the shading pass. Two scope guards hand parameters and input pixels
 * back to the host on early returns and exceptions.
 */
#include "render/render_drivers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/numeric.h"
#include "engine/shading.h"
#include "host/effect_api_support.h"
#include "host/params.h"
#include "host/suites.h"

namespace ostrel {

namespace {

constexpr double kMarginCap = 100000000.0;  // pixels: at most the whole layer
// Ties pre_render's checkout_layer to the pixel checkout and check-in in smart_render, so all
// three must use the same id.
constexpr A_long kInputCheckoutId = 0;

A_long positive_time_step(const PF_InData& in_data) { return in_data.time_step > 0 ? in_data.time_step : 1; }

// Rounds halves up: 1001 pixels at 1/2 give 500.5 + 0.5 = 501. The product is taken in double, so
// size x num cannot overflow 32 bits.
std::int32_t downsampled_side(A_long size, A_long num, A_u_long den) {
  const auto d = static_cast<std::int32_t>(den);  // anything below 1 counts as 1
  const double v = static_cast<double>(size) * num / std::max<std::int32_t>(1, d) + 0.5;
  return std::max<std::int32_t>(1, trunc_i32(v));
}

std::int32_t clamp_to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Parameters 1..16 checked out at the current time, in a pointer array shaped
// like the one the host passes with the legacy render.
class ParamCheckouts {
 public:
  // A refusal does not stop the loop; the remaining parameters are still tried, and only the first
  // error is kept. Entry 0 stays null, so smart_render must get its source from
  // checkout_layer_pixels instead.
  explicit ParamCheckouts(PF_InData* in_data) : in_data_(in_data) {
    for (PF_ParamIndex i = 1; i < kParamCount; ++i) {
      const PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, i, in_data->current_time,
                                                       positive_time_step(*in_data), in_data->time_scale,
                                                       &slots_[i]);
      if (err == PF_Err_NONE) {
        // Set only on success: a non-null entry means a check-in is still owed.
        ptrs_[i] = &slots_[i];
      } else if (first_error_ == PF_Err_NONE) {
        first_error_ = err;
      }
    }
  }
  ~ParamCheckouts() { check_in(); }
  // A copy would check the same parameters in twice, and its pointers would still aim at the other
  // object's slots_.
  ParamCheckouts(const ParamCheckouts&) = delete;
  ParamCheckouts& operator=(const ParamCheckouts&) = delete;

  // Checks every successful checkout back in, in ascending order, once.
  void check_in() {
    for (PF_ParamIndex i = 1; i < kParamCount; ++i) {
      if (ptrs_[i] != nullptr) {
        in_data_->inter.checkin_param(in_data_->effect_ref, ptrs_[i]);
        // Nulling the entry makes the destructor's call do nothing after an explicit check_in().
        ptrs_[i] = nullptr;
      }
    }
  }

  PF_Err first_error() const { return first_error_; }
  PF_ParamDef* const* params() const { return ptrs_; }

 private:
  PF_InData* in_data_;
  PF_ParamDef slots_[kParamCount] = {};
  PF_ParamDef* ptrs_[kParamCount] = {};
  PF_Err first_error_ = PF_Err_NONE;
};

// Checks the smart render's input back in when the driver leaves, by return
// or by exception, exactly when its checkout succeeded.
class InputCheckin {
 public:
  InputCheckin(PF_InData* in_data, PF_SmartRenderExtra* extra, bool checked_out)
      : in_data_(in_data), extra_(extra), pending_(checked_out) {}
  ~InputCheckin() { release(); }
  InputCheckin(const InputCheckin&) = delete;
  InputCheckin& operator=(const InputCheckin&) = delete;
  void release() {
    if (pending_) {
      // Cleared before the host call, so the destructor cannot check the layer in a second time
      // after an explicit release().
      pending_ = false;
      extra_->cb->checkin_layer_pixels(in_data_->effect_ref, kInputCheckoutId);
    }
  }

 private:
  PF_InData* in_data_;
  PF_SmartRenderExtra* extra_;
  bool pending_;
};

// Shades all of dst with the suite for one pixel type. The pass is a local whose callback and
// refcon go to the host, so it has to stay alive until iterate returns.
template <typename Pixel>
PF_Err iterate_with(SuiteScope& scope, PF_InData* in_data, const RenderPlan& plan, PF_EffectWorld* src,
                    PF_EffectWorld* dst) {
  using Iteration = api::PixelIterationSuite<Pixel>;
  const auto& iter = scope.get<typename Iteration::Suite>(Iteration::name, Iteration::version);
  ShadingPass<Pixel> pass;
  pass.prepare(plan, dst->width, dst->height);
  // The null area means the whole frame; 0 and dst->height are the progress range reported to the
  // host.
  return iter.iterate(in_data, 0, dst->height, src, nullptr, pass.refcon(), pass.callback(), dst);
}

}  // namespace

LayerSize downsampled_layer_size(const PF_InData& in_data) {
  return {downsampled_side(in_data.width, in_data.downsample_x.num, in_data.downsample_x.den),
          downsampled_side(in_data.height, in_data.downsample_y.num, in_data.downsample_y.den)};
}

// Takes the cell's diagonal, which does not depend on the grid's rotation, plus 20 percent and 2
// pixels. A 30-pixel cell at 100 percent both ways and full resolution gives 42.43 x 1.2 + 2 =
// 52.9, so 53.
std::int32_t input_margin(double downsample, double cell_size, double scale_u, double scale_v) {
  const double s = downsample * cell_size;
  const double a = s * scale_u / 100.0;
  const double b = s * scale_v / 100.0;
  const double m = std::sqrt(a * a + b * b) * 1.2 + 2.0;
  // A NaN margin (from NaN parameters) takes the cap like any huge one.
  if (!(m <= kMarginCap)) return static_cast<std::int32_t>(kMarginCap);
  return ceil_i32(m);
}

PF_Err pre_render(PF_InData* in_data, PF_PreRenderExtra* extra) noexcept {
  const LayerSize layer = downsampled_layer_size(*in_data);
  const PF_LRect& req = extra->input->output_request.rect;
  PF_PreRenderOutput& out = *extra->output;
  out.result_rect = {std::max(0, req.left), std::max(0, req.top), std::min(req.right, layer.width),
                     std::min(req.bottom, layer.height)};
  out.max_result_rect = {0, 0, layer.width, layer.height};
  out.solid = 0;

  // Copied whole so that the request's other fields carry over to the input; only the rectangle is
  // replaced.
  PF_RenderRequest input_request = extra->input->output_request;
  input_request.rect = out.result_rect;

  const A_long time_step = positive_time_step(*in_data);
  const PF_ParamIndex cell_params[3] = {kParamCellSize, kParamScaleU, kParamScaleV};
  PF_ParamDef defs[3] = {};
  bool ok[3] = {};
  for (int k = 0; k < 3; ++k) {
    ok[k] = in_data->inter.checkout_param(in_data->effect_ref, cell_params[k], in_data->current_time, time_step,
                                          in_data->time_scale, &defs[k]) == PF_Err_NONE;
  }
  // Without the cell size, ask for the whole layer.
  std::int32_t margin = static_cast<std::int32_t>(kMarginCap);
  if (ok[0] && ok[1] && ok[2]) {
    // A zero denominator gives infinity or NaN here, and input_margin turns either into the cap.
    const double ds = static_cast<double>(in_data->downsample_x.num) / static_cast<double>(in_data->downsample_x.den);
    margin = input_margin(ds, defs[0].u.fs_d.value, defs[1].u.fs_d.value, defs[2].u.fs_d.value);
  }
  for (int k = 0; k < 3; ++k) {
    if (ok[k]) in_data->inter.checkin_param(in_data->effect_ref, &defs[k]);
  }

  const PF_LRect& r = out.result_rect;
  // With a margin of 53 in a 1920-wide layer, a result spanning 100 to 200 asks for 47 to 253.
  // Left and top cannot underflow, since they start at 0 or more and the margin is at most 1e8;
  // right and bottom are added in 64 bits because they could overflow.
  input_request.rect = {std::max(0, r.left - margin), std::max(0, r.top - margin),
                        clamp_to_i32(std::min<std::int64_t>(static_cast<std::int64_t>(r.right) + margin, layer.width)),
                        clamp_to_i32(std::min<std::int64_t>(static_cast<std::int64_t>(r.bottom) + margin, layer.height))};

  PF_CheckoutResult checkout{};
  extra->cb->checkout_layer(in_data->effect_ref, kParamInput, kInputCheckoutId, &input_request,
                            in_data->current_time, time_step, in_data->time_scale, &checkout);

  // This function is noexcept, so the allocation must not throw. Without the rectangle the render
  // still succeeds, but no source placement is passed on.
  auto* granted = new (std::nothrow) PF_LRect;
  if (granted != nullptr) {
    *granted = checkout.result_rect;
    out.pre_render_data = granted;
    out.delete_pre_render_data_func = free_pre_render_data;
  }
  return PF_Err_NONE;
}

// Must match the plain new of a PF_LRect in pre_render; the host calls it through
// delete_pre_render_data_func.
void free_pre_render_data(void* data) { delete static_cast<PF_LRect*>(data); }

PF_Err run_shading_pass(PF_InData* in_data, const RenderPlan& plan, PF_EffectWorld* src, PF_EffectWorld* dst) {
  SuiteScope scope(in_data->pica_basicP);
  const PF_PixelFormat format = query_pixel_format(in_data, dst);
  if (format == PF_PixelFormat_ARGB128) {
    return iterate_with<PF_PixelFloat>(scope, in_data, plan, src, dst);
  }
  if (format == PF_PixelFormat_ARGB64) {
    return iterate_with<PF_Pixel16>(scope, in_data, plan, src, dst);
  }
  // Any format other than the two above is shaded as 8-bit.
  return iterate_with<PF_Pixel8>(scope, in_data, plan, src, dst);
}

PF_Err smart_render(PF_InData* in_data, PF_SmartRenderExtra* extra) {
  PF_EffectWorld* input = nullptr;
  const PF_Err e_in = extra->cb->checkout_layer_pixels(in_data->effect_ref, kInputCheckoutId, &input);
  // A failed input checkout does not end the render: the plan then keeps its zero source width and
  // height, and drawing goes on.
  InputCheckin input_checkin(in_data, extra, e_in == PF_Err_NONE);

  PF_EffectWorld* output = nullptr;
  const PF_Err e_out = extra->cb->checkout_output(in_data->effect_ref, &output);
  if (e_out != PF_Err_NONE || output == nullptr) return e_out;  // nothing drawn

  ParamCheckouts params(in_data);
  // A parameter without a value leaves no plan to build: draw nothing and
  // report the host's refusal.
  if (params.first_error() != PF_Err_NONE) return params.first_error();

  std::unique_ptr<RenderPlan> plan(new (std::nothrow) RenderPlan{});
  // This is what the caller gets when the plan cannot be allocated; otherwise it is overwritten.
  PF_Err result = PF_Err_INTERNAL_STRUCT_DAMAGED;
  const PF_LRect& req = extra->input->output_request.rect;
  // L and T repeat the left and top of pre_render's result_rect, the layer position taken as
  // output pixel (0, 0). Change both places together.
  const std::int32_t L = std::max(0, req.left);
  const std::int32_t T = std::max(0, req.top);
  if (plan) {
    result = build_render_plan(plan_inputs(params.params(), *in_data), *plan);
    plan->origin_x -= L;
    plan->origin_y -= T;
    plan->src_world = input;
    const auto* granted = static_cast<const PF_LRect*>(extra->input->pre_render_data);
    if (e_in == PF_Err_NONE && input != nullptr && granted != nullptr) {
      // If the output starts at layer column 100 and the granted input at 47, source column 0 lies
      // at output column -53.
      plan->src_offset_x = clamp_to_i32(static_cast<std::int64_t>(granted->left) - L);
      plan->src_offset_y = clamp_to_i32(static_cast<std::int64_t>(granted->top) - T);
      const std::int64_t gw = static_cast<std::int64_t>(granted->right) - granted->left;
      const std::int64_t gh = static_cast<std::int64_t>(granted->bottom) - granted->top;
      // Limited by both the granted rectangle and the real buffer, and never negative, so the
      // readable extent does not exceed either.
      plan->src_width = clamp_to_i32(std::max<std::int64_t>(0, std::min<std::int64_t>(gw, input->width)));
      plan->src_height = clamp_to_i32(std::max<std::int64_t>(0, std::min<std::int64_t>(gh, input->height)));
    }
  }
  // All pixel work runs from the plan alone.
  params.check_in();

  if (plan) {
    const LayerSize layer = downsampled_layer_size(*in_data);
    // The whole layer in output-buffer pixels: for a 1920-wide layer and L = 100 it runs from -100
    // to 1820.
    plan->clamp_left = -L;
    plan->clamp_top = -T;
    plan->clamp_right = layer.width - L;
    plan->clamp_bottom = layer.height - T;
    // The plan refers to the cells by raw pointer, so both objects must outlive the shading pass.
    CellTable cell_table;
    FinishedCells finished;
    compute_cell_colors(in_data, *plan, *output, cell_table, &finished);
    // The output world is both the iteration's source and its destination:
    // the shading reads its source pixels through the plan only.
    result = run_shading_pass(in_data, *plan, output, output);
  }
  // Held until here because plan->src_world points at the input's pixels during both the cell pass
  // and the shading.
  input_checkin.release();
  return result;
}

// Nothing is checked out here, so nothing needs checking in. build_render_plan already subtracts
// the output origin from the grid's origin, so unlike smart_render no further shift follows.
PF_Err legacy_render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
  auto plan = std::make_unique<RenderPlan>();  // out of memory raises, as the entry point expects
  PF_Err result = build_render_plan(plan_inputs(params, *in_data), *plan);
  PF_EffectWorld* input = &params[kParamInput]->u.ld;
  // The source's extent in output-buffer coordinates is also the clamp rectangle.
  const std::int64_t ox = in_data->output_origin_x;
  const std::int64_t oy = in_data->output_origin_y;
  plan->src_world = input;
  // With an output origin of 20 and a 100-wide input, the source starts at output column -20 and
  // the clamp rectangle runs from -20 to 80.
  plan->src_offset_x = clamp_to_i32(-ox);
  plan->src_offset_y = clamp_to_i32(-oy);
  plan->src_width = std::max(0, input->width);
  plan->src_height = std::max(0, input->height);
  plan->clamp_left = clamp_to_i32(-ox);
  plan->clamp_top = clamp_to_i32(-oy);
  plan->clamp_right = clamp_to_i32(-ox + input->width);
  plan->clamp_bottom = clamp_to_i32(-oy + input->height);
  CellTable cell_table;
  FinishedCells finished;
  compute_cell_colors(in_data, *plan, *output, cell_table, &finished);
  if (result == PF_Err_NONE) result = run_shading_pass(in_data, *plan, input, output);
  return result;
}

}  // namespace ostrel
