/*
 * Checks how command-line settings become the parameter array that an effect module receives,
 * first through the two number conversions alone, then through the whole array and the host's
 * store. A fixture holds example declarations, the settings and a layer size, and `param_values`
 * merges the three: a given setting replaces the declared default, and the layer's middle stands
 * in for a missing centre. Refusals arrive as `ToolError`, whose exit status separates a bad
 * option from a run that cannot go on. The last tests cover the check of a module's declarations
 * and the help text drawn from them.
 */
#include "tools/param_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/tools/example_declarations.h"
#include "tools/tool_error.h"

namespace ostrel::tool {
namespace {

using testing::example_declarations;

// Row of kParamOptions that sets the parameter at `index`.
std::size_t row_of(PF_ParamIndex index) {
  for (std::size_t row = 0; row < kParamOptions.size(); ++row) {
    if (kParamOptions[row].index == index) return row;
  }
  // Records the failure without stopping the test, so row 0 follows to keep the caller's subscript
  // valid.
  ADD_FAILURE() << "no option for parameter " << index;
  return 0;
}

// Two index spaces meet here: `settings` goes by row of `kParamOptions`, while `decls` and the
// result go by parameter index, so settings are reached through `row_of`. GoogleTest builds a new
// fixture for each test, which keeps changed declarations or layers from leaking into the next
// one.
class ParamValues : public ::testing::Test {
 protected:
  void set_choice(PF_ParamIndex index, const char* text) {
    settings[row_of(index)].given = true;
    settings[row_of(index)].choice = text;
  }
  void set_number(PF_ParamIndex index, double value) {
    settings[row_of(index)].given = true;
    settings[row_of(index)].number = value;
  }
  void set_center(double x, double y) {
    settings[row_of(kParamCenter)].given = true;
    settings[row_of(kParamCenter)].point = {x, y};
  }
  std::array<PF_ParamDef, kParamCount> values() { return param_values(decls, settings, layer); }

