// Running the tile engine through the reference host: the cell table through
// compute_cell_colors, the shading pass through the host's pixel iteration.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "engine/cell_table.h"
#include "engine/shading.h"
#include "host/effect_api_support.h"
#include "refhost/host.h"
#include "refhost/world.h"

namespace ostrel::test {

inline PF_InData in_data_for(refhost::Host& host) {
  PF_InData in{};
  in.pica_basicP = host.basic_suite();
  in.time_step = 1;
  in.time_scale = 1;
  in.downsample_x = {1, 1};
  in.downsample_y = {1, 1};
  return in;
}

// Lets the host call the shading function of the output's depth for every
// pixel of `output`, as the render pass does. Returns the iteration's result.
template <typename Pixel>
PF_Err shade_through_host(refhost::Host& host, PF_InData& in, RenderPlan& plan, PF_EffectWorld& output) {
  using IterateSuite = api::PixelIterationSuite<Pixel>;
  using Suite = typename IterateSuite::Suite;
  const void* suite = nullptr;
  SPBasicSuite* basic = host.basic_suite();
  if (basic->AcquireSuite(IterateSuite::name, IterateSuite::version, &suite) != 0) {
    ADD_FAILURE() << "no iteration suite";
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_Err err = static_cast<const Suite*>(suite)->iterate(&in, 0, output.height, nullptr, nullptr, &plan,
                                                               &shade_pixel<Pixel>, &output);
  basic->ReleaseSuite(IterateSuite::name, IterateSuite::version);
  return err;
}

// The whole engine for one render: cell colours, then shading.
template <typename Pixel>
void mosaic_through_host(refhost::Host& host, RenderPlan& plan, refhost::World& output, CellTable& table) {
  PF_InData in = in_data_for(host);
  compute_cell_colors(&in, plan, *output.get(), table);
  ASSERT_EQ(shade_through_host<Pixel>(host, in, plan, *output.get()), PF_Err_NONE);
}

inline bool same_pixels(const refhost::World& a, const refhost::World& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
  const std::size_t row = static_cast<std::size_t>(a.width()) * refhost::pixel_bytes(a.depth());
  for (A_long y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.row<unsigned char>(y), b.row<unsigned char>(y), row) != 0) return false;
  }
  return true;
}

}  // namespace ostrel::test
