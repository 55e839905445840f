/*
 * Checks declare_params and plan_inputs without a real host. For the first, declare() passes an
 * AddParamHost as effect_ref and record_add_param as the callback, so every definition offered
 * lands in the host's lists and chosen names can be refused; the tests then compare those lists,
 * the returned code and num_params. For the second, hand-filled definitions go in and the
 * PlanInputs fields are read back. No test shares state with another.
 */
#include "host/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// A host side for add_param that keeps every definition offered and refuses
// the ones named.
struct AddParamHost {
  std::vector<PF_ParamDef> offered;
  std::vector<std::string> refuse;  // names to refuse
  PF_Err refusal = PF_Err_INVALID_INDEX;
  std::vector<PF_ParamIndex> indices;
};

PF_Err record_add_param(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  auto* host = static_cast<AddParamHost*>(ref);
  // Recorded before the refusal check, so a refused definition still appears in the lists. The
  // copy keeps the pointers inside the definition, and TypeFields reads their strings after
  // declare_params has returned, so those strings must outlive the call.
  host->offered.push_back(*def);
  host->indices.push_back(index);
  for (const std::string& n : host->refuse) {
    if (n == def->name) return host->refusal;
  }
  return PF_Err_NONE;
}

struct Declared {
  PF_Err result;
  A_long num_params;
  std::vector<std::string> names;
};

Declared declare(AddParamHost& host) {
  PF_InData in{};
  in.effect_ref = &host;
  in.inter.add_param = record_add_param;
  PF_OutData out{};
  // A marker no real count could equal, so a test can tell an untouched num_params from one that
  // was set.
  out.num_params = -7;
  Declared d{};
  d.result = declare_params(&in, &out);
  d.num_params = out.num_params;
  for (const PF_ParamDef& def : host.offered) d.names.emplace_back(def.name);
  return d;
}

// In offering order. The empty names at positions 8, 12 and 15 belong to the group ends (type 14
// below), which close Grid, Mosaic and Rendering.
const std::vector<std::string> kAllNames = {"Grid",         "Grid Geometry", "Grid Center", "Grid Anchor",
                                            "Grid Rotation", "Cell Size",     "Cell Scale U", "Cell Scale V",
                                            "",             "Mosaic",        "Sample",       "Gap Width",
                                            "",             "Rendering",     "Antialiasing", ""};

TEST(DeclareParams, AcceptedListInOrderWithIdsTypesAndFlags) {
  AddParamHost host;
  const Declared d = declare(host);
  EXPECT_EQ(d.result, PF_Err_NONE);
  // The 16 offered definitions plus the input layer, which After Effects counts as parameter 0.
  EXPECT_EQ(d.num_params, 17);
  EXPECT_EQ(d.names, kAllNames);
  // Ids do not follow the positions: Sample is offered at position 10 with id 29. After Effects
  // matches saved values by id, so an entry has to keep its id when the list is reordered.
  const A_long ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 29, 28, 23, 24, 25, 27};
  const PF_ParamType types[] = {13, 7, 6, 7, 3, 10, 10, 10, 14, 13, 7, 10, 14, 13, 4, 14};
  const PF_ParamFlags flags[] = {0, 0, 0, 0x20, 0x20, 0x20, 0x20, 0x20, 0, 0, 0, 0x20, 0, 0x20, 0x20, 0};
  ASSERT_EQ(host.offered.size(), 16u);
  for (std::size_t k = 0; k < 16; ++k) {
    SCOPED_TRACE(kAllNames[k]);
    EXPECT_EQ(host.indices[k], -1);
    EXPECT_EQ(host.offered[k].uu.id, ids[k]);
    EXPECT_EQ(host.offered[k].param_type, types[k]);
    EXPECT_EQ(host.offered[k].flags, flags[k]);
    EXPECT_EQ(host.offered[k].ui_flags, 0);
  }
}

TEST(DeclareParams, TypeFields) {
  AddParamHost host;
  declare(host);
  const auto& p = host.offered;
  EXPECT_STREQ(p[1].u.pd.u.namesptr, "Square|Diamond|Triangle|Hex");
  EXPECT_EQ(p[1].u.pd.num_choices, 4);
  EXPECT_EQ(p[1].u.pd.value, 1);
  EXPECT_EQ(p[1].u.pd.dephault, 1);
  // Points are 16.16 fixed: 0x320000 is 0x32 = 50 with no fraction.
  EXPECT_EQ(p[2].u.td.x_value, 0x320000);
  EXPECT_EQ(p[2].u.td.y_value, 0x320000);
  EXPECT_EQ(p[2].u.td.x_dephault, 0x320000);
  EXPECT_EQ(p[2].u.td.y_dephault, 0x320000);
  EXPECT_EQ(p[2].u.td.restrict_bounds, 0);
  EXPECT_STREQ(p[3].u.pd.u.namesptr, "Vertex|Face");
  EXPECT_EQ(p[3].u.pd.num_choices, 2);
  EXPECT_EQ(p[4].u.ad.value, 0);
  EXPECT_STREQ(p[10].u.pd.u.namesptr, "Average|Center");
  EXPECT_EQ(p[14].u.bd.value, 1);
  EXPECT_EQ(p[14].u.bd.dephault, 1);
  EXPECT_STREQ(p[14].u.bd.u.nameptr, "");

  struct Slider {
    std::size_t at;
    float vmin, vmax, smin, smax, dflt;
    A_short display;
  };
  // First row: position 5 (Cell Size) accepts 2 to 8000, its slider spans 4 to 1000, and it starts
  // at 100.
  const Slider sliders[] = {{5, 2, 8000, 4, 1000, 100, 0},
                            {6, 10, 1000, 10, 400, 100, 1},
                            {7, 10, 1000, 10, 400, 100, 1},
                            {11, 0, 8000, 0, 50, 0, 0}};
  for (const Slider& s : sliders) {
    const PF_FloatSliderDef& f = p[s.at].u.fs_d;
    SCOPED_TRACE(p[s.at].name);
    EXPECT_EQ(f.valid_min, s.vmin);
    EXPECT_EQ(f.valid_max, s.vmax);
    EXPECT_EQ(f.slider_min, s.smin);
    EXPECT_EQ(f.slider_max, s.smax);
    EXPECT_EQ(f.value, s.dflt);
    EXPECT_EQ(f.dephault, s.dflt);
    EXPECT_EQ(f.precision, 1);
    EXPECT_EQ(f.display_flags, s.display);
    EXPECT_EQ(f.curve_tolerance, 0.0f);
    EXPECT_EQ(f.phase, 0.0);
    EXPECT_EQ(f.fs_flags, 0u);
    EXPECT_EQ(f.useExponent, 0);
    EXPECT_EQ(f.exponent, 0.0f);
  }
}

