/*
 * Runs compute_cell_colors against a simulated host that logs calls, counts suite acquisitions and
 * can be told to fail. A test sets a source and a clamp rectangle on a built plan, makes in-data
 * from the host, then hands both over with an output world and a table. On success the plan points
 * into that table, and into the finished pixels if they were asked for, so these containers must
 * stay alive and unresized while the plan is read. When the window is refused or a suite is
 * missing, plan.cells stays null. Results are compared with a serial run, with finish_cells, or
 * with hand-made expected pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/cell_table.h"
#include "engine/lattice.h"
#include "engine_host_support.h"
#include "engine_test_support.h"
#include "refhost/host.h"
#include "refhost/world.h"

namespace ostrel {
namespace {

using refhost::Depth;
using refhost::Host;
using refhost::World;
using test::built_plan;
using test::in_data_for;
using test::same_bits;
using test::set_clamp;
using test::set_source;

// A source world of random 8-bit pixels, some of them transparent.
World random_source(A_long w, A_long h, std::uint32_t seed) {
  // Rows are two pixels longer than the image, 128 bytes instead of 120 for a width of 30, so code
  // that steps rows by the width instead of the row size reads the wrong pixels.
  World src(Depth::k8, w, h, static_cast<A_long>((w + 2) * sizeof(PF_Pixel8)));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> ch(0, 255);
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      // About one pixel in five (50 of 256 draws) is forced to alpha 0; the others draw again. The
      // fixed seed gives all runs within a test the same source.
      const int a = ch(rng) < 50 ? 0 : ch(rng);
      src.at<PF_Pixel8>(x, y) = {static_cast<A_u_char>(a), static_cast<A_u_char>(ch(rng)),
                                 static_cast<A_u_char>(ch(rng)), static_cast<A_u_char>(ch(rng))};
    }
  }
  return src;
}

class DeclinedIteration : public testing::TestWithParam<GridGeometry> {};

// However the host runs the band jobs (on one thread, on several, not at all,
// or partly before it fails) the table comes out the same, bit for bit.
TEST_P(DeclinedIteration, GivesTheSameTableAsARunOnThreads) {
  const World src = random_source(30, 24, 42);
  World out(Depth::k8, 30, 24);
  RenderPlan base = built_plan(GetParam(), 5.5, 4.25, 23, 11.5, 9.25);
  set_source(base, src.get());
  set_clamp(base, 0, 0, 30, 24);

  // The reference comes from a single thread with no faults set, so the variants below differ from
  // it only in how the host runs the jobs.
  Host serial(1);
  PF_InData in = in_data_for(serial);
  // compute_cell_colors writes the window and the cell pointer into the plan, so each run works on
  // its own copy and base stays untouched.
  RenderPlan ref_plan = base;
  CellTable reference;
  compute_cell_colors(&in, ref_plan, *out.get(), reference);
  ASSERT_EQ(ref_plan.cells, reference.data());
  ASSERT_FALSE(reference.empty());
  // Taken from the host's log, not from the plan, because the variants need the real number of
  // jobs to place their faults. The lookup with at(0) throws if the iteration was never called.
  const A_long jobs = serial.log().of(refhost::CallKind::IterateGeneric).at(0).count;
  EXPECT_EQ(jobs, std::min(ref_plan.rows, 64));

  struct Variant {
    const char* name;
    int threads;
    PF_Err fault;
    A_long runs_before_fault;
  };
  // The fault count is how many bands run before the error: none, half or all of them. The last
  // case leaves a full table behind an error, so running bands again must not change cells already
  // written.
  const Variant variants[] = {
      {"four threads", 4, PF_Err_NONE, 0},
      {"refused outright", 3, PF_Err_BAD_CALLBACK_PARAM, 0},
      {"failed half way", 3, PF_Interrupt_CANCEL, jobs / 2},
      {"failed after running every band", 2, PF_Err_OUT_OF_MEMORY, jobs},
  };
  for (const Variant& v : variants) {
    Host host(v.threads);
    refhost::Faults f;
    f.iterate_generic = v.fault;
    f.iterate_generic_runs = v.runs_before_fault;
    host.set_faults(f);
    PF_InData hin = in_data_for(host);
    RenderPlan plan = base;
    CellTable table;
    // A host error, even the cancel code, must not escape from here: a thrown PF_Err would fail
    // the test before the table is compared.
    compute_cell_colors(&hin, plan, *out.get(), table);
    EXPECT_EQ(plan.cells, table.data()) << v.name;
    EXPECT_TRUE(same_bits(table, reference)) << v.name;
    EXPECT_TRUE(host.suites_balanced()) << v.name;
    // One acquisition even after a failure shows that recovering does not fetch the suite a second
    // time.
    EXPECT_EQ(host.suite_counts(kPFIterate8Suite, kPFIterate8SuiteVersion2).acquired, 1) << v.name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllGeometries, DeclinedIteration,
                         testing::Values(GridGeometry::Square, GridGeometry::Diamond, GridGeometry::Triangle,
                                         GridGeometry::Hex),
                         [](const testing::TestParamInfo<GridGeometry>& i) {
                           // Test names may hold only letters, digits and underscores, so the
                           // geometry's number serves as the suffix.
                           return std::to_string(static_cast<int>(i.param));
                         });

TEST(CellTableThroughHost, MissingIterationSuiteRaises516AndReleasesEverything) {
  const World src = random_source(12, 10, 7);
  World out(Depth::k8, 12, 10);
  Host host(2);
  refhost::Faults f;
  // Refusing any version rules out success through another version of the same suite.
  f.refused_suites = {{kPFIterate8Suite, refhost::kAnyVersion}};
  host.set_faults(f);
  PF_InData in = in_data_for(host);
  RenderPlan plan = built_plan(GridGeometry::Hex, 4, 4, 10);
  set_source(plan, src.get());
  set_clamp(plan, 0, 0, 12, 10);
  CellTable table;
  // Starts as no error, so a call that returns normally fails the comparison with 516 instead of
  // passing unnoticed.
  PF_Err raised = PF_Err_NONE;
  try {
    compute_cell_colors(&in, plan, *out.get(), table);
  } catch (PF_Err e) {
    raised = e;
  }
  EXPECT_EQ(raised, 516);
  EXPECT_EQ(plan.cells, nullptr);
  EXPECT_EQ(host.suite_counts(kPFIterate8Suite).refused, 1);
  // The world suite was really acquired, which gives the balance check below something to prove:
  // it must have been released although the call threw.
  EXPECT_EQ(host.suite_counts(kPFWorldSuite).acquired, 1);
  EXPECT_TRUE(host.suites_balanced());
  EXPECT_EQ(host.log().count(refhost::CallKind::IterateGeneric), 0u);

  // No basic suite at all: the same error, nothing to release.
  PF_InData bare{};
  RenderPlan plan2 = built_plan(GridGeometry::Hex, 4, 4, 10);
  set_source(plan2, src.get());
  set_clamp(plan2, 0, 0, 12, 10);
  raised = PF_Err_NONE;
  try {
    compute_cell_colors(&bare, plan2, *out.get(), table);
  } catch (PF_Err e) {
    raised = e;
  }
  EXPECT_EQ(raised, 516);
  EXPECT_EQ(plan2.cells, nullptr);
}

// The output world's depth picks the sampler: full scale decodes to exactly 1
// at 8 and 16 bits, and a float 1.5 stays 1.5.
TEST(CellTableThroughHost, TheOutputDepthChoosesTheSampler) {
  struct Case {
    Depth depth;
    float want;
  };
  for (const Case c : {Case{Depth::k8, 1.0f}, Case{Depth::k16, 1.0f}, Case{Depth::kFloat, 1.5f}}) {
    World src(c.depth, 8, 8);
    World out(c.depth, 8, 8);
    for (A_long y = 0; y < 8; ++y) {
      for (A_long x = 0; x < 8; ++x) {
        // Channels are in the order alpha, red, green, blue, so red carries the value under test.
        // 32768, not 65535, is full scale at 16 bits.
        switch (c.depth) {
          case Depth::k8:
            src.at<PF_Pixel8>(x, y) = {255, 255, 0, 0};
            break;
          case Depth::k16:
            src.at<PF_Pixel16>(x, y) = {32768, 32768, 0, 0};
            break;
          case Depth::kFloat:
            src.at<PF_PixelFloat>(x, y) = {1, 1.5f, 0, 0};
            break;
        }
      }
    }
    Host host(1);
    PF_InData in = in_data_for(host);
    RenderPlan plan = built_plan(GridGeometry::Square, 4, 4);
    set_source(plan, src.get());
    set_clamp(plan, 0, 0, 8, 8);
    CellTable table;
    compute_cell_colors(&in, plan, *out.get(), table);
    ASSERT_NE(plan.cells, nullptr);
    const GridPoint g = grid_coords(plan, 2, 2);
    const CellAddress a = locate_cell(plan, g.u, g.v);
    const CellColor& cell = read_cell(plan, a, CellColor{-1, -1, -1, -1});
    EXPECT_EQ(cell.r, c.want) << static_cast<int>(c.depth);
    EXPECT_EQ(cell.a, 1.0f) << static_cast<int>(c.depth);
  }
}

// The finished pixels that the band jobs make beside the colours, and their
// word on whether the colours are tame, are those finish_cells makes of the
// table: for every depth, for a gathered lattice (small turned tiles) and
// the separable Square, with float sources both tame and not (a negative
// and a NaN channel).
template <typename Pixel>
const std::vector<Pixel, UnfilledAllocator<Pixel>>& finished_of(const FinishedCells& f) {
  // Returns a reference, not a copy: the caller compares the vector's data pointer with the one
  // stored in the plan.
  if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
    return f.pixels8;
  } else if constexpr (std::is_same_v<Pixel, PF_Pixel16>) {
    return f.pixels16;
  } else {
    return f.pixels_float;
  }
}

template <typename Pixel>
void check_band_finished_pixels(Depth depth, bool wild) {
  constexpr A_long kW = 96, kH = 72;
  World src(depth, kW, kH);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> ch(0, 255);
  for (A_long y = 0; y < kH; ++y) {
    for (A_long x = 0; x < kW; ++x) {
      // Nearly a quarter of the pixels are exactly transparent or exactly opaque, in equal shares,
      // so both ends of the alpha range occur along with partial values.
      const int a = ch(rng) < 60 ? (ch(rng) < 128 ? 0 : 255) : ch(rng);
      const int c[3] = {ch(rng), ch(rng), ch(rng)};
      if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
        const auto f = [](int v) { return static_cast<float>(v) / 200.0f; };  // some above 1
        src.at<Pixel>(x, y) = {f(a), f(c[0]), f(c[1]), f(c[2])};
      } else {
        // 255 x 128 = 32640, so the 16-bit samples stay just below the full scale of 32768.
        const int scale = std::is_same_v<Pixel, PF_Pixel8> ? 1 : 128;
        using Ch = decltype(Pixel{}.alpha);
        src.at<Pixel>(x, y) = {static_cast<Ch>(a * scale), static_cast<Ch>(c[0] * scale),
                               static_cast<Ch>(c[1] * scale), static_cast<Ch>(c[2] * scale)};
      }
    }
  }
  if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
    // Only float pixels can hold these values, so wild has no effect at 8 and 16 bits and must be
    // false there, or the last expectation below fails.
    if (wild) {
      src.at<Pixel>(5, 7).red = -0.5f;
      src.at<Pixel>(60, 40).green = std::numeric_limits<float>::quiet_NaN();
    }
  }
  struct Lattice {
    GridGeometry g;
    double cell;
    double rotation;
  };
  for (const Lattice l : {Lattice{GridGeometry::Hex, 3, 37}, Lattice{GridGeometry::Diamond, 3, 37},
                          Lattice{GridGeometry::Square, 3, 0}}) {
    SCOPED_TRACE(static_cast<int>(l.g));
    Host host(3);
    PF_InData in = in_data_for(host);
    World out(depth, kW, kH);
    RenderPlan plan = built_plan(l.g, l.cell, l.cell, l.rotation, 17.25, 11.5);
    set_source(plan, src.get());
    set_clamp(plan, 0, 0, kW, kH);
    CellTable table;
    FinishedCells finished;
    compute_cell_colors(&in, plan, *out.get(), table, &finished);
    ASSERT_NE(plan.cells, nullptr);
    // Finished pixels exist in one vector per depth; this checks that the plan points at the one
    // matching the output world.
    ASSERT_EQ(plan.finished_cells, finished_of<Pixel>(finished).data());
    ASSERT_EQ(finished_of<Pixel>(finished).size(), table.size());
    std::vector<Pixel> want(table.size());
    const bool tame = finish_cells(table.data(), table.size(), want.data());
    // Compared as bytes, because a NaN never equals itself and -0 equals 0, so comparing floats
    // would fail on the first and miss the second.
    EXPECT_EQ(std::memcmp(want.data(), finished_of<Pixel>(finished).data(), want.size() * sizeof(Pixel)), 0);
    EXPECT_EQ(plan.tame_known, 1);
    EXPECT_EQ(plan.cells_tame != 0, tame);
    // Values above 1 alone do not make a table wild: the ordinary float source reaches 255 / 200 =
    // 1.275 and is still expected to be tame.
    EXPECT_EQ(tame, !wild);
  }
}

TEST(CellTableThroughHost, BandsFinishTheirCellsAsFinishCellsDoes) {
  check_band_finished_pixels<PF_Pixel8>(Depth::k8, false);
  check_band_finished_pixels<PF_Pixel16>(Depth::k16, false);
  check_band_finished_pixels<PF_PixelFloat>(Depth::kFloat, false);
  check_band_finished_pixels<PF_PixelFloat>(Depth::kFloat, true);
}

// Cells far smaller than a pixel need more than two cells per pixel: no
// table, no iteration, and the shading pass copies the source through.
template <typename Pixel>
void check_refused_window_copies_through(const World& src, const World& want) {
  Host host(3);
  PF_InData in = in_data_for(host);
  World out(src.depth(), src.width(), src.height());
  // Steps of 0.001 pixel both ways put around a million or more cells in a pixel, while a 5 x 3
  // scan allows only 2 x 15 + 4096 = 4126 in all.
  RenderPlan plan = built_plan(GridGeometry::Triangle, 0.001, 0.001, 12);
  set_source(plan, src.get());
  set_clamp(plan, 0, 0, src.width(), src.height());
  CellTable table;
  compute_cell_colors(&in, plan, *out.get(), table);
  EXPECT_EQ(plan.cells, nullptr);
  EXPECT_TRUE(table.empty());
  // The window is refused before the iteration suite is requested, so there is nothing to give
  // back.
  EXPECT_EQ(host.suite_counts(kPFIterate8Suite).acquired, 0);
  ASSERT_EQ(test::shade_through_host<Pixel>(host, in, plan, *out.get()), PF_Err_NONE);
  EXPECT_TRUE(test::same_pixels(out, want));
  EXPECT_TRUE(host.suites_balanced());
}

TEST(CellTableThroughHost, RefusedWindowCopiesTheSourceThrough) {
  World s8(Depth::k8, 5, 3), w8(Depth::k8, 5, 3);
  World s16(Depth::k16, 5, 3), w16(Depth::k16, 5, 3);
  World sf(Depth::kFloat, 5, 3), wf(Depth::kFloat, 5, 3);
  for (A_long y = 0; y < 3; ++y) {
    for (A_long x = 0; x < 5; ++x) {
      const auto k = static_cast<int>(y * 5 + x);
      const bool clear = k % 4 == 1;
      // k runs from 0 to 14, so an uncleared alpha is at least 241 and only the chosen pixels are
      // transparent.
      const auto a8 = static_cast<A_u_char>(clear ? 0 : 255 - k);
      s8.at<PF_Pixel8>(x, y) = {a8, static_cast<A_u_char>(k * 17), 3, 250};
      // A transparent pixel loses its colour too: k = 1 goes in as {0, 17, 3, 250} and must come
      // out all zero.
      w8.at<PF_Pixel8>(x, y) = clear ? PF_Pixel8{0, 0, 0, 0} : s8.at<PF_Pixel8>(x, y);
      // 16-bit channels above full scale come out as full scale.
      const auto a16 = static_cast<A_u_short>(clear ? 0 : 30000 + 500 * k);
      // Both varying channels cross full scale: red is 40000 at k = 10, and alpha is 33000 at k =
      // 6; each must come out as 32768.
      const auto r16 = static_cast<A_u_short>(k * 4000);
      s16.at<PF_Pixel16>(x, y) = {a16, r16, 65535, 1};
      w16.at<PF_Pixel16>(x, y) =
          clear ? PF_Pixel16{0, 0, 0, 0}
                : PF_Pixel16{std::min<A_u_short>(a16, 32768), std::min<A_u_short>(r16, 32768), 32768, 1};
      // Negative zero alpha must count as transparent as well. Elsewhere float channels pass
      // unclamped, including -0.5, 1.75 and alphas up to 3.5.
      sf.at<PF_PixelFloat>(x, y) = {clear ? -0.0f : 0.25f * static_cast<float>(k), -0.5f, 1.75f, 0.1f};
      wf.at<PF_PixelFloat>(x, y) = clear ? PF_PixelFloat{0, 0, 0, 0} : sf.at<PF_PixelFloat>(x, y);
    }
  }
  // k = 0 has alpha 0.0 in float; k = 1, 5, 9, 13 are cleared in all depths.
  wf.at<PF_PixelFloat>(0, 0) = {0, 0, 0, 0};
  check_refused_window_copies_through<PF_Pixel8>(s8, w8);
  check_refused_window_copies_through<PF_Pixel16>(s16, w16);
  check_refused_window_copies_through<PF_PixelFloat>(sf, wf);
}

}  // namespace
}  // namespace ostrel
