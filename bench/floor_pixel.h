// The per-pixel function of the benchmarks' floor: it stores the pixel that
// `refcon` points at into `out` and does nothing else. It lives in a shared
// object of its own (ostrel_bench_floor), so the host's iteration reaches it
// through a real call across objects that no compiler can inline: the least a
// per-pixel function handed to the host can cost.
#pragma once

#include "platform/ae_effect_api.h"

extern "C" {
PF_Err ostrel_floor_pixel_8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err ostrel_floor_pixel_16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err ostrel_floor_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);
}
