// A module's parameter declarations, written out by hand the way the mosaic
// module declares them, for tests that need choices, defaults and ranges
// without loading a module.
#pragma once

#include <array>
#include <cstring>

#include "host/effect_api_support.h"

namespace ostrel::tool::testing {

inline PF_ParamDef popup_decl(const char* choices, A_short count) {
  PF_ParamDef d{};
  d.param_type = PF_Param_POPUP;
  d.u.pd.value = d.u.pd.dephault = 1;
  d.u.pd.num_choices = count;
  d.u.pd.u.namesptr = choices;
  return d;
}

inline PF_ParamDef slider_decl(float low, float high, float dflt) {
  PF_ParamDef d{};
  d.param_type = PF_Param_FLOAT_SLIDER;
  d.u.fs_d.value = dflt;
  d.u.fs_d.dephault = dflt;
  d.u.fs_d.valid_min = low;
  d.u.fs_d.valid_max = high;
  return d;
}

inline std::array<PF_ParamDef, 17> example_declarations() {
  std::array<PF_ParamDef, 17> d{};
  for (int i : {1, 10, 14}) d[i].param_type = PF_Param_GROUP_START;
  for (int i : {9, 13, 16}) d[i].param_type = PF_Param_GROUP_END;
  d[2] = popup_decl("Square|Diamond|Triangle|Hex", 4);
  d[3].param_type = PF_Param_POINT;
  d[3].u.td.x_value = d[3].u.td.x_dephault = 50 * ostrel::api::kFixedOne;
  d[3].u.td.y_value = d[3].u.td.y_dephault = 50 * ostrel::api::kFixedOne;
  d[4] = popup_decl("Vertex|Face", 2);
  d[5].param_type = PF_Param_ANGLE;  // value, default and range all zero
  d[6] = slider_decl(2, 8000, 100);
  d[7] = slider_decl(10, 1000, 100);
  d[8] = slider_decl(10, 1000, 100);
  d[11] = popup_decl("Average|Center", 2);
  d[12] = slider_decl(0, 8000, 0);
  d[15].param_type = PF_Param_CHECKBOX;
  d[15].u.bd.value = d[15].u.bd.dephault = 1;
  d[15].u.bd.u.nameptr = "";
  return d;
}

}  // namespace ostrel::tool::testing
