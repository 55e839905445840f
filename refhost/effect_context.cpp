/*
 * Answers the callbacks a module makes through effect_ref and builds the PF_InData that carries
 * them. A callback that uses the reference turns it back into an EffectContext, refuses with
 * PF_Err_BAD_CALLBACK_PARAM if that fails, lets a staged fault from the Host take the place of the
 * real work where there is one, and adds a record to the Host's log. Rectangles granted by
 * checkout_layer during pre-render are kept in the RenderSession, and checkout_layer_pixels
 * accepts only ids found there. The session's mutex guards its grants, its pixel worlds and the
 * setting and taking of the output.
 */
#include "refhost/effect_context.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "refhost/unoffered.h"

namespace ostrel::refhost {
namespace {

// The index comes straight from the module, so one outside the store gives no name instead of
// reaching name(); checkin_param passes -1 here for an unknown definition.
std::string param_name(ParamStore& params, PF_ParamIndex index) {
  if (index < 0 || index >= params.size()) return {};
  return params.name(index);
}

PF_Err add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  EffectContext* c = EffectContext::from(effect_ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CallRecord rec{CallKind::AddParam};
  rec.index = index;
  if (def != nullptr) {
    rec.def = *def;
    rec.name.assign(def->name, strnlen(def->name, sizeof def->name));
    // Each union member is read only under the parameter type it belongs to.
    if (def->param_type == PF_Param_POPUP && def->u.pd.u.namesptr != nullptr) rec.text = def->u.pd.u.namesptr;
    if (def->param_type == PF_Param_CHECKBOX && def->u.bd.u.nameptr != nullptr) rec.text = def->u.bd.u.nameptr;
  }
  // The call number is taken for each call, before it is known whether the definition will be
  // accepted. A staged fault keeps the definition out of the store.
  const PF_Err fault = c->host().add_param_fault(c->params().next_add_call());
  rec.result = fault != PF_Err_NONE ? fault : c->params().add(index, def);
  const PF_Err err = rec.result;
  c->host().log().add(std::move(rec));
  return err;
}

PF_Err checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                      A_u_long time_scale, PF_ParamDef* param) {
  EffectContext* c = EffectContext::from(effect_ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CallRecord rec{CallKind::CheckoutParam};
  rec.index = index;
  rec.name = param_name(c->params(), index);
  rec.what_time = what_time;
  rec.time_step = time_step;
  rec.time_scale = time_scale;
  const PF_Err fault = c->host().checkout_param_fault(index);
  // The time is passed as a fraction, so what_time 10 at time_scale 25 means 0.4 seconds;
  // time_step is only recorded. The context goes along as the owner by which
  // ParamStore::outstanding() later counts.
  rec.result = fault != PF_Err_NONE ? fault
                                    : c->params().checkout(index, param, &c->frame(), Time{what_time, time_scale}, c);
  if (rec.result == PF_Err_NONE) rec.def = *param;
  const PF_Err err = rec.result;
  c->host().log().add(std::move(rec));
  return err;
}

PF_Err checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  EffectContext* c = EffectContext::from(effect_ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CallRecord rec{CallKind::CheckinParam};
  rec.result = c->params().checkin(param, &rec.index);
  rec.name = param_name(c->params(), rec.index);
  const PF_Err err = rec.result;
  c->host().log().add(std::move(rec));
  return err;
}

// PF_Err_NONE tells the module to go on, so this host never cancels a render from here.
PF_Err abort_check(PF_ProgPtr effect_ref) {
  EffectContext* c = EffectContext::from(effect_ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  c->host().log().add(CallRecord{CallKind::Abort});
  return PF_Err_NONE;
}

PF_Err progress(PF_ProgPtr effect_ref, A_long current, A_long total) {
  EffectContext* c = EffectContext::from(effect_ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CallRecord rec{CallKind::Progress};
  rec.index = current;
  rec.count = total;
  c->host().log().add(std::move(rec));
  return PF_Err_NONE;
}

// --- SmartFX callbacks ---------------------------------------------------------------

RenderSession* session_of(EffectContext* c) { return c != nullptr ? c->session() : nullptr; }

PF_Err checkout_layer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id, const PF_RenderRequest* req,
                      A_long what_time, A_long time_step, A_u_long time_scale, PF_CheckoutResult* result) {
  EffectContext* c = EffectContext::from(effect_ref);
  RenderSession* s = session_of(c);
  // Outside a SmartFX render the context has no session, and the call is refused without a record.
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CallRecord rec{CallKind::CheckoutLayer};
  rec.index = index;
  rec.checkout_id = checkout_id;
  rec.what_time = what_time;
  rec.time_step = time_step;
  rec.time_scale = time_scale;
  if (req != nullptr) rec.request = *req;
  // The staged fault is looked at first, so it wins even over bad arguments, and nothing is
  // granted then.
  const PF_Err fault = c->host().faults().checkout_layer;
  if (fault != PF_Err_NONE) {
    rec.result = fault;
  } else if (req == nullptr || result == nullptr) {
    rec.result = PF_Err_BAD_CALLBACK_PARAM;
  } else if (index != 0) {
    rec.result = PF_Err_INVALID_INDEX;  // the effect has one layer parameter, its input
  } else {
    const World& layer = s->layer();
    // The module learns both what it gets and how far the layer reaches: on a 100 x 50 layer a
    // request for (20, 10, 60, 30) is granted as asked, while max_result_rect is (0, 0, 100, 50).
    rec.rect = s->grant(checkout_id, req->rect);
    *result = PF_CheckoutResult{};
    result->result_rect = rec.rect;
    result->max_result_rect = {0, 0, layer.width(), layer.height()};
    result->par = {1, 1};
    result->ref_width = layer.width();
    result->ref_height = layer.height();
  }
  const PF_Err err = rec.result;
  c->host().log().add(std::move(rec));
  return err;
}

// Takes the data and ignores it; unlike the other callbacks it leaves no record.
PF_Err guid_mix_in(PF_ProgPtr, A_u_long, const void*) { return PF_Err_NONE; }

PF_Err checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
  EffectContext* c = EffectContext::from(effect_ref);
  RenderSession* s = session_of(c);
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CallRecord rec{CallKind::CheckoutLayerPixels};
  rec.checkout_id = checkout_id;
  const PF_Err fault = c->host().faults().checkout_layer_pixels;
  rec.result = fault != PF_Err_NONE ? fault : s->checkout_pixels(checkout_id, pixels);
  // A successful checkout means the id has a grant, and grants are replaced but not removed, so
  // the optional holds a value.
  if (rec.result == PF_Err_NONE) rec.rect = *s->granted(checkout_id);
  const PF_Err err = rec.result;
  c->host().log().add(std::move(rec));
  return err;
}

PF_Err checkin_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id) {
  EffectContext* c = EffectContext::from(effect_ref);
  RenderSession* s = session_of(c);
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CallRecord rec{CallKind::CheckinLayerPixels};
  rec.checkout_id = checkout_id;
  rec.result = s->checkin_pixels(checkout_id);
  const PF_Err err = rec.result;
  c->host().log().add(std::move(rec));
  return err;
}

PF_Err checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  EffectContext* c = EffectContext::from(effect_ref);
  RenderSession* s = session_of(c);
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CallRecord rec{CallKind::CheckoutOutput};
  // One copy of the faults serves all the tests below, so a set_faults() from another thread
  // cannot fall between them. With null_output staged, the module gets success together with a
  // null pointer.
  const Faults faults = c->host().faults();
  if (faults.checkout_output != PF_Err_NONE) {
    rec.result = faults.checkout_output;
  } else if (output == nullptr) {
    rec.result = PF_Err_BAD_CALLBACK_PARAM;
  } else if (faults.null_output) {
    *output = nullptr;
  } else {
    *output = s->output_world();
    if (*output == nullptr) {
      rec.result = PF_Err_BAD_CALLBACK_PARAM;  // no output world in this session
    } else {
      rec.rect = {0, 0, (*output)->width, (*output)->height};
    }
  }
  const PF_Err err = rec.result;
  c->host().log().add(std::move(rec));
  return err;
}

}  // namespace