TEST(DeclareParams, RefusedAlwaysOfferedEntryStopsAtOnce) {
  AddParamHost host;
  host.refuse = {"Grid Geometry"};
  const Declared d = declare(host);
  EXPECT_EQ(d.result, PF_Err_INVALID_INDEX);
  // Still the marker from declare(): this early stop leaves num_params unwritten.
  EXPECT_EQ(d.num_params, -7);
  EXPECT_EQ(d.names, (std::vector<std::string>{"Grid", "Grid Geometry"}));
}

// Refusing the first group does not end the declaration: nine of the sixteen entries are still
// offered and num_params is still set, yet the refusal is returned. Skipped are the other two
// group starts, the three group ends, Grid Rotation and Antialiasing.
TEST(DeclareParams, RefusedGroupStopsOnlyGroupsRotationAndCheckbox) {
  AddParamHost host;
  host.refuse = {"Grid"};
  const Declared d = declare(host);
  EXPECT_EQ(d.result, PF_Err_INVALID_INDEX);
  EXPECT_EQ(d.num_params, 17);
  EXPECT_EQ(d.names, (std::vector<std::string>{"Grid", "Grid Geometry", "Grid Center", "Grid Anchor", "Cell Size",
                                               "Cell Scale U", "Cell Scale V", "Sample", "Gap Width"}));
}

TEST(DeclareParams, LateRefusalOfTheCheckboxIsReturned) {
  AddParamHost host;
  host.refuse = {"Antialiasing"};
  const Declared d = declare(host);
  EXPECT_EQ(d.result, PF_Err_INVALID_INDEX);
  EXPECT_EQ(d.num_params, 17);
  EXPECT_EQ(d.names.size(), 15u);  // the last group end is skipped
}

TEST(PlanInputs, ReadEveryValueFromItsPosition) {
  PF_ParamDef defs[kParamCount] = {};
  PF_ParamDef* ptrs[kParamCount] = {};
  for (int i = 0; i < kParamCount; ++i) ptrs[i] = &defs[i];
  defs[kParamGeometry].u.pd.value = 3;
  defs[kParamCenter].u.td.x_value = 11;
  defs[kParamCenter].u.td.y_value = 12;
  defs[kParamAnchor].u.pd.value = 2;
  defs[kParamRotation].u.ad.value = 13;
  defs[kParamCellSize].u.fs_d.value = 14.5;
  defs[kParamScaleU].u.fs_d.value = 15.5;
  defs[kParamScaleV].u.fs_d.value = 16.5;
  defs[kParamSample].u.pd.value = 2;
  defs[kParamGap].u.fs_d.value = 17.5;
  defs[kParamAntialias].u.bd.value = 0;
  PF_InData in{};
  in.downsample_x = {1, 3};
  // The denominators differ, so the 3 expected below shows that the ratio comes from x and not
  // from y.
  in.downsample_y = {1, 5};
  in.output_origin_x = 18;
  in.output_origin_y = 19;
  const PlanInputs p = plan_inputs(ptrs, in);
  EXPECT_EQ(p.geometry, 3);
  EXPECT_EQ(p.center_x, 11);
  EXPECT_EQ(p.center_y, 12);
  EXPECT_EQ(p.anchor, 2);
  EXPECT_EQ(p.rotation, 13);
  EXPECT_EQ(p.cell_size, 14.5);
  EXPECT_EQ(p.scale_u, 15.5);
  EXPECT_EQ(p.scale_v, 16.5);
  EXPECT_EQ(p.sample, 2);
  EXPECT_EQ(p.gap_width, 17.5);
  EXPECT_EQ(p.antialias, 0);
  EXPECT_EQ(p.downsample_num, 1);
  EXPECT_EQ(p.downsample_den, 3u);
  EXPECT_EQ(p.output_origin_x, 18);
  EXPECT_EQ(p.output_origin_y, 19);
}

}  // namespace
}  // namespace ostrel
