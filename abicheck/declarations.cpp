/*
 * Checks the parameters an effect declared against a fixed table, and the scenario's values
 * against the ranges the effect declared. declaration_mismatches compares one received definition
 * with its table row and gathers every difference in a Mismatches object. values_outside_ranges
 * takes its limits from the received declarations, not from the table, and so needs the whole list
 * in declared order. Both answer with text for the caller to report, and an empty string means
 * nothing was found.
 */
#include "abicheck/declarations.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "abicheck/layout.h"
#include "abicheck/report.h"
#include "abicheck/scenario.h"

namespace ostrel::abicheck {

namespace L = layout;

namespace {

using ParamDef = Record<L::param_def::size>;

constexpr std::int32_t kCollapse = L::kParamFlagCollapseTwirly;

// Reads fields of one received definition and collects "name (+offset) is X
// instead of Y" for every one that differs from what is wanted.
class Mismatches {
 public:
  // Keeps a reference, so the definition has to outlive this object.
  explicit Mismatches(const ParamDef& def) : def_(def) {}

  // The type of `want` also decides how many bytes are read at the offset: std::int16_t{1} reads
  // two, std::int32_t{1} four. A literal of the wrong width would compare the wrong bytes.
  template <typename T>
  void field(const char* name, std::size_t offset, T want) {
    note(name, offset, def_.get<T>(offset), want);
  }
  // The caller fetches the string, because it may sit inside the definition or behind a pointer in
  // it.
  void text(const char* name, std::size_t offset, const std::string& got, const std::string& want) {
    note(name, offset, got, want);
  }
  const std::string& found() const { return found_; }

 private:
  template <typename T>
  void note(const char* name, std::size_t offset, const T& got, const T& want) {
    if (got == want) return;
    if (!found_.empty()) found_ += ", ";
    found_ += std::string(name) + " (+" + std::to_string(offset) + ") is " + show(got) + " instead of " +
              show(want);
  }
  static std::string show(const std::string& s) { return "\"" + printable(s) + "\""; }
  template <typename T>
  static std::string show(const T& v) {
    // Nine significant digits tell any two floats apart, where std::to_string stops at six
    // decimals and would show 1e-7 as 0.000000.
    if constexpr (std::is_floating_point_v<T>) {
      char text[32];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
      return text;
    } else {
      return std::to_string(v);
    }
  }