PF_PreRenderCallbacks RenderSession::pre_render_callbacks() noexcept { return {&checkout_layer, &guid_mix_in}; }

PF_SmartRenderCallbacks RenderSession::smart_render_callbacks() noexcept {
  return {&checkout_layer_pixels, &checkin_layer_pixels, &checkout_output};
}

void RenderSession::set_output(World output) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_ = std::move(output);
}

World RenderSession::take_output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(output_);
}

std::optional<PF_LRect> RenderSession::granted(A_long checkout_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = granted_.find(checkout_id);
  if (it == granted_.end()) return std::nullopt;
  return it->second;
}

int RenderSession::open_layer_checkouts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int open = 0;
  for (const auto& [id, p] : pixels_) open += p.open;
  return open;
}

PF_LRect RenderSession::grant(A_long checkout_id, const PF_LRect& request) {
  // Cut to the layer; a request that misses it gets an empty rectangle inside it.
  const A_long w = layer_->width();
  const A_long h = layer_->height();
  PF_LRect r;
  // Right and bottom are clamped from the new left and top, so they never fall below them. On a
  // 100 x 50 layer (-10, 20, 150, 40) becomes (0, 20, 100, 40), and (120, 10, 160, 30) becomes the
  // empty (100, 10, 100, 30).
  r.left = std::clamp(request.left, 0, w);
  r.top = std::clamp(request.top, 0, h);
  r.right = std::clamp(request.right, r.left, w);
  r.bottom = std::clamp(request.bottom, r.top, h);
  std::lock_guard<std::mutex> lock(mutex_);
  granted_[checkout_id] = r;
  // A new grant replaces the pixels of an old one, unless the module still holds them.
  auto old = pixels_.find(checkout_id);
  // Erasing a world that is still checked out would leave the module with a dangling pointer.
  if (old != pixels_.end() && old->second.open == 0) pixels_.erase(old);
  return r;
}

