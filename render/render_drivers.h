// The render drivers: pre-render (area negotiation), smart render and legacy
// render. Each call is one render; nothing survives it. Every successful host
// checkout is checked in within the call, on every path.
#pragma once

#include <cstdint>

#include "engine/cell_table.h"
#include "platform/ae_effect_api.h"
#include "render/render_plan.h"

namespace ostrel {

struct LayerSize {
  std::int32_t width;
  std::int32_t height;
};

// The layer's size at the current downsampling, each side at least 1.
LayerSize downsampled_layer_size(const PF_InData& in_data);

// The input margin of pre-render, in pixels, from the raw cell parameters;
// capped at 1e8 (also for NaN).
std::int32_t input_margin(double downsample, double cell_size, double scale_u, double scale_v);

PF_Err pre_render(PF_InData* in_data, PF_PreRenderExtra* extra) noexcept;
void free_pre_render_data(void* data);

PF_Err smart_render(PF_InData* in_data, PF_SmartRenderExtra* extra);
PF_Err legacy_render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output);

// Shades every pixel of dst through the host's iteration suite of dst's depth.
PF_Err run_shading_pass(PF_InData* in_data, const RenderPlan& plan, PF_EffectWorld* src, PF_EffectWorld* dst);

}  // namespace ostrel
