/*
 * Carries the effect's parameters in both directions between one constant table and the host.
 * declare_params walks kParamSpecs, has fill_param_def turn each row into a PF_ParamDef and offers
 * it through add_param; at render time plan_inputs reads the host's values back from the same
 * positions. The link between the two is row order: rows are appended as they stand, so a row's
 * place in the table decides where its value turns up later.
 */
#include "host/params.h"

#include <cstring>

#include "host/effect_api_support.h"

namespace ostrel {

namespace {

constexpr PF_ParamFlags kCollapse = PF_ParamFlag_COLLAPSE_TWIRLY;
// In 16.16, where 1.0 is 65536, this is 50 * 65536 = 3276800, well inside 32 bits.
constexpr PF_Fixed kHalf = api::kFixedOne * 50;  // 50 %: the middle of the layer

// The builders fill ParamSpec by position, so their value lists must follow its member order.
// Columns that a type does not use stay zero or null.
constexpr ParamSpec group_start(PF_ParamIndex index, A_long id, const char* name, PF_ParamFlags flags) {
  return {index, id, PF_Param_GROUP_START, name, flags, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}
constexpr ParamSpec group_end(PF_ParamIndex index, A_long id) {
  return {index, id, PF_Param_GROUP_END, "", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}
// The default is fixed at 1 because popup values count from 1, so the first name in choices is
// preselected. count must equal the number of names between the bars: "Vertex|Face" goes with 2.
constexpr ParamSpec popup(PF_ParamIndex index, A_long id, const char* name, PF_ParamFlags flags,
                          const char* choices, A_short count) {
  return {index, id, PF_Param_POPUP, name, flags, choices, count, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}
// vmin and vmax bound what can be entered, smin and smax only the slider's travel. Cell Size
// accepts 2 to 8000, but its slider runs from 4 to 1000.
constexpr ParamSpec float_slider(PF_ParamIndex index, A_long id, const char* name, PF_FpShort vmin,
                                 PF_FpShort vmax, PF_FpShort smin, PF_FpShort smax, PF_FpShort dflt,
                                 A_short display) {
  return {index, id, PF_Param_FLOAT_SLIDER, name, kCollapse, nullptr, 0, 0, vmin, vmax, smin, smax, dflt,
          1, display, 0, 0};
}

}  // namespace

// Row k must hold position k + 1, because param_spec finds a row by subtracting one and
// declare_params appends in this order. A new row therefore also needs its ParamIndex value moved
// into step, while existing ids stay as they are.
const ParamSpec kParamSpecs[kDeclaredParamCount] = {
    group_start(kParamGridGroup, 1, "Grid", 0),
    popup(kParamGeometry, 2, "Grid Geometry", 0, "Square|Diamond|Triangle|Hex", 4),
    {kParamCenter, 3, PF_Param_POINT, "Grid Center", 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kHalf},
    popup(kParamAnchor, 4, "Grid Anchor", kCollapse, "Vertex|Face", 2),
    {kParamRotation, 5, PF_Param_ANGLE, "Grid Rotation", kCollapse, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    float_slider(kParamCellSize, 6, "Cell Size", 2, 8000, 4, 1000, 100, PF_ValueDisplayFlag_NONE),
    float_slider(kParamScaleU, 7, "Cell Scale U", 10, 1000, 10, 400, 100, PF_ValueDisplayFlag_PERCENT),
    float_slider(kParamScaleV, 8, "Cell Scale V", 10, 1000, 10, 400, 100, PF_ValueDisplayFlag_PERCENT),
    group_end(kParamGridGroupEnd, 9),
    group_start(kParamMosaicGroup, 10, "Mosaic", 0),
    popup(kParamSample, 29, "Sample", 0, "Average|Center", 2),
    float_slider(kParamGap, 28, "Gap Width", 0, 8000, 0, 50, 0, PF_ValueDisplayFlag_NONE),
    group_end(kParamMosaicGroupEnd, 23),
    group_start(kParamRenderingGroup, 24, "Rendering", kCollapse),
    {kParamAntialias, 25, PF_Param_CHECKBOX, "Antialiasing", kCollapse, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
    group_end(kParamRenderingGroupEnd, 27),
};

// The input layer has no row, hence the shift: kParamGeometry, position 2, is row 1. The index is
// not checked, so position 0 must not be passed.
const ParamSpec& param_spec(PF_ParamIndex index) { return kParamSpecs[index - 1]; }

void fill_param_def(const ParamSpec& spec, PF_ParamDef& def) {
  // Members that no case below sets, such as ui_flags and the angle's limits, reach the host as
  // zero.
  std::memset(&def, 0, sizeof def);
  def.flags = spec.flags;
  def.param_type = spec.type;
  auto& name = api::param_name(def);
  // strncpy adds no terminator when the source fills the count, so the last byte is set
  // separately; longer names are cut.
  std::strncpy(name, spec.name, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  switch (spec.type) {
    case PF_Param_POPUP:
      def.u.pd.value = spec.popup_default;
      def.u.pd.dephault = spec.popup_default;
      def.u.pd.num_choices = spec.num_choices;
      // The pointer is handed over without copying the text. The table's strings are literals, so
      // they outlive the local PF_ParamDef.
      def.u.pd.u.namesptr = spec.choices;
      break;
    case PF_Param_POINT:
      def.u.td.x_value = def.u.td.x_dephault = spec.point_default;
      def.u.td.y_value = def.u.td.y_dephault = spec.point_default;
      def.u.td.restrict_bounds = 0;  // the lattice centre may leave the layer
      break;
    case PF_Param_ANGLE:
      def.u.ad.value = def.u.ad.dephault = 0;
      break;
    case PF_Param_FLOAT_SLIDER:
      def.u.fs_d.value = spec.slider_default;
      def.u.fs_d.dephault = spec.slider_default;
      def.u.fs_d.valid_min = spec.valid_min;
      def.u.fs_d.valid_max = spec.valid_max;
      def.u.fs_d.slider_min = spec.slider_min;
      def.u.fs_d.slider_max = spec.slider_max;
      def.u.fs_d.precision = spec.precision;
      def.u.fs_d.display_flags = spec.display_flags;
      break;
    case PF_Param_CHECKBOX:
      def.u.bd.value = spec.checkbox_default;
      def.u.bd.dephault = spec.checkbox_default;
      def.u.bd.u.nameptr = "";
      break;
    default:  // group start and end carry only type, name, flags and id
      break;
  }
  def.uu.id = spec.id;
}

namespace {

// Popups, the point and the sliders are always offered, and a refusal ends the
// declaration at once. Groups, the angle and the checkbox share one held
// error: once one of them is refused, the later ones are no longer offered.
bool always_offered(PF_ParamType type) {
  return type == PF_Param_POPUP || type == PF_Param_POINT || type == PF_Param_FLOAT_SLIDER;
}

}  // namespace

// Returns a refusal of a popup, point or slider at once, leaving num_params untouched. Otherwise
// it returns the first refusal among the remaining types: later ones are skipped once held is set,
// so nothing overwrites it.
PF_Err declare_params(PF_InData* in_data, PF_OutData* out_data) {
  PF_Err held = PF_Err_NONE;
  for (const ParamSpec& spec : kParamSpecs) {
    const bool always = always_offered(spec.type);
    if (!always && held != PF_Err_NONE) continue;
    PF_ParamDef def;
    fill_param_def(spec, def);
    // Index -1 appends to the end of the host's list, which is what makes table order become array
    // position.
    const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    if (always) {
      if (err != PF_Err_NONE) return err;
    } else {
      held = err;
    }
  }
  // Counts the input layer too, although add_param is not called for it: 17, not 16.
  out_data->num_params = kParamCount;
  return held;
}

// Copies values without rescaling them: popups still count from 1 and the scales are still
// percentages, 100 meaning unscaled.
PlanInputs plan_inputs(PF_ParamDef* const* params, const PF_InData& in_data) {
  PlanInputs in{};
  in.geometry = params[kParamGeometry]->u.pd.value;
  in.center_x = params[kParamCenter]->u.td.x_value;
  in.center_y = params[kParamCenter]->u.td.y_value;
  in.anchor = params[kParamAnchor]->u.pd.value;
  in.rotation = params[kParamRotation]->u.ad.value;
  in.cell_size = params[kParamCellSize]->u.fs_d.value;
  in.scale_u = params[kParamScaleU]->u.fs_d.value;
  in.scale_v = params[kParamScaleV]->u.fs_d.value;
  in.sample = params[kParamSample]->u.pd.value;
  in.gap_width = params[kParamGap]->u.fs_d.value;
  in.antialias = params[kParamAntialias]->u.bd.value;
  in.downsample_num = in_data.downsample_x.num;
  in.downsample_den = in_data.downsample_x.den;
  in.output_origin_x = in_data.output_origin_x;
  in.output_origin_y = in_data.output_origin_y;
  return in;
}

}  // namespace ostrel