PF_Err RenderSession::checkout_pixels(A_long checkout_id, PF_EffectWorld** pixels) {
  if (pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  auto g = granted_.find(checkout_id);
  if (g == granted_.end()) return PF_Err_BAD_CALLBACK_PARAM;  // never checked out in pre-render
  Pixels& p = pixels_[checkout_id];
  // Like the platform, the module gets the layer's own pixels, not a copy.
  if (!p.world) p.world = std::make_unique<World>(layer_->view_rect(g->second));
  ++p.open;
  *pixels = p.world->get();
  return PF_Err_NONE;
}

PF_Err RenderSession::checkin_pixels(A_long checkout_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pixels_.find(checkout_id);
  // The count cannot drop below zero, since a checkin with nothing open is refused. The world
  // itself stays for a later checkout.
  if (it == pixels_.end() || it->second.open == 0) return PF_Err_BAD_CALLBACK_PARAM;
  --it->second.open;
  return PF_Err_NONE;
}

// effect_ref() hands out the context as an untyped pointer; the tag tells a context from some
// other object the module may pass, and null stays null.
EffectContext* EffectContext::from(PF_ProgPtr effect_ref) noexcept {
  auto* c = static_cast<EffectContext*>(effect_ref);
  return c != nullptr && c->tag_ == kTag ? c : nullptr;
}

PF_InData make_in_data(EffectContext& context) {
  const Frame& frame = context.frame();
  PF_InData in{};
  in.inter.checkout_param = &checkout_param;
  in.inter.checkin_param = &checkin_param;
  in.inter.add_param = &add_param;
  in.inter.abort = &abort_check;
  in.inter.progress = &progress;
  in.inter.register_ui = &Unoffered<decltype(in.inter.register_ui), "register_ui">::call;
  in.inter.checkout_layer_audio = &Unoffered<decltype(in.inter.checkout_layer_audio), "checkout_layer_audio">::call;
  in.inter.checkin_layer_audio = &Unoffered<decltype(in.inter.checkin_layer_audio), "checkin_layer_audio">::call;
  in.inter.get_audio_data = &Unoffered<decltype(in.inter.get_audio_data), "get_audio_data">::call;
  fill_reserved_slots(in.inter);
  in.version = {static_cast<A_short>(PF_PLUG_IN_VERSION), static_cast<A_short>(PF_PLUG_IN_SUBVERS)};
  in.field = PF_Field_FRAME;
  // The record points at the context, which must stay alive for the whole command.
  in.effect_ref = context.effect_ref();
  in.num_params = context.params().size();
  in.current_time = frame.current_time;
  in.time_step = frame.time_step;
  in.local_time_step = frame.time_step;
  in.total_time = frame.total_time;
  in.time_scale = frame.time_scale;
  // This is the full size, while layers and output worlds are downsampled: a 1920 x 1080 frame at
  // one half reports 1920 x 1080 here and comes with a 960 x 540 layer.
  in.width = frame.width;
  in.height = frame.height;
  in.extent_hint = {0, 0, frame.width, frame.height};
  in.output_origin_x = frame.output_origin_x;
  in.output_origin_y = frame.output_origin_y;
  in.downsample_x = frame.downsample_x;
  in.downsample_y = frame.downsample_y;
  in.pixel_aspect_ratio = {1, 1};
  in.pica_basicP = context.host().basic_suite();
  // No sound: src_snd stays a zeroed sound world, as a host gives a video effect.
  return in;
}

}  // namespace ostrel::refhost