  // The error that the current settings raise.
  ToolError failure() {
    // Runs the conversion afresh on each call, so a test may change settings or the layer and ask
    // again. An exception of another type is not caught here and fails the test.
    try {
      values();
    } catch (const ToolError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return ToolError(0, "");
  }

  std::array<PF_ParamDef, kParamCount> decls = example_declarations();
  EffectSettings settings{};
  // The odd width puts the middle on a half pixel, 40.5, and so exposes integer division; the
  // height gives a whole 20.
  LayerContext layer{81, 40, {{1, 1}, {1, 1}}};
};

TEST(FixedPoint, HalvesGoAwayFromZeroAndOverflowIsRefused) {
  // In units of 1/65536, so that each case shows the rounding of the fixed value.
  const std::pair<double, std::optional<PF_Fixed>> cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {1.4999999999999998, 1},
      {2.5, 3},
      {-2.5, -3},
      {2147483647.0, 2147483647},
      {2147483647.4, 2147483647},
      {2147483647.5, std::nullopt},
      {-2147483648.0, -2147483647 - 1},
      {-2147483648.5, std::nullopt},
      {1e300, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  // Dividing by 65536, a power of two, loses no bits, so the conversion sees exactly the listed
  // number of units. At the top, 2147483647.4 rounds down and fits, while 2147483647.5 rounds to
  // 2147483648, one past the largest 32-bit value.
  for (const auto& [scaled, expected] : cases) EXPECT_EQ(fixed_point(scaled / 65536.0), expected) << scaled;
}

TEST(PointCoordinate, ScalesByTheFactorThenToFixedPoint) {
  EXPECT_EQ(point_coordinate(40.5, {1, 1}), 2654208);      // 40.5 × 65536
  EXPECT_EQ(point_coordinate(-10.5, {1, 2}), -344064);     // -5.25 × 65536
  EXPECT_EQ(point_coordinate(3.0, {1, 4}), 49152);         // 0.75 × 65536
  EXPECT_EQ(point_coordinate(0.5 / 65536, {1, 1}), 1);     // exactly half a unit
  EXPECT_EQ(point_coordinate(-0.5 / 65536, {1, 1}), -1);
  EXPECT_EQ(point_coordinate(1.0 / 65536, {1, 3}), 0);     // a third of a unit
  // The signed range is lopsided: -32768 × 65536 is exactly the smallest 32-bit value, but +32768
  // × 65536 is one above the largest.
  EXPECT_EQ(point_coordinate(-32768.0, {1, 1}), -2147483647 - 1);
  EXPECT_EQ(point_coordinate(32768.0, {1, 1}), std::nullopt);
  EXPECT_EQ(point_coordinate(20000.0, {2, 1}), std::nullopt);  // fits only before upsampling
}

TEST_F(ParamValues, DefaultsComeFromTheDeclarationsAndTheLayerMiddle) {
  const auto p = values();
  // Popup values count from 1, so 1 is the first choice.
  EXPECT_EQ(p[kParamGeometry].u.pd.value, 1);
  EXPECT_EQ(p[kParamCenter].u.td.x_value, 2654208);  // 40.5 for a width of 81
  EXPECT_EQ(p[kParamCenter].u.td.y_value, 1310720);  // 20
  EXPECT_EQ(p[kParamAnchor].u.pd.value, 1);
  EXPECT_EQ(p[kParamRotation].u.ad.value, 0);
  EXPECT_EQ(p[kParamCellSize].u.fs_d.value, 100.0);
  EXPECT_EQ(p[kParamScaleU].u.fs_d.value, 100.0);
  EXPECT_EQ(p[kParamScaleV].u.fs_d.value, 100.0);
  EXPECT_EQ(p[kParamSample].u.pd.value, 1);
  EXPECT_EQ(p[kParamGap].u.fs_d.value, 0.0);
  EXPECT_EQ(p[kParamAntialias].u.bd.value, 1);
  // Everything else is the declaration as it was.
  EXPECT_EQ(p[kParamGeometry].u.pd.u.namesptr, decls[kParamGeometry].u.pd.u.namesptr);
  EXPECT_EQ(p[kParamCellSize].u.fs_d.valid_max, 8000.0f);
}

// The middle is taken at full size and then scaled. Starting from a width already rounded to 41
// would give 20.5 instead of 20.25.
TEST_F(ParamValues, DefaultCentreFollowsTheDownsampling) {
  layer.downsample = {{1, 2}, {1, 4}};
  const auto p = values();
  EXPECT_EQ(p[kParamCenter].u.td.x_value, 1327104);  // 40.5 / 2 = 20.25
  EXPECT_EQ(p[kParamCenter].u.td.y_value, 327680);   // 20 / 4 = 5
}

TEST_F(ParamValues, GivenValuesAreConverted) {
  // Choices match whatever their case, and the result is the position in the declared list: hex is
  // the fourth, hence 4.
  set_choice(kParamGeometry, "Hex");
  set_choice(kParamAnchor, "face");
  set_choice(kParamSample, "CENTER");
  set_center(-10.5, 3.0);
  set_number(kParamRotation, -90.0);
  set_number(kParamCellSize, 2.0);  // both ends of a range are allowed
  set_number(kParamScaleU, 1000.0);
  set_number(kParamScaleV, 12.345);
  set_number(kParamGap, 0.25);
  // `given` has to be set as well, otherwise the declared default, on, would win over `on =
  // false`.
  settings[row_of(kParamAntialias)].given = true;
  settings[row_of(kParamAntialias)].on = false;
  layer.downsample = {{1, 2}, {1, 4}};

  const auto p = values();
  EXPECT_EQ(p[kParamGeometry].u.pd.value, 4);
  EXPECT_EQ(p[kParamAnchor].u.pd.value, 2);
  EXPECT_EQ(p[kParamSample].u.pd.value, 2);
  EXPECT_EQ(p[kParamCenter].u.td.x_value, -344064);
  EXPECT_EQ(p[kParamCenter].u.td.y_value, 49152);
  EXPECT_EQ(p[kParamRotation].u.ad.value, -5898240);
  EXPECT_EQ(p[kParamCellSize].u.fs_d.value, 2.0);
  EXPECT_EQ(p[kParamScaleU].u.fs_d.value, 1000.0);
  EXPECT_EQ(p[kParamScaleV].u.fs_d.value, 12.345);  // unscaled, double precision
  EXPECT_EQ(p[kParamGap].u.fs_d.value, 0.25);
  EXPECT_EQ(p[kParamAntialias].u.bd.value, 0);
}

TEST_F(ParamValues, RotationRoundsHalfAwayFromZero) {
  // 2.5 units tells the rounding rules apart: half to even would give 2, and rounding half up
  // would turn -2.5 into -2.
  set_number(kParamRotation, 2.5 / 65536);
  EXPECT_EQ(values()[kParamRotation].u.ad.value, 3);
  set_number(kParamRotation, -2.5 / 65536);
  EXPECT_EQ(values()[kParamRotation].u.ad.value, -3);
}

struct BadValue {
  const char* name;
  PF_ParamIndex index;
  double number;  // for sliders and the angle
  const char* expected_in_message;
};

TEST_F(ParamValues, OutOfRangeValuesAreUsageErrorsNamingOptionAndRange) {
  // The example declaration sets no range for the angle, so its limit is what 16.16 can hold, and
  // the message says "does not fit" instead of naming a range.
  const BadValue cases[] = {
      {"cell size below", kParamCellSize, 1.999, "--cell-size 1.999 is outside the range 2 to 8000"},
      {"cell size above", kParamCellSize, 8000.5, "--cell-size 8000.5 is outside the range 2 to 8000"},
      {"scale u below", kParamScaleU, 9.99, "--scale-u 9.99 is outside the range 10 to 1000"},
      {"scale v above", kParamScaleV, 1000.01, "--scale-v 1000.01 is outside the range 10 to 1000"},
      {"negative gap", kParamGap, -0.1, "--gap -0.1 is outside the range 0 to 8000"},
      {"angle overflow", kParamRotation, 32768.0, "--rotation 32768 does not fit"},
      {"negative angle overflow", kParamRotation, -32768.01, "--rotation -32768.01 does not fit"},
  };
  for (const BadValue& c : cases) {
    // Clears the previous row's value, which would otherwise still be out of range and could raise
    // the error in place of this one.
    settings = {};
    set_number(c.index, c.number);
    const ToolError e = failure();
    EXPECT_EQ(e.exit_status(), kExitUsageError) << c.name;
    EXPECT_NE(std::string(e.what()).find(c.expected_in_message), std::string::npos) << c.name << ": " << e.what();
  }
}

TEST_F(ParamValues, UnknownChoiceListsTheModulesChoices) {
  set_choice(kParamGeometry, "circle");
  const ToolError e = failure();
  EXPECT_EQ(e.exit_status(), kExitUsageError);
  EXPECT_STREQ(e.what(), "--geometry: 'circle' is not one of square, diamond, triangle, hex");
}

TEST_F(ParamValues, ChoiceBeyondTheDeclaredCountIsRefused) {
  // The count bounds the search, not the string: with both choices declared, "face" is accepted as
  // 2.
  decls[kParamAnchor].u.pd.num_choices = 1;  // "Face" is in the string but not declared
  set_choice(kParamAnchor, "face");
  EXPECT_EQ(failure().exit_status(), kExitUsageError);
}

TEST_F(ParamValues, CentreThatDoesNotFitIsRefused) {
  // Only y is too large, yet the message quotes the pair as it was given.
  set_center(10.0, 32768.0);
  const ToolError e = failure();
  EXPECT_EQ(e.exit_status(), kExitUsageError);
  EXPECT_NE(std::string(e.what()).find("--center 10,32768"), std::string::npos) << e.what();

  // The same point fits once the vertical factor halves it.
  layer.downsample.y = {1, 2};
  EXPECT_EQ(values()[kParamCenter].u.td.y_value, 16384 * 65536);
}

TEST_F(ParamValues, MiddleOfAVeryWideLayerIsARunError) {
  // No centre was given, so the fault lies with the layer and not with an option: a run error, not
  // a usage error.
  layer.width = 70000;  // middle 35000 does not fit 16.16
  EXPECT_EQ(failure().exit_status(), kExitRunError);
}

TEST_F(ParamValues, AngleRangeAppliesWhenTheModuleDeclaresOne) {
  // The bounds are fixed-point like the value, whereas the message shows them in degrees. 360
  // itself passes, as both ends belong to the range.
  decls[kParamRotation].u.ad.valid_min = -360 * ostrel::api::kFixedOne;
  decls[kParamRotation].u.ad.valid_max = 360 * ostrel::api::kFixedOne;
  set_number(kParamRotation, 360.0);
  EXPECT_EQ(values()[kParamRotation].u.ad.value, 360 * ostrel::api::kFixedOne);
  set_number(kParamRotation, 360.5);
  const ToolError e = failure();
  EXPECT_EQ(e.exit_status(), kExitUsageError);
  EXPECT_NE(std::string(e.what()).find("outside the range -360 to 360"), std::string::npos) << e.what();
}

TEST_F(ParamValues, ReachTheHostsParameterStore) {
  refhost::ParamStore store;
  // Starts at 1 because parameter 0 is the input layer in the After Effects API, which an effect
  // does not add itself. Appending in order makes the store's indices agree with those of `decls`,
  // and this must come before values are set.
  for (std::size_t i = 1; i < decls.size(); ++i) ASSERT_EQ(store.add(refhost::ParamStore::kAppend, &decls[i]), 0);
  set_choice(kParamGeometry, "triangle");
  set_center(-3.0, 1e4);
  set_number(kParamRotation, 45.5);
  set_number(kParamScaleU, 10.0);
  settings[row_of(kParamAntialias)].given = true;  // off
  set_param_values(store, values());

  EXPECT_EQ(store.get(kParamGeometry).u.pd.value, 3);
  EXPECT_EQ(store.get(kParamCenter).u.td.x_value, -196608);
  EXPECT_EQ(store.get(kParamCenter).u.td.y_value, 655360000);
  EXPECT_EQ(store.get(kParamAnchor).u.pd.value, 1);
  EXPECT_EQ(store.get(kParamRotation).u.ad.value, 2981888);
  EXPECT_EQ(store.get(kParamCellSize).u.fs_d.value, 100.0);
  EXPECT_EQ(store.get(kParamScaleU).u.fs_d.value, 10.0);
  EXPECT_EQ(store.get(kParamGap).u.fs_d.value, 0.0);
  EXPECT_EQ(store.get(kParamAntialias).u.bd.value, 0);
}

TEST(CheckDeclarations, AcceptsTheExpectedParameterSet) {
  const auto decls = example_declarations();
  EXPECT_NO_THROW(check_declarations(decls));
}

TEST(CheckDeclarations, RefusesAModuleWithOtherParameters) {
  // True only for a `ToolError` with the run-error status; acceptance or a usage error both count
  // as not failing.
  const auto fails = [](std::span<const PF_ParamDef> decls) {
    try {
      check_declarations(decls);
    } catch (const ToolError& e) {
      return e.exit_status() == kExitRunError;
    }
    return false;
  };
  auto decls = example_declarations();
  EXPECT_TRUE(fails(std::span(decls).first(16))) << "one parameter short";

  decls[kParamCellSize].param_type = PF_Param_SLIDER;
  EXPECT_TRUE(fails(decls)) << "integer slider where a float slider is expected";

  // Starts again from good declarations, so that the missing choice string is the sole reason for
  // the refusal.
  decls = example_declarations();
  decls[kParamSample].u.pd.u.namesptr = nullptr;
  EXPECT_TRUE(fails(decls)) << "popup without choices";
}

TEST(ParamOptionDetails, ReadChoicesDefaultsAndRangesFromTheDeclaration) {
  const auto decls = example_declarations();
  const auto details = [&](PF_ParamIndex index) {
    // The option comes by table row and its declaration by parameter index, so the two lookups
    // must not be swapped.
    return param_option_details(kParamOptions[row_of(index)], &decls[static_cast<std::size_t>(index)]);
  };
  EXPECT_EQ(details(kParamGeometry), "one of square, diamond, triangle, hex; default square");
  EXPECT_EQ(details(kParamSample), "one of average, center; default average");
  EXPECT_EQ(details(kParamCellSize), "default 100, range 2 to 8000");
  EXPECT_EQ(details(kParamScaleV), "default 100, range 10 to 1000");
  EXPECT_EQ(details(kParamGap), "default 0, range 0 to 8000");
  // No range is printed, since the declaration has none for the angle.
  EXPECT_EQ(details(kParamRotation), "default 0");
  EXPECT_EQ(details(kParamAntialias), "default on");
  // With a null declaration there is nothing to read from, and a fixed placeholder takes the place
  // of the details.
  EXPECT_EQ(param_option_details(kParamOptions[0], nullptr), "(choices, default and range: from the module)");
}

}  // namespace
}  // namespace ostrel::tool
