/*
 * Turns parsed command-line settings into the parameter values of a render, taking defaults,
 * choices and bounds from the module's own declarations. check_declarations has to pass first,
 * because later steps index the declarations and pick a union member by the option's type alone.
 * param_values then copies the declarations and overwrites the values, and set_param_values
 * carries that array into the host's store, along with any keys. One row number joins
 * kParamOptions to the settings, while option.index is the position in the parameter arrays. Bad
 * user values surface as usage_error, a mismatched module as run_error.
 */
#include "tools/param_options.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "host/effect_api_support.h"
#include "tools/tool_error.h"

namespace ostrel::tool {

namespace {

// As a double it makes the divisions below real ones: a stored angle of 2949120 prints as 45, and
// fractions of a degree survive.
constexpr double kFixedOne = ostrel::api::kFixedOne;

const char* type_name(PF_ParamType type) {
  switch (type) {
    case PF_Param_POPUP:
      return "popup";
    case PF_Param_POINT:
      return "point";
    case PF_Param_ANGLE:
      return "angle";
    case PF_Param_FLOAT_SLIDER:
      return "float slider";
    case PF_Param_CHECKBOX:
      return "checkbox";
    default:
      return "parameter";
  }
}

std::string choice_list(const PF_ParamDef& decl) {
  std::string text;
  for (const std::string& name : choice_names(decl)) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Keeps the caller's own type so that the matching format_number overload runs. A float 0.1 prints
// as 0.1; widened to double first, it would print as 0.10000000149011612.
template <typename Real>
std::string range_text(Real low, Real high) {
  return format_number(low) + " to " + format_number(high);
}

// An angle declaration bounds its value only when it gives a non-empty range;
// the zero-filled one the module declares leaves any angle allowed.
bool angle_has_range(const PF_AngleDef& ad) { return ad.valid_min < ad.valid_max; }

PF_ParamValue popup_value(const ParamOption& option, const PF_ParamDef& decl, const ParamSetting& setting) {
  if (!setting.given) return decl.u.pd.dephault;
  const auto position = parse_choice(setting.choice, decl.u.pd.u.namesptr);
  // Positions count from 1. The parser sees the whole choice string, so the declared count is
  // checked too: with "a|b|c" and a count of 2, "c" is refused, in line with the list that the
  // message prints.
  if (!position || *position > decl.u.pd.num_choices) {
    throw usage_error(std::string(option.name) + ": '" + setting.choice + "' is not one of " +
                      choice_list(decl));
  }
  return *position;
}

// " at frame 48" for a key, nothing for a plain value.
std::string key_note(const refhost::Key* key) {
  return key != nullptr ? " at frame " + std::to_string(key->frame) : std::string();
}

PF_PointDef given_point(const ParamOption& option, const PF_ParamDef& decl, Point2 p, const LayerContext& layer,
                        const refhost::Key* key) {
  const auto x = point_coordinate(p.x, layer.downsample.x);
  const auto y = point_coordinate(p.y, layer.downsample.y);
  if (!x || !y) {
    throw usage_error(std::string(option.name) + " " + format_number(p.x) + "," + format_number(p.y) + key_note(key) +
                      " does not fit the point parameter's 16.16 fixed point at this downsampling");
  }
  // Starting from the declared point keeps its other members, since the caller replaces the
  // parameter's whole point definition with this result.
  PF_PointDef td = decl.u.td;
  td.x_value = *x;
  td.y_value = *y;
  return td;
}

PF_PointDef point_value(const ParamOption& option, const PF_ParamDef& decl, const ParamSetting& setting,
                        const LayerContext& layer) {
  if (!setting.keys.empty()) {
    // Called only for its exception: every key has to fit, though just the first one supplies the
    // value. The first key that does not fit is the one named.
    for (const refhost::Key& k : setting.keys) given_point(option, decl, {k.value, k.y}, layer, &k);
    const refhost::Key& first = setting.keys.front();
    return given_point(option, decl, {first.value, first.y}, layer, &first);
  }
  if (setting.given) return given_point(option, decl, setting.point, layer, nullptr);
  // The default is the layer's middle in real numbers: 40.5 for a width of 81.
  const auto x = point_coordinate(static_cast<double>(layer.width) / 2.0, layer.downsample.x);
  const auto y = point_coordinate(static_cast<double>(layer.height) / 2.0, layer.downsample.y);
  // The layer's size is the cause here, not something typed for this option, hence run_error
  // rather than usage_error.
  if (!x || !y) {
    throw run_error("the layer's middle does not fit the point parameter's 16.16 fixed point at this downsampling");
  }
  PF_PointDef td = decl.u.td;
  td.x_value = *x;
  td.y_value = *y;
  return td;
}

PF_Fixed given_angle(const ParamOption& option, const PF_AngleDef& ad, double degrees, const refhost::Key* key) {
  const auto value = fixed_point(degrees);
  const std::string given = std::string(option.name) + " " + format_number(degrees) + key_note(key);
  if (!value) throw usage_error(given + " does not fit the angle parameter's 16.16 fixed point");
  // Compares after rounding to 16.16, with both bounds allowed. Against a maximum of 90 (5898240),
  // an input of 90.000001 also rounds to 5898240 and passes.
  if (angle_has_range(ad) && (*value < ad.valid_min || *value > ad.valid_max)) {
    throw usage_error(given + " is outside the range " +
                      range_text(ad.valid_min / kFixedOne, ad.valid_max / kFixedOne));
  }
  return *value;
}

PF_Fixed angle_value(const ParamOption& option, const PF_ParamDef& decl, const ParamSetting& setting) {
  const PF_AngleDef& ad = decl.u.ad;
  for (const refhost::Key& k : setting.keys) given_angle(option, ad, k.value, &k);
  // The loop has already accepted this key, so the call merely converts it and needs no frame for
  // a message.
  if (!setting.keys.empty()) return given_angle(option, ad, setting.keys.front().value, nullptr);
  if (!setting.given) return ad.dephault;
  return given_angle(option, ad, setting.number, nullptr);
}

PF_FpLong given_float(const ParamOption& option, const PF_FloatSliderDef& fs, double value, const refhost::Key* key) {
  // Both bounds are themselves valid values. The declared default does not come through here and
  // is used as it stands.
  if (value < fs.valid_min || value > fs.valid_max) {
    throw usage_error(std::string(option.name) + " " + format_number(value) + key_note(key) +
                      " is outside the range " + range_text(fs.valid_min, fs.valid_max));
  }
  return value;
}

PF_FpLong float_slider_value(const ParamOption& option, const PF_ParamDef& decl, const ParamSetting& setting) {
  const PF_FloatSliderDef& fs = decl.u.fs_d;
  for (const refhost::Key& k : setting.keys) given_float(option, fs, k.value, &k);
  if (!setting.keys.empty()) return setting.keys.front().value;
  if (!setting.given) return fs.dephault;
  return given_float(option, fs, setting.number, nullptr);
}

}  // namespace

// Only the out-of-range failure becomes an empty result, which lets each caller word the error
// with its option's name and frame. Other exceptions pass through.
std::optional<PF_Fixed> fixed_point(double value) {
  try {
    return refhost::to_fixed(value);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

std::optional<PF_Fixed> point_coordinate(double position, Ratio factor) {
  // The position is a double, so multiplying and then dividing loses no fraction to integer
  // division: 101 at a factor of 1/2 gives 50.5, stored as 3309568.
  return fixed_point(position * factor.num / factor.den);
}

void check_declarations(std::span<const PF_ParamDef> decls) {
  if (decls.size() != kParamCount) {
    // Position 0 is the input layer, so the counts shown are one less than the array sizes. The
    // test for zero keeps the unsigned subtraction from wrapping to a huge number.
    throw run_error("the module declares " + std::to_string(decls.size() == 0 ? 0 : decls.size() - 1) +
                    " parameters, not the " + std::to_string(kParamCount - 1) + " this program knows");
  }
  for (const ParamOption& option : kParamOptions) {
    const PF_ParamDef& decl = decls[static_cast<std::size_t>(option.index)];
    // The popup members are read only after the type test, because they share a union with the
    // other kinds' data.
    const bool choices_missing =
        decl.param_type == PF_Param_POPUP && (decl.u.pd.u.namesptr == nullptr || decl.u.pd.num_choices < 1);
    if (decl.param_type != option.type || choices_missing) {
      throw run_error("the module's parameter " + std::to_string(option.index) + " is not the " +
                      type_name(option.type) + " that " + std::string(option.name) + " sets");
    }
  }
}

std::array<PF_ParamDef, kParamCount> param_values(std::span<const PF_ParamDef> decls,
                                                  const EffectSettings& settings, const LayerContext& layer) {
  std::array<PF_ParamDef, kParamCount> params{};
  // Stops at the shorter of the two arrays; entries without a declaration stay zeroed.
  for (std::size_t i = 0; i < params.size() && i < decls.size(); ++i) params[i] = decls[i];
  for (std::size_t row = 0; row < kParamOptions.size(); ++row) {
    const ParamOption& option = kParamOptions[row];
    const ParamSetting& setting = settings[row];
    // This copy is both input and output: the helpers read the declared default and bounds from
    // it, and the value is stored once they return.
    PF_ParamDef& param = params[static_cast<std::size_t>(option.index)];
    switch (option.type) {
      case PF_Param_POPUP:
        param.u.pd.value = popup_value(option, param, setting);
        break;
      case PF_Param_POINT:
        param.u.td = point_value(option, param, setting, layer);
        break;
      case PF_Param_ANGLE:
        param.u.ad.value = angle_value(option, param, setting);
        break;
      case PF_Param_FLOAT_SLIDER:
        param.u.fs_d.value = float_slider_value(option, param, setting);
        break;
      case PF_Param_CHECKBOX:
        // An option given as off yields 0 even where the declared default is on; the default
        // counts only when the option is absent.
        param.u.bd.value = setting.given ? (setting.on ? 1 : 0) : param.u.bd.dephault;
        break;
      default:
        break;
    }
  }
  return params;
}

namespace {

// Shared body of both set_param_values overloads. Null settings mean that every option's plain
// value is written, with no keys and no point left out.
void set_values(refhost::ParamStore& store, const std::array<PF_ParamDef, kParamCount>& values,
                const EffectSettings* settings) {
  for (std::size_t row = 0; row < kParamOptions.size(); ++row) {
    const ParamOption& option = kParamOptions[row];
    // Consulted for points only. Other kinds are written even when not given, since their entry in
    // `values` already holds the declared default.
    const bool given = settings == nullptr || (*settings)[row].given;
    const PF_ParamDef& p = values[static_cast<std::size_t>(option.index)];
    // Keys replace the plain value, so the first key's value that param_values stored for this
    // parameter is not written as well.
    if (settings != nullptr && !(*settings)[row].keys.empty()) {
      store.set_keys(option.index, (*settings)[row].keys);
      continue;
    }
    switch (option.type) {
      case PF_Param_POPUP:
        store.set_popup(option.index, p.u.pd.value);
        break;
      case PF_Param_POINT:
        if (given) store.set_point(option.index, p.u.td.x_value, p.u.td.y_value);
        break;
      case PF_Param_ANGLE:
        store.set_angle(option.index, p.u.ad.value);
        break;
      case PF_Param_FLOAT_SLIDER:
        store.set_float(option.index, p.u.fs_d.value);
        break;
      case PF_Param_CHECKBOX:
        store.set_checkbox(option.index, p.u.bd.value != 0);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void set_param_values(refhost::ParamStore& store, const std::array<PF_ParamDef, kParamCount>& values) {
  set_values(store, values, nullptr);
}

void set_param_values(refhost::ParamStore& store, const std::array<PF_ParamDef, kParamCount>& values,
                      const EffectSettings& settings) {
  set_values(store, values, &settings);
}

// Splits the declared string at its bars, stopping at the declared count or the end of the text,
// whichever comes first: "Square|Hex" with a count of 2 gives "square" and "hex". Only ASCII
// capitals are lowered, whatever the locale.
std::vector<std::string> choice_names(const PF_ParamDef& decl) {
  std::vector<std::string> names;
  std::string_view rest = decl.u.pd.u.namesptr != nullptr ? decl.u.pd.u.namesptr : "";
  for (A_short i = 0; i < decl.u.pd.num_choices; ++i) {
    const auto bar = rest.find('|');
    std::string name(rest.substr(0, bar));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    names.push_back(std::move(name));
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed, and the last name
    // would repeat until the count ran out.
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return names;
}

std::string param_option_details(const ParamOption& option, const PF_ParamDef* decl) {
  if (decl == nullptr) return "(choices, default and range: from the module)";
  switch (option.type) {
    case PF_Param_POPUP: {
      const auto names = choice_names(*decl);
      // A negative default turns into a huge unsigned number here, so the range test below drops
      // it along with 0 and anything past the list.
      const auto dflt = static_cast<std::size_t>(decl->u.pd.dephault);
      std::string text = "one of " + choice_list(*decl);
      // Popup values start at 1 and the vector at 0: a default of 2 prints names[1].
      if (dflt >= 1 && dflt <= names.size()) text += "; default " + names[dflt - 1];
      return text;
    }
    case PF_Param_POINT:
      return "default: the layer's middle, width / 2, height / 2";
    case PF_Param_ANGLE: {
      std::string text = "default " + format_number(decl->u.ad.dephault / kFixedOne);
      if (angle_has_range(decl->u.ad)) {
        text += ", range " + range_text(decl->u.ad.valid_min / kFixedOne, decl->u.ad.valid_max / kFixedOne);
      }
      return text;
    }
    case PF_Param_FLOAT_SLIDER:
      return "default " + format_number(decl->u.fs_d.dephault) + ", range " +
             range_text(decl->u.fs_d.valid_min, decl->u.fs_d.valid_max);
    case PF_Param_CHECKBOX:
      return decl->u.bd.dephault != 0 ? "default on" : "default off";
    default:
      return "";
  }
}

namespace {

template <typename Real>
std::string shortest_text(Real value) {
  char buffer[48];
  // With no precision given, to_chars picks the shortest text that reads back exactly and ignores
  // the locale. It writes no terminating zero, so the string is built from the two pointers.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

}  // namespace

std::string format_number(double value) { return shortest_text(value); }
std::string format_number(float value) { return shortest_text(value); }

}  // namespace ostrel::tool
