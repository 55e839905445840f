/*
 * Three C entry points, one per pixel depth, share one template.
 */
#include "bench/floor_pixel.h"

namespace {

// `Pixel` is deduced from `out` alone, so `refcon` must point at a pixel of that same type.
template <typename Pixel>
PF_Err store(void* refcon, Pixel* out) {
  *out = *static_cast<const Pixel*>(refcon);
  return PF_Err_NONE;
}

}  // namespace

extern "C" {
PF_Err ostrel_floor_pixel_8(void* refcon, A_long, A_long, PF_Pixel8*, PF_Pixel8* out) { return store(refcon, out); }
PF_Err ostrel_floor_pixel_16(void* refcon, A_long, A_long, PF_Pixel16*, PF_Pixel16* out) {
  return store(refcon, out);
}
PF_Err ostrel_floor_pixel_float(void* refcon, A_long, A_long, PF_PixelFloat*, PF_PixelFloat* out) {
  return store(refcon, out);
}
}
