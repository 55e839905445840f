// A small effect module for the host's own tests: it copies the layer into
// its output, so that every pixel a render delivers shows where the host took
// it from. Parameters: 1 "Mode" popup (Copy | Fail), 2 "Grow" float slider,
// the margin in pixels asked around the output in pre-render, 3 "Spot" point.
// "Fail" makes the smart and legacy renders answer kFailCode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "host/effect_api_support.h"

namespace {

constexpr PF_Err kFailCode = 77;
// The values are parameter indexes, set by the order of the add_param calls in declare.
// kParamCount includes the input layer at index 0.
enum : PF_ParamIndex { kMode = 1, kGrow = 2, kSpot = 3, kParamCount = 4 };

PF_Err declare(PF_InData* in, PF_OutData* out) {
  // The choices live in a local buffer that is overwritten afterwards: the
  // host has to keep its own copy.
  char choices[] = "Copy|Fail";
  PF_ParamDef d{};
  d.param_type = PF_Param_POPUP;
  std::strcpy(d.name, "Mode");
  d.uu.id = 1;
  d.u.pd.num_choices = 2;
  d.u.pd.value = d.u.pd.dephault = 1;
  // The host gets a pointer into the local buffer, valid only during the add_param call below.
  d.u.pd.u.namesptr = choices;
  if (const PF_Err e = in->inter.add_param(in->effect_ref, -1, &d)) return e;
  // Leaves the terminator in place: a host that kept the pointer would read nine '#' characters
  // and not run off the end.
  std::memset(choices, '#', sizeof choices - 1);

  // Starts from a zeroed definition, because the union would otherwise carry popup fields into the
  // slider.
  d = PF_ParamDef{};
  d.param_type = PF_Param_FLOAT_SLIDER;
  std::strcpy(d.name, "Grow");
  d.uu.id = 2;
  d.u.fs_d.valid_max = 100;
  d.u.fs_d.slider_max = 100;
  if (const PF_Err e = in->inter.add_param(in->effect_ref, -1, &d)) return e;

  d = PF_ParamDef{};
  d.param_type = PF_Param_POINT;
  std::strcpy(d.name, "Spot");
  d.uu.id = 3;
  // Points are 16.16 fixed point, so 25 << 16 stands for 25.0.
  d.u.td.x_value = d.u.td.x_dephault = 25 << 16;
  d.u.td.y_value = d.u.td.y_dephault = 75 << 16;
  if (const PF_Err e = in->inter.add_param(in->effect_ref, -1, &d)) return e;
  // Set only after the three declarations were accepted; an earlier refusal returns before it.
  out->num_params = kParamCount;
  return PF_Err_NONE;
}

// Reads a parameter at the time of the current frame. A successful call must be paired with
// checkin_param, or the host counts the checkout as open.
PF_Err checkout(PF_InData* in, PF_ParamIndex i, PF_ParamDef* d) {
  return in->inter.checkout_param(in->effect_ref, i, in->current_time, in->time_step, in->time_scale, d);
}

A_long side(A_long size, PF_RationalScale s) {
  // Rounds to nearest and keeps at least one pixel: 41 at 1/2 gives 21, while 1 at 1/4 gives 0.75,
  // cut to 0 and raised to 1.
  return std::max<A_long>(1, static_cast<A_long>(static_cast<double>(size) * s.num / s.den + 0.5));
}

// Counterpart of the new in pre_render. The host calls it through a void pointer, so the cast must
// name the type allocated there.
void free_rect(void* data) { delete static_cast<PF_LRect*>(data); }

PF_Err pre_render(PF_InData* in, PF_PreRenderExtra* extra) {
  const A_long w = side(in->width, in->downsample_x);
  const A_long h = side(in->height, in->downsample_y);
  const PF_RenderRequest& req = extra->input->output_request;
  // The request cut to the downsampled layer. A region wholly outside gives an empty or inverted
  // rectangle, which is passed on as it is.
  PF_LRect result{std::max(0, req.rect.left), std::max(0, req.rect.top), std::min(req.rect.right, w),
                  std::min(req.rect.bottom, h)};
  PF_ParamDef grow{};
  A_long m = 0;
  if (checkout(in, kGrow, &grow) == PF_Err_NONE) {
    // A fractional margin is rounded up so that the request covers it: 4.5 asks for 5 pixels. If
    // the checkout fails, the margin stays 0.
    m = static_cast<A_long>(std::ceil(grow.u.fs_d.value));
    in->inter.checkin_param(in->effect_ref, &grow);
  }
  // Asks beyond the layer on purpose: cutting is the host's job.
  PF_RenderRequest input = req;
  input.rect = {result.left - m, result.top - m, result.right + m, result.bottom + m};
  PF_CheckoutResult granted{};
  extra->cb->checkout_layer(in->effect_ref, 0, 0, &input, in->current_time, in->time_step, in->time_scale,
                            &granted);
  extra->output->result_rect = result;
  extra->output->max_result_rect = {0, 0, w, h};
  // The granted rectangle goes to the heap because smart_render needs its corner after this
  // function has returned. The host holds it until it calls the deleter set below.
  extra->output->pre_render_data = new PF_LRect(granted.result_rect);
  extra->output->delete_pre_render_data_func = &free_rect;
  return PF_Err_NONE;
}

// Asks the world suite for the format and falls back to 4 bytes, an 8-bit ARGB pixel, when the
// suite cannot be had.
std::size_t pixel_size(PF_InData* in, const PF_EffectWorld* world) {
  const void* suite = nullptr;
  PF_PixelFormat format = PF_PixelFormat_ARGB32;
  if (in->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite) == PF_Err_NONE) {
    static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(world, &format);
    in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  }
  return format == PF_PixelFormat_ARGB128 ? 16 : (format == PF_PixelFormat_ARGB64 ? 8 : 4);
}

