// The effect's parameters, described once.
//
// The table below is the one place that says where each parameter sits in the
// host's parameter array, which persistent id it carries, its type, name,
// default, range and flags. Parameter set-up declares from it and the render
// drivers read values through its positions.
//
// The ids are what saved projects refer to: they never change, whatever the
// order or names of the parameters become. They are deliberately not in list
// order ("Sample" is 29, "Gap Width" 28).
#pragma once

#include <cstdint>

#include "platform/ae_effect_api.h"
#include "render/render_plan.h"

namespace ostrel {

// Positions in the host's parameter array.
enum ParamIndex : PF_ParamIndex {
  kParamInput = 0,  // the effect's input layer, supplied by the host
  kParamGridGroup = 1,
  kParamGeometry = 2,
  kParamCenter = 3,
  kParamAnchor = 4,
  kParamRotation = 5,
  kParamCellSize = 6,
  kParamScaleU = 7,
  kParamScaleV = 8,
  kParamGridGroupEnd = 9,
  kParamMosaicGroup = 10,
  kParamSample = 11,
  kParamGap = 12,
  kParamMosaicGroupEnd = 13,
  kParamRenderingGroup = 14,
  kParamAntialias = 15,
  kParamRenderingGroupEnd = 16,
  kParamCount = 17,  // the input layer and the sixteen declared parameters
};

struct ParamSpec {
  PF_ParamIndex index;
  A_long id;  // persistent: saved projects refer to it
  PF_ParamType type;
  const char* name;
  PF_ParamFlags flags;
  // Popup
  const char* choices;
  A_short num_choices;
  A_short popup_default;
  // Float slider
  PF_FpShort valid_min;
  PF_FpShort valid_max;
  PF_FpShort slider_min;
  PF_FpShort slider_max;
  PF_FpShort slider_default;
  A_short precision;
  A_short display_flags;
  // Checkbox
  PF_Boolean checkbox_default;
  // Point: default position as a fraction of the layer, 16.16
  PF_Fixed point_default;
};

inline constexpr int kDeclaredParamCount = kParamCount - 1;
extern const ParamSpec kParamSpecs[kDeclaredParamCount];

// The table entry of the parameter at array position `index` (1..16).
const ParamSpec& param_spec(PF_ParamIndex index);

// Fills a zeroed PF_ParamDef from its table entry, ready for add_param.
void fill_param_def(const ParamSpec& spec, PF_ParamDef& def);

// Declares the sixteen parameters through add_param and sets num_params.
PF_Err declare_params(PF_InData* in_data, PF_OutData* out_data);

// The plan inputs from a parameter array shaped like the host's (positions
// 1..16 non-null) and the PF_InData of the render.
PlanInputs plan_inputs(PF_ParamDef* const* params, const PF_InData& in_data);

}  // namespace ostrel
