#include "refhost/effect_context.h"

#include <cstring>
#include <utility>

namespace ostrel::refhost {
namespace {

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
    if (def->param_type == PF_Param_POPUP && def->u.pd.u.namesptr != nullptr) rec.text = def->u.pd.u.namesptr;
    if (def->param_type == PF_Param_CHECKBOX && def->u.bd.u.nameptr != nullptr) rec.text = def->u.bd.u.nameptr;
  }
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
  rec.result = fault != PF_Err_NONE ? fault : c->params().checkout(index, param);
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

}  // namespace

EffectContext* EffectContext::from(PF_ProgPtr effect_ref) noexcept {
  auto* c = static_cast<EffectContext*>(effect_ref);
  return c != nullptr && c->tag_ == kTag ? c : nullptr;
}

PF_InData make_in_data(EffectContext& context, const Frame& frame) {
  PF_InData in{};
  in.inter.checkout_param = &checkout_param;
  in.inter.checkin_param = &checkin_param;
  in.inter.add_param = &add_param;
  in.inter.abort = &abort_check;
  in.inter.progress = &progress;
  in.effect_ref = context.effect_ref();
  in.num_params = context.params().size();
  in.current_time = 0;
  in.time_step = 1;
  in.local_time_step = 1;
  in.total_time = 1;
  in.time_scale = 1;
  in.width = frame.width;
  in.height = frame.height;
  in.extent_hint = {0, 0, frame.width, frame.height};
  in.output_origin_x = frame.output_origin_x;
  in.output_origin_y = frame.output_origin_y;
  in.downsample_x = frame.downsample_x;
  in.downsample_y = frame.downsample_y;
  in.pixel_aspect_ratio = {1, 1};
  in.pica_basicP = context.host().basic_suite();
  return in;
}

}  // namespace ostrel::refhost