// Output pixel (x, y) is source pixel (x + dx, y + dy) where the source has one.
struct CopyJob {
  const PF_EffectWorld* src;
  PF_EffectWorld* dst;
  // The offset may be negative or reach beyond the source; copy_row cuts the columns and rows that
  // have no source pixel.
  A_long dx, dy;
  std::size_t px;
};

// Copies one row per call. Calls for different rows write separate memory and only read the job,
// so they can run on several threads without a lock.
PF_Err copy_row(void* refcon, A_long, A_long y, A_long) {
  const CopyJob& j = *static_cast<const CopyJob*>(refcon);
  const A_long sy = y + j.dy;
  if (j.src == nullptr || sy < 0 || sy >= j.src->height) return PF_Err_NONE;
  // x0 to x1 are the output columns whose source column exists. With dx 15, a source 20 wide and
  // an output 10 wide, that is 0 to 5; with dx -2 it starts at 2. The other columns are not
  // written.
  const A_long x0 = std::max(0, -j.dx);
  const A_long x1 = std::min(j.dst->width, j.src->width - j.dx);
  if (x1 <= x0) return PF_Err_NONE;
  std::memcpy(reinterpret_cast<char*>(j.dst->data) + y * j.dst->rowbytes + x0 * static_cast<long>(j.px),
              reinterpret_cast<const char*>(j.src->data) + sy * j.src->rowbytes + (x0 + j.dx) * static_cast<long>(j.px),
              static_cast<std::size_t>(x1 - x0) * j.px);
  return PF_Err_NONE;
}

PF_Err copy(PF_InData* in, const CopyJob& job) {
  const void* suite = nullptr;
  if (in->pica_basicP->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2, &suite) != PF_Err_NONE) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The const_cast is needed only because the callback takes a plain void pointer; copy_row turns
  // it back into a const job. The error is kept so that the suite is released before returning.
  const PF_Err err = static_cast<const PF_Iterate8Suite2*>(suite)->iterate_generic(
      job.dst->height, const_cast<CopyJob*>(&job), &copy_row);
  in->pica_basicP->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  return err;
}

