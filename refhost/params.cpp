#include "refhost/params.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ostrel::refhost {
namespace {

bool known_type(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
    case PF_Param_SLIDER:
    case PF_Param_FIX_SLIDER:
    case PF_Param_ANGLE:
    case PF_Param_CHECKBOX:
    case PF_Param_COLOR:
    case PF_Param_POINT:
    case PF_Param_POPUP:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END:
      return true;
    default:
      return false;
  }
}

std::string def_name(const PF_ParamDef& def) { return std::string(def.name, strnlen(def.name, sizeof def.name)); }

[[noreturn]] void out_of_range(const PF_ParamDef& def, const std::string& value, const std::string& range) {
  throw std::out_of_range(def_name(def) + ": " + value + " is outside " + range);
}

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

ParamStore::ParamStore() {
  Entry layer{};
  layer.def.param_type = PF_Param_LAYER;
  entries_.push_back(layer);
}

PF_Err ParamStore::add(PF_ParamIndex index, const PF_ParamDef* def) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (index != kAppend && index != static_cast<PF_ParamIndex>(entries_.size())) return PF_Err_INVALID_INDEX;
  if (!known_type(def->param_type)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  Entry e{*def, {}, false};
  e.def.name[sizeof e.def.name - 1] = '\0';
  if (def->param_type == PF_Param_POPUP) {
    if (def->u.pd.u.namesptr == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    e.text = def->u.pd.u.namesptr;
    e.has_text = true;
  } else if (def->param_type == PF_Param_CHECKBOX && def->u.bd.u.nameptr != nullptr) {
    e.text = def->u.bd.u.nameptr;
    e.has_text = true;
  }
  entries_.push_back(std::move(e));
  return PF_Err_NONE;
}

int ParamStore::next_add_call() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++add_calls_;
}

A_long ParamStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<A_long>(entries_.size());
}

const ParamStore::Entry& ParamStore::entry(PF_ParamIndex index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
    throw std::out_of_range("no parameter at position " + std::to_string(index));
  }
  return entries_[static_cast<std::size_t>(index)];
}

ParamStore::Entry& ParamStore::typed(PF_ParamIndex index, PF_ParamType type) {
  Entry& e = const_cast<Entry&>(entry(index));
  if (e.def.param_type != type) {
    throw std::invalid_argument("parameter " + std::to_string(index) + " (" + def_name(e.def) +
                                ") is of type " + std::to_string(e.def.param_type) + ", not " +
                                std::to_string(type));
  }
  return e;
}

namespace {

PF_Fixed percent_to_layer(PF_Fixed percent, A_long size, PF_RationalScale scale, PF_Fixed fallback) {
  const double den = scale.den == 0 ? 1.0 : static_cast<double>(scale.den);
  const double v = percent / 65536.0 / 100.0 * size * scale.num / den;
  try {
    return to_fixed(v);
  } catch (const std::out_of_range&) {
    return fallback;
  }
}

}  // namespace

PF_ParamDef ParamStore::resolved(const Entry& e, const Frame* frame) const {
  PF_ParamDef def = e.def;
  if (def.param_type == PF_Param_POINT && !e.value_set && frame != nullptr) {
    PF_PointDef& t = def.u.td;
    t.x_value = percent_to_layer(t.x_dephault, frame->width, frame->downsample_x, t.x_value);
    t.y_value = percent_to_layer(t.y_dephault, frame->height, frame->downsample_y, t.y_value);
  } else if (def.param_type == PF_Param_POPUP) {
    def.u.pd.u.namesptr = e.text.c_str();
  } else if (def.param_type == PF_Param_CHECKBOX) {
    def.u.bd.u.nameptr = e.has_text ? e.text.c_str() : nullptr;
  } else if (&e == &entries_.front()) {
    def.u.ld = layer_ != nullptr ? *layer_ : PF_LayerDef{};
  }
  return def;
}

PF_ParamDef ParamStore::get(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolved(entry(index), nullptr);
}

std::vector<PF_ParamDef> ParamStore::snapshot(const Frame* frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PF_ParamDef> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(resolved(e, frame));
  return out;
}

std::string ParamStore::name(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return def_name(entry(index).def);
}

std::vector<std::string> ParamStore::choices(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry& e = entry(index);
  std::vector<std::string> out;
  if (e.def.param_type != PF_Param_POPUP) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = e.text.find('|', start);
    out.push_back(e.text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

std::string ParamStore::label(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry& e = entry(index);
  return e.def.param_type == PF_Param_CHECKBOX ? e.text : std::string();
}

std::optional<PF_ParamIndex> ParamStore::find(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (def_name(entries_[i].def) == name) return static_cast<PF_ParamIndex>(i);
  }
  return std::nullopt;
}

void ParamStore::set_layer(const PF_EffectWorld* world) {
  std::lock_guard<std::mutex> lock(mutex_);
  layer_ = world;
}

void ParamStore::set_popup(PF_ParamIndex index, A_long value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = typed(index, PF_Param_POPUP);
  if (value < 1 || value > e.def.u.pd.num_choices) {
    out_of_range(e.def, std::to_string(value), "1 to " + std::to_string(e.def.u.pd.num_choices));
  }
  e.def.u.pd.value = value;
}

void ParamStore::set_point(PF_ParamIndex index, PF_Fixed x, PF_Fixed y) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = typed(index, PF_Param_POINT);
  e.def.u.td.x_value = x;
  e.def.u.td.y_value = y;
  e.value_set = true;
}

void ParamStore::set_angle(PF_ParamIndex index, PF_Fixed degrees) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = typed(index, PF_Param_ANGLE);
  const PF_AngleDef& a = e.def.u.ad;
  // An angle declared without a range (both limits equal) takes any value.
  if (a.valid_min < a.valid_max && (degrees < a.valid_min || degrees > a.valid_max)) {
    out_of_range(e.def, number(degrees / 65536.0) + " degrees",
                 number(a.valid_min / 65536.0) + " to " + number(a.valid_max / 65536.0));
  }
  e.def.u.ad.value = degrees;
}

void ParamStore::set_float(PF_ParamIndex index, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = typed(index, PF_Param_FLOAT_SLIDER);
  const double lo = e.def.u.fs_d.valid_min;
  const double hi = e.def.u.fs_d.valid_max;
  if (!(value >= lo && value <= hi)) out_of_range(e.def, number(value), number(lo) + " to " + number(hi));
  e.def.u.fs_d.value = value;
}

void ParamStore::set_checkbox(PF_ParamIndex index, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  typed(index, PF_Param_CHECKBOX).def.u.bd.value = on ? 1 : 0;
}

PF_Err ParamStore::checkout(PF_ParamIndex index, PF_ParamDef* into, const Frame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (into == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return PF_Err_INVALID_INDEX;
  *into = resolved(entries_[static_cast<std::size_t>(index)], frame);
  checked_out_.emplace(into, index);
  return PF_Err_NONE;
}

PF_Err ParamStore::checkin(const PF_ParamDef* def, PF_ParamIndex* index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = checked_out_.find(def);
  if (it == checked_out_.end()) {
    if (index != nullptr) *index = -1;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index != nullptr) *index = it->second;
  checked_out_.erase(it);
  return PF_Err_NONE;
}

int ParamStore::outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(checked_out_.size());
}

PF_Fixed to_fixed(double value) {
  const double scaled = value * 65536.0;
  if (!(scaled > -2147483648.5 && scaled < 2147483647.5)) {
    throw std::out_of_range(number(value) + " does not fit a 16.16 fixed-point value");
  }
  return static_cast<PF_Fixed>(std::llround(scaled));
}

}  // namespace ostrel::refhost