  const ParamDef& def_;
  std::string found_;
};

}  // namespace

// A row's place counts, not its id: the row at index i describes position i + 1, so position 11 is
// "Sample" with id 29. Slider numbers run valid minimum, valid maximum, slider minimum, slider
// maximum, default: "Cell Size" accepts 2 to 8000, shows 4 to 1000 and starts at 100.
const ExpectedParam kExpectedParams[kDeclaredCount] = {
    {1, L::kParamGroupStart, "Grid", 0},
    {2, L::kParamPopup, "Grid Geometry", 0, "Square|Diamond|Triangle|Hex"},
    {3, L::kParamPoint, "Grid Center", 0},
    {4, L::kParamPopup, "Grid Anchor", kCollapse, "Vertex|Face"},
    {5, L::kParamAngle, "Grid Rotation", kCollapse},
    {6, L::kParamFloatSlider, "Cell Size", kCollapse, nullptr, 2, 8000, 4, 1000, 100},
    {7, L::kParamFloatSlider, "Cell Scale U", kCollapse, nullptr, 10, 1000, 10, 400, 100,
     L::kValueDisplayPercent},
    {8, L::kParamFloatSlider, "Cell Scale V", kCollapse, nullptr, 10, 1000, 10, 400, 100,
     L::kValueDisplayPercent},
    {9, L::kParamGroupEnd, "", 0},
    {10, L::kParamGroupStart, "Mosaic", 0},
    {29, L::kParamPopup, "Sample", 0, "Average|Center"},
    {28, L::kParamFloatSlider, "Gap Width", kCollapse, nullptr, 0, 8000, 0, 50, 0},
    {23, L::kParamGroupEnd, "", 0},
    {24, L::kParamGroupStart, "Rendering", kCollapse},
    {25, L::kParamCheckbox, "Antialiasing", kCollapse},
    {27, L::kParamGroupEnd, "", 0},
};

std::string declaration_mismatches(const Declared& d, const ExpectedParam& e) {
  namespace pd = L::param_def;
  Mismatches m(d.def);
  m.field("id", pd::id, e.id);
  m.field("param_type", pd::param_type, e.type);
  m.text("name", pd::name, get_text(d.def.data(), pd::name, pd::name_size), e.name);
  m.field("flags", pd::flags, e.flags);
  // Chosen by the expected type, not the received one. If they differ, param_type is already noted
  // and the fields below are still read as the expected kind.
  switch (e.type) {
    case L::kParamPopup: {
      // Choices are separated by bars, so there is one more than there are bars: "Vertex|Face" has
      // one bar and gives 2. A popup row must have choices, since strlen can't take null.
      const auto choices =
          static_cast<std::int16_t>(std::count(e.choices, e.choices + std::strlen(e.choices), '|') + 1);
      m.field("value", pd::popup::value, std::int32_t{1});
      m.field("num_choices", pd::popup::num_choices, choices);
      m.field("dephault", pd::popup::dephault, std::int16_t{1});
      // Compares the copy made when add_param ran, not the effect's pointer, which may no longer
      // be valid.
      m.text("namesptr", pd::popup::namesptr, d.text, e.choices);
      break;
    }
    case L::kParamPoint: {
      constexpr std::int32_t half = 50 * 65536;  // 50 % of the layer, 16.16
      m.field("x_value", pd::point::x_value, half);
      m.field("y_value", pd::point::y_value, half);
      m.field("restrict_bounds", pd::point::restrict_bounds, std::uint8_t{0});
      m.field("x_dephault", pd::point::x_dephault, half);
      m.field("y_dephault", pd::point::y_dephault, half);
      break;
    }
    case L::kParamAngle:
      m.field("value", pd::angle::value, std::int32_t{0});
      m.field("dephault", pd::angle::dephault, std::int32_t{0});
      break;
    case L::kParamFloatSlider: {
      namespace fs = pd::float_slider;
      // The value is held as a double while the limits and the default are floats; without the
      // cast only four of its eight bytes would be read.
      m.field("value", fs::value, static_cast<double>(e.dephault));
      m.field("valid_min", fs::valid_min, e.valid_min);
      m.field("valid_max", fs::valid_max, e.valid_max);
      m.field("slider_min", fs::slider_min, e.slider_min);
      m.field("slider_max", fs::slider_max, e.slider_max);
      m.field("dephault", fs::dephault, e.dephault);
      m.field("precision", fs::precision, std::int16_t{1});
      m.field("display_flags", fs::display_flags, e.display_flags);
      break;
    }
    case L::kParamCheckbox:
      m.field("value", pd::checkbox::value, std::int32_t{1});
      m.field("dephault", pd::checkbox::dephault, std::uint8_t{1});
      m.text("nameptr", pd::checkbox::nameptr, d.text, "");
      break;
    // Group starts and ends have only the common fields compared.
    default:
      break;
  }
  return m.found();
}

std::string values_outside_ranges(const std::vector<Declared>& d) {
  namespace pd = L::param_def;
  namespace fs = pd::float_slider;
  // Positions count from 1 and the vector from 0. The index is unchecked, so the list must reach
  // the highest position asked for below.
  const auto def = [&](std::int32_t position) -> const ParamDef& {
    return d[static_cast<std::size_t>(position - 1)].def;
  };
  std::string out;
  const auto popup = [&](std::int32_t position, std::int32_t value) {
    // Popup values count from 1, so a popup with four choices takes 1 to 4.
    if (value < 1 || value > def(position).get<std::int16_t>(pd::popup::num_choices)) {
      out += " popup " + std::to_string(position);
    }
  };
  const auto slider = [&](std::int32_t position, double value) {
    // Both ends are allowed, and it is the valid range that counts, not the narrower one the
    // slider shows.
    if (value < def(position).get<float>(fs::valid_min) || value > def(position).get<float>(fs::valid_max)) {
      out += " slider " + std::to_string(position);
    }
  };
  popup(kPosGeometry, kValues.geometry);
  popup(kPosAnchor, kValues.anchor);
  popup(kPosSample, kValues.sample);
  slider(kPosCellSize, kValues.cell_size);
  slider(kPosScaleU, kValues.scale_u);
  slider(kPosScaleV, kValues.scale_v);
  slider(kPosGap, kValues.gap);
  return out;
}

}  // namespace ostrel::abicheck
