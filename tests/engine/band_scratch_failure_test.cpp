// A band job whose scratch memory cannot be had. This executable replaces the
// non-throwing array allocation so that a test can make it fail on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "engine/cell_table.h"
#include "engine/sampling.h"
#include "engine_test_support.h"

namespace {

// Atomic, as is the counter below, because the replaced operator serves the whole executable,
// whichever thread happens to allocate.
std::atomic<bool> g_refuse_nothrow_arrays{false};
std::atomic<int> g_nothrow_array_requests{0};

}  // namespace

// Counts a request before deciding on it, so a refused one still shows in the counter. Otherwise
// it forwards to the throwing form and turns its exception into null; letting the exception out of
// a noexcept function would end the program.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  g_nothrow_array_requests.fetch_add(1);
  if (g_refuse_nothrow_arrays.load()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

// Memory from the operator above comes from the ordinary array new, so it goes back through the
// ordinary array delete.
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete[](p); }

namespace ostrel {
namespace {

using test::same_bits;

class ScratchFailure : public testing::Test {
 protected:
  void SetUp() override {
    src_.fill({255, 200, 100, 50});
    plan_ = test::built_plan(GridGeometry::Hex, 3, 3, 20);
    test::set_source(plan_, &src_.world);
    test::set_clamp(plan_, 0, 0, 12, 12);
    ASSERT_TRUE(plan_cell_window(plan_, 12, 12, table_, job_));
    // With at least three bands, job_count / 2 has a neighbour on either side: 3 / 2 is band 1,
    // between bands 0 and 2.
    ASSERT_GE(job_.job_count, 3);
  }
  // The flag is global and outlives the fixture, so it is cleared here even when a test leaves
  // early.
  void TearDown() override { g_refuse_nothrow_arrays = false; }

  // Every band over a table of garbage: each band writes all of its cells.
  std::vector<CellColor> run_all() {
    // A cell that no band writes keeps this value, and the loop below reports it.
    std::fill(table_.begin(), table_.end(), kGarbage);
    for (std::int32_t a = 0; a < job_.job_count; ++a) sample_band_8(job_, a);
    for (std::size_t k = 0; k < table_.size(); ++k)
      EXPECT_FALSE(same_bits(table_[k], kGarbage)) << "cell " << k;
    return {table_.begin(), table_.end()};
  }

  // Far above the 1 that a full 8-bit channel decodes to, so no sampled colour can be mistaken for
  // it.
  static constexpr CellColor kGarbage{9, 9, 9, 9};

  test::TestWorld<PF_Pixel8> src_{12, 12};
  RenderPlan plan_{};
  CellTable table_;
  BandJob job_{};
};

TEST_F(ScratchFailure, AveragingBandWritesZerosAndThrowsNothing) {
  plan_.sample_mode = static_cast<std::uint32_t>(SampleMode::Average);
  const std::vector<CellColor> reference = run_all();

  std::fill(table_.begin(), table_.end(), kGarbage);
  const std::int32_t band = job_.job_count / 2;  // a band over the middle of the source
  const BandRows failing = band_rows(plan_.rows, job_.job_count, band);
  // Earlier allocations have already moved the counter, so only the difference across the one
  // failing call means anything.
  const int before = g_nothrow_array_requests.load();
  g_refuse_nothrow_arrays = true;
  EXPECT_NO_THROW(sample_band_8(job_, band));
  g_refuse_nothrow_arrays = false;
  EXPECT_EQ(g_nothrow_array_requests.load(), before + 1) << "the band asked for its scratch memory once";
  // The other bands run with memory available, so each difference from the reference must come
  // from the one that failed.
  for (std::int32_t a = 0; a < job_.job_count; ++a) {
    if (a != band) sample_band_8(job_, a);
  }

  // The table is laid out row by row, so dividing a cell's index by this gives its row: with 6
  // cells to a row, cell 13 is in row 2. The failing band owns rows ra up to but not including rb.
  const auto per_row = static_cast<std::size_t>(plan_.cols * plan_.subcells);
  bool band_had_colour = false;
  for (std::size_t k = 0; k < table_.size(); ++k) {
    const auto row = static_cast<std::int32_t>(k / per_row);
    if (row >= failing.ra && row < failing.rb) {
      EXPECT_TRUE(same_bits(table_[k], {0, 0, 0, 0})) << "cell " << k;
      band_had_colour = band_had_colour || reference[k].a != 0;
    } else {
      EXPECT_TRUE(same_bits(table_[k], reference[k])) << "cell " << k;
    }
  }
  // Without a coloured cell in the reference, a band that is transparent anyway would pass the
  // zero check above.
  EXPECT_TRUE(band_had_colour) << "the failing band would have had colour";

  // Once memory is back the band fills as before.
  sample_band_8(job_, band);
  EXPECT_TRUE(same_bits(table_, reference));
}

TEST_F(ScratchFailure, CenterSamplingNeedsNoScratch) {
  plan_.sample_mode = static_cast<std::uint32_t>(SampleMode::Center);
  const std::vector<CellColor> reference = run_all();
  // The whole second run is made under refusal, so equality with the first shows that no band's
  // result hangs on this kind of allocation.
  g_refuse_nothrow_arrays = true;
  const std::vector<CellColor> got = run_all();
  g_refuse_nothrow_arrays = false;
  EXPECT_TRUE(same_bits(got, reference));
}

}  // namespace
}  // namespace ostrel
