// The effect options of ostrel-render and how their values become parameter
// values for the module.
//
// Each option sets one parameter, named by its position in the module's
// parameter array. Choices, defaults and ranges are never written here: they
// are read from the PF_ParamDef that the module declared at that position
// (`decls[position]`, position 0 being the input layer), so the help text,
// the range checks and the popup values follow the module.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/params.h"
#include "platform/ae_effect_api.h"
#include "refhost/params.h"
#include "tools/value_parsers.h"

namespace ostrel::tool {

struct ParamOption {
  std::string_view name;  // "--geometry"; a checkbox also gets "--no-" + the rest
  PF_ParamIndex index;
  PF_ParamType type;
  std::string_view value_name;  // shown in the help: "DEGREES", "X,Y"
  std::string_view description;
};

inline constexpr std::array<ParamOption, 10> kParamOptions{{
    {"--geometry", kParamGeometry, PF_Param_POPUP, "SHAPE", "shape of the tiles"},
    {"--center", kParamCenter, PF_Param_POINT, "X,Y",
     "lattice centre in full-resolution layer pixels, may lie outside the layer"},
    {"--anchor", kParamAnchor, PF_Param_POPUP, "KIND", "what of the lattice sits on the centre"},
    {"--rotation", kParamRotation, PF_Param_ANGLE, "DEGREES", "rotation of the lattice"},
    {"--cell-size", kParamCellSize, PF_Param_FLOAT_SLIDER, "PIXELS", "cell size in full-resolution pixels"},
    {"--scale-u", kParamScaleU, PF_Param_FLOAT_SLIDER, "PERCENT", "cell stretch along the first axis"},
    {"--scale-v", kParamScaleV, PF_Param_FLOAT_SLIDER, "PERCENT", "cell stretch along the second axis"},
    {"--sample", kParamSample, PF_Param_POPUP, "MODE", "how a tile's colour is taken"},
    {"--gap", kParamGap, PF_Param_FLOAT_SLIDER, "PIXELS", "transparent gap between tiles"},
    {"--antialias", kParamAntialias, PF_Param_CHECKBOX, "", "smooth tile edges"},
}};

// What the command line gave for one option; `given` false means the
// module's default (the layer's middle for the centre). A numeric option may
// give keys instead of one value: `keys` then holds them (a point's in
// full-resolution layer pixels, an angle's in degrees) and the plain value is
// unused.
struct ParamSetting {
  bool given = false;
  std::string choice;  // popup
  double number = 0.0;  // angle, float slider
  Point2 point{};       // point
  bool on = false;      // checkbox
  std::vector<refhost::Key> keys;  // angle, float slider, point; empty: none
};

// One setting per entry of kParamOptions, in the same order.
using EffectSettings = std::array<ParamSetting, kParamOptions.size()>;

// What the parameter values depend on besides the settings.
struct LayerContext {
  A_long width;  // full-resolution layer size
  A_long height;
  Downsample downsample;
};

// Sets every option's parameter in the host's store to its value in `values`
// (from param_values).
void set_param_values(refhost::ParamStore& store, const std::array<PF_ParamDef, kParamCount>& values);
// The same, but each option that `settings` gives keys gets its keys, and a
// centre that is not given is left to the store, which places the module's
// declared default (the middle) in each frame's own layer: frames of one
// sequence may differ in size.
void set_param_values(refhost::ParamStore& store, const std::array<PF_ParamDef, kParamCount>& values,
                      const EffectSettings& settings);

// Fails (exit status 1) unless the module declared, at every position that an
// option sets, a parameter of the expected type, and popups with their
// choice list.
void check_declarations(std::span<const PF_ParamDef> decls);

// The parameter array for a render: a copy of every declaration with the value
// of each option's parameter set from its setting or the declared default.
// A value outside the declared range, an unknown choice or a point or angle
// that does not fit 16.16 fixed point ends the program (exit status 2); so
// does any such key, named with its frame. A keyed parameter holds its first
// key's value. Values between two keys lie between theirs, so they fit too.
// Expects check_declarations to have passed.
std::array<PF_ParamDef, kParamCount> param_values(std::span<const PF_ParamDef> decls,
                                                  const EffectSettings& settings, const LayerContext& layer);

// The host's 16.16 form of `value`, round-half-away-from-zero(value × 65536);
// nothing when it does not fit 32 bits.
std::optional<PF_Fixed> fixed_point(double value);

// The fixed-point coordinate that a full-resolution position takes at one
// direction's downsampling: round(position × num / den × 65536).
std::optional<PF_Fixed> point_coordinate(double position, Ratio factor);

// The lower-case choices of a popup declaration, in order.
std::vector<std::string> choice_names(const PF_ParamDef& decl);

// The part of an option's help line that comes from its declaration: choices,
// default, range. Without a declaration, a note that the module supplies them.
std::string param_option_details(const ParamOption& option, const PF_ParamDef* decl);

// Shortest decimal text that reads back as the same value.
std::string format_number(double value);
std::string format_number(float value);

}  // namespace ostrel::tool
