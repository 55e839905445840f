/*
 * Sends a module its commands and gathers the answers and the pixels it renders. Each command gets
 * an EffectContext, a PF_InData built from it and a zeroed PF_OutData, and goes through call(),
 * which times and logs it. A smart render keeps one context and one RenderSession across both of
 * its commands, since the rectangles granted in the first are what the second checks out. Renders
 * work on the store that params_setup() fills, so the set-up comes first.
 */
#include "refhost/effect.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ostrel::refhost {
namespace {

std::string rect_text(const PF_LRect& r) {
  return std::string("(") + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Inverted rectangles count as empty too, so a width or height taken from a rectangle that passes
// is at least 1.
bool empty(const PF_LRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Frees the module's pre-render data when the frame ends, whichever way.
class PreRenderData {
 public:
  // Holds a reference to the output record, not a copy: the guard is set up before the pre-render
  // command, and the pointers it needs are written only while that command runs.
  PreRenderData(Host& host, const PF_PreRenderOutput& out) : host_(host), out_(out) {}
  ~PreRenderData() {
    if (out_.pre_render_data == nullptr) return;
    CallRecord rec{CallKind::DeletePreRenderData};
    if (out_.delete_pre_render_data_func != nullptr) {
      out_.delete_pre_render_data_func(out_.pre_render_data);
    } else {
      rec.result = PF_Err_BAD_CALLBACK_PARAM;  // data without a function to free it: it leaks
    }
    host_.log().add(std::move(rec));
  }
  PreRenderData(const PreRenderData&) = delete;
  PreRenderData& operator=(const PreRenderData&) = delete;

 private:
  Host& host_;
  const PF_PreRenderOutput& out_;
};

}  // namespace

A_short bitdepth_of(Depth depth) noexcept { return static_cast<A_short>(depth); }

Effect::Effect(const Module& module, Host& host)
    : main_(module.effect_main()), host_(&host), params_(std::make_unique<ParamStore>()) {}

PF_Err Effect::call(PF_Cmd cmd, PF_InData& in_data, PF_OutData& out_data, PF_ParamDef* params[],
                    PF_LayerDef* output, void* extra) {
  CallRecord rec{CallKind::Command};
  rec.index = cmd;
  const auto start = std::chrono::steady_clock::now();
  rec.result = main_(cmd, &in_data, &out_data, params, output, extra);
  rec.duration_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  const PF_Err err = rec.result;
  // Added after the module returns, so the records of the callbacks it made come before the record
  // of their command.
  host_->log().add(std::move(rec));
  return err;
}

AboutResult Effect::about() {
  EffectContext context(*host_, *params_);
  PF_InData in = make_in_data(context);
  PF_OutData out{};
  AboutResult r;
  r.result = call(PF_Cmd_ABOUT, in, out, nullptr, nullptr, nullptr);
  // The length is capped at the array's size, so a message that fills it without a terminating
  // zero is not read past its end.
  r.text.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  return r;
}

GlobalSetupResult Effect::global_setup() {
  EffectContext context(*host_, *params_);
  PF_InData in = make_in_data(context);
  PF_OutData out{};
  GlobalSetupResult r;
  r.result = call(PF_Cmd_GLOBAL_SETUP, in, out, nullptr, nullptr, nullptr);
  r.my_version = out.my_version;
  r.out_flags = out.out_flags;
  r.out_flags2 = out.out_flags2;
  return r;
}

PF_Err Effect::params_setup() {
  // A new store drops the definitions and values of an earlier set-up; references taken from
  // params() before this call dangle afterwards.
  params_ = std::make_unique<ParamStore>();
  EffectContext context(*host_, *params_);
  PF_InData in = make_in_data(context);
  PF_OutData out{};
  const PF_Err err = call(PF_Cmd_PARAMS_SETUP, in, out, nullptr, nullptr, nullptr);
  // Stored even when the command failed, and not compared with the size of the store.
  num_params_ = out.num_params;
  return err;
}

std::string Effect::check_layer(const World& layer, const Frame& frame) const {
  if (!layer.valid() || layer.width() < 1 || layer.height() < 1) return "the layer has no pixels";
  const Size expected = downsampled_size(frame.width, frame.height, frame.downsample_x, frame.downsample_y);
  if (layer.width() != expected.width || layer.height() != expected.height) {
    return "the downsampled layer is " + std::to_string(layer.width()) + " x " + std::to_string(layer.height()) +
           " pixels, but a " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
           " layer at this downsampling has " + std::to_string(expected.width) + " x " +
           std::to_string(expected.height);
  }
  return {};
}

RenderResult Effect::smart_render(const World& layer, const Frame& frame, const PF_LRect& region) {
  RenderResult r;
  r.failure = check_layer(layer, frame);
  if (!r.failure.empty()) return r;

  RenderSession session(layer);
  Frame f = frame;
  f.output_origin_x = 0;
  f.output_origin_y = 0;
  EffectContext context(*host_, *params_, f, &session);
  PF_InData in = make_in_data(context);

  PF_RenderRequest request{};
  request.rect = region;
  request.field = PF_Field_FRAME;

  PF_PreRenderInput pre_in{};
  pre_in.output_request = request;
  pre_in.bitdepth = bitdepth_of(layer.depth());
  PF_PreRenderOutput pre_out{};
  PF_PreRenderCallbacks pre_cb = RenderSession::pre_render_callbacks();
  PF_PreRenderExtra pre_extra{&pre_in, &pre_out, &pre_cb};
  // Declared after the session, the context and pre_out, so on each way out it is destroyed before
  // them, while they are still alive.
  PreRenderData pre_render_data(*host_, pre_out);
  {
    PF_OutData out{};
    r.pre_render_result = call(PF_Cmd_SMART_PRE_RENDER, in, out, nullptr, nullptr, &pre_extra);
  }
  r.result_rect = pre_out.result_rect;
  r.max_result_rect = pre_out.max_result_rect;
  if (const auto g = session.granted(0)) r.granted = *g;

  // On either failure the smart render is skipped and r.result keeps PF_Err_NONE, so callers must
  // look at failure and not at result alone.
  if (r.pre_render_result != PF_Err_NONE) {
    r.failure = "the module's pre-render failed with error " + std::to_string(r.pre_render_result);
  } else if (empty(r.result_rect)) {
    r.failure = "the module's result rectangle " + rect_text(r.result_rect) + " for the region " +
                rect_text(region) + " is empty";
  } else {
    // The world has the result's size, not the region's: (10, 20, 110, 70) gives 100 x 50, and its
    // pixel (0, 0) is layer position (10, 20). It must be in the session before the command runs,
    // because checkout_output looks for it there.
    session.set_output(World(layer.depth(), r.result_rect.right - r.result_rect.left,
                             r.result_rect.bottom - r.result_rect.top));
    PF_SmartRenderInput smart_in{};
    smart_in.output_request = request;
    smart_in.bitdepth = bitdepth_of(layer.depth());
    smart_in.pre_render_data = pre_out.pre_render_data;
    PF_SmartRenderCallbacks smart_cb = RenderSession::smart_render_callbacks();
    PF_SmartRenderExtra smart_extra{&smart_in, &smart_cb};
    PF_OutData out{};
    r.result = call(PF_Cmd_SMART_RENDER, in, out, nullptr, nullptr, &smart_extra);
    r.output = session.take_output();
    if (r.result != PF_Err_NONE) r.failure = "the module's smart render failed with error " + std::to_string(r.result);
  }
  // Checkouts are tagged with the context's address, which keeps those of other renders on the
  // same store out of the count.
  r.open_param_checkouts = params_->outstanding(&context);
  r.open_layer_checkouts = session.open_layer_checkouts();
  return r;
}

RenderResult Effect::legacy_render(const World& layer, const Frame& frame, const PF_LRect& region) {
  RenderResult r;
  r.result_rect = region;
  r.failure = check_layer(layer, frame);
  if (r.failure.empty() && empty(region)) r.failure = "the region " + rect_text(region) + " is empty";
  if (!r.failure.empty()) return r;

  Frame f = frame;
  f.output_origin_x = region.left;
  f.output_origin_y = region.top;
  EffectContext context(*host_, *params_, f);
  PF_InData in = make_in_data(context);

  std::vector<PF_ParamDef> defs;
  try {
    defs = params_->snapshot(&f);
  } catch (const std::out_of_range& e) {
    r.failure = e.what();
    return r;
  }
  // Copies the layer's description, not its pixels; the module reads the caller's World through
  // it.
  defs[0].u.ld = *layer.get();
  std::vector<PF_ParamDef*> ptrs;
  ptrs.reserve(defs.size());
  // The pointers lead into defs, so defs must not grow or go away until the command has returned.
  for (PF_ParamDef& d : defs) ptrs.push_back(&d);

  r.output = World(layer.depth(), region.right - region.left, region.bottom - region.top);
  PF_OutData out{};
  r.result = call(PF_Cmd_RENDER, in, out, ptrs.data(), r.output.get(), nullptr);
  r.params = std::move(defs);
  if (r.result != PF_Err_NONE) r.failure = "the module's render failed with error " + std::to_string(r.result);
  r.open_param_checkouts = params_->outstanding(&context);
  return r;
}

}  // namespace ostrel::refhost