// Legacy renders pass the parameter they were given; smart renders pass null and check it out
// here. A failed checkout counts as "Copy".
bool failing(PF_InData* in, PF_ParamDef* mode_param) {
  if (mode_param != nullptr) return mode_param->u.pd.value == 2;
  PF_ParamDef mode{};
  if (checkout(in, kMode, &mode) != PF_Err_NONE) return false;
  const bool fail = mode.u.pd.value == 2;
  in->inter.checkin_param(in->effect_ref, &mode);
  return fail;
}

PF_Err smart_render(PF_InData* in, PF_SmartRenderExtra* extra) {
  // Decided before anything is checked out, so an early return leaves nothing open.
  if (failing(in, nullptr)) return kFailCode;
  PF_EffectWorld* input = nullptr;
  const PF_Err e_in = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
  PF_EffectWorld* output = nullptr;
  const PF_Err e_out = extra->cb->checkout_output(in->effect_ref, &output);
  PF_Err err = e_out;
  if (e_out == PF_Err_NONE && output != nullptr) {
    const auto* granted = static_cast<const PF_LRect*>(extra->input->pre_render_data);
    const PF_LRect& req = extra->input->output_request.rect;
    CopyJob job{e_in == PF_Err_NONE ? input : nullptr, output, 0, 0, pixel_size(in, output)};
    if (granted != nullptr) {
      // The output begins at the request's corner cut at 0, as in pre_render, and the input at the
      // granted corner. With a request from 3 and a grant from 1, output column 0 reads input
      // column 2.
      job.dx = std::max(0, req.left) - granted->left;
      job.dy = std::max(0, req.top) - granted->top;
    }
    err = copy(in, job);
  }
  // Checked in only if the checkout succeeded, and after the copy, which reads the pixels.
  if (e_in == PF_Err_NONE) extra->cb->checkin_layer_pixels(in->effect_ref, 0);
  return err;
}

PF_Err legacy_render(PF_InData* in, PF_ParamDef* params[], PF_LayerDef* output) {
  if (failing(in, params[kMode])) return kFailCode;
  const PF_EffectWorld* layer = &params[0]->u.ld;
  // Here the source is the whole layer, so the output origin is the offset itself: a region
  // starting at (2, 3) reads layer pixel (2, 3) first.
  const CopyJob job{layer, output, in->output_origin_x, in->output_origin_y, pixel_size(in, output)};
  return copy(in, job);
}

}  // namespace

OSTREL_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                            PF_LayerDef* output, void* extra) {
  try {
    switch (cmd) {
      case PF_Cmd_PARAMS_SETUP:
        return declare(in_data, out_data);
      case PF_Cmd_SMART_PRE_RENDER:
        return pre_render(in_data, static_cast<PF_PreRenderExtra*>(extra));
      case PF_Cmd_SMART_RENDER:
        return smart_render(in_data, static_cast<PF_SmartRenderExtra*>(extra));
      case PF_Cmd_RENDER:
        return legacy_render(in_data, params, output);
      default:
        return PF_Err_NONE;
    }
  } catch (...) {
    // No exception may cross into the host through this entry point, so a throw, such as from the
    // allocation in pre_render, becomes an error code.
    return PF_Err_OUT_OF_MEMORY;
  }
}

OSTREL_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr in_ptr, PF_PluginDataCB2 cb, SPBasicSuite*, const char*,
                                          const char*) {
  const auto t = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  // The callback's answer is the function's result, which lets the host choose what registration
  // reports.
  return cb(in_ptr, t("Fake Copy"), t("Fake_Copy"), t("Tests"), t("EffectMain"), ostrel::api::kEffectKind, 13, 29, 8,
            t("https://example.invalid/fake"));
}
