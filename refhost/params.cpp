/*
 * Keeps an effect's parameters: their declarations, current values, animation keys and the
 * checkouts still open. add() appends declarations, the setters check and store values, and reads
 * go through resolved(), which builds a finished definition from the stored entry, the frame and
 * the time. checkout() writes such a definition to the caller's address and records that address
 * until checkin() removes it. The public methods take mutex_ themselves, while entry(), typed()
 * and resolved() rely on the caller holding it, so a public method must not call another under its
 * lock.
 */
#include "refhost/params.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ostrel::refhost {
namespace {

// Gate for add(): a type not listed here is refused with PF_Err_UNRECOGNIZED_PARAM_TYPE.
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

// strnlen bounds the read by the array, so a name that fills it without a terminator is still read
// within bounds.
std::string def_name(const PF_ParamDef& def) { return std::string(def.name, strnlen(def.name, sizeof def.name)); }

[[noreturn]] void out_of_range(const PF_ParamDef& def, const std::string& value, const std::string& range) {
  throw std::out_of_range(def_name(def) + ": " + value + " is outside " + range);
}

// 17 significant digits tell any two doubles apart, so a value just past a limit does not print
// like the limit; 0.1 comes out as 0.10000000000000001.
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

// Position 0 is the input layer and exists from the start, so the first parameter added lands at
// position 1.
ParamStore::ParamStore() {
  Entry layer{};
  layer.def.param_type = PF_Param_LAYER;
  entries_.push_back(layer);
}

// Accepts only the next free position or kAppend. With the layer and two parameters stored, index
// 3 or kAppend succeeds and any other answers PF_Err_INVALID_INDEX. A refused call leaves the list
// as it was.
PF_Err ParamStore::add(PF_ParamIndex index, const PF_ParamDef* def) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (index != kAppend && index != static_cast<PF_ParamIndex>(entries_.size())) return PF_Err_INVALID_INDEX;
  if (!known_type(def->param_type)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  Entry e{*def, {}, false};
  e.def.name[sizeof e.def.name - 1] = '\0';
  if (def->param_type == PF_Param_POPUP) {
    if (def->u.pd.u.namesptr == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The text is copied, so the caller's string need not outlive this call; resolved() later
    // points the definition at the copy.
    e.text = def->u.pd.u.namesptr;
    e.has_text = true;
  } else if (def->param_type == PF_Param_CHECKBOX && def->u.bd.u.nameptr != nullptr) {
    // has_text separates a checkbox declared with an empty label from one with none, which
    // resolved() hands back as null.
    e.text = def->u.bd.u.nameptr;
    e.has_text = true;
  }
  entries_.push_back(std::move(e));
  return PF_Err_NONE;
}

// Counts separately from add(), so a call that is refused still uses up its number.
int ParamStore::next_add_call() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++add_calls_;
}

A_long ParamStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<A_long>(entries_.size());
}

// Requires mutex_ held, and the reference is meant for use under that same lock. Throws for a bad
// index, where checkout() answers a code instead.
const ParamStore::Entry& ParamStore::entry(PF_ParamIndex index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
    throw std::out_of_range("no parameter at position " + std::to_string(index));
  }
  return entries_[static_cast<std::size_t>(index)];
}

ParamStore::Entry& ParamStore::typed(PF_ParamIndex index, PF_ParamType type) {
  // The const_cast drops only the const that entry() added; this method is itself non-const.
  Entry& e = const_cast<Entry&>(entry(index));
  if (e.def.param_type != type) {
    throw std::invalid_argument("parameter " + std::to_string(index) + " (" + def_name(e.def) +
                                ") is of type " + std::to_string(e.def.param_type) + ", not " +
                                std::to_string(type));
  }
  return e;
}

namespace {

// Converts a 16.16 percentage into a 16.16 pixel position on the downsampled layer. 50% is
// 3276800; on a width of 1920 at scale 1/2 that gives 0.5 * 1920 / 2 = 480 pixels, stored as
// 31457280. A zero denominator counts as 1, and a result too large for 16.16 yields the fallback.
PF_Fixed percent_to_layer(PF_Fixed percent, A_long size, PF_RationalScale scale, PF_Fixed fallback) {
  const double den = scale.den == 0 ? 1.0 : static_cast<double>(scale.den);
  const double v = percent / 65536.0 / 100.0 * size * scale.num / den;
  try {
    return to_fixed(v);
  } catch (const std::out_of_range&) {
    return fallback;
  }
}

// Where a checkout at `time` stands on the frame's timeline, in frames. With
// no frame the timeline runs one frame per time unit.
std::optional<double> frame_position(const Frame* frame, const Time& time) {
  const std::int64_t timeline_scale = frame != nullptr ? frame->time_scale : 1;
  const std::int64_t timeline_step = frame != nullptr ? frame->time_step : 1;
  // Widened to 64 bits before multiplying. With a frame scale of 24000 and step of 1001, time
  // 2002/24000 gives 48048000 over 24024000, which is frame 2.
  const std::int64_t num = static_cast<std::int64_t>(time.value) * timeline_scale;
  const std::int64_t den = static_cast<std::int64_t>(time.scale) * timeline_step;
  // A zero scale or step leaves no position; resolved() turns this into an exception.
  if (den <= 0) return std::nullopt;
  // A whole frame comes out exactly, whatever the sizes.
  if (num % den == 0) return static_cast<double>(num / den);
  return static_cast<double>(num) / static_cast<double>(den);
}

PF_Fixed point_fixed(double position, PF_RationalScale scale) {
  const double den = scale.den == 0 ? 1.0 : static_cast<double>(scale.den);
  return to_fixed(position * scale.num / den);
}

}  // namespace

// Linear interpolation between neighbouring keys, held flat outside them. Needs at least one key
// and strictly rising frames, both of which set_keys() enforces. Keys of 0 at frame 10 and 100 at
// frame 20 give t = 0.25 and a value of 25 at position 12.5.
double key_value(const std::vector<Key>& keys, double position, bool y) {
  const auto value = [y](const Key& k) { return y ? k.y : k.value; };
  if (!(position > keys.front().frame)) return value(keys.front());  // NaN holds the first key too
  if (position >= keys.back().frame) return value(keys.back());
  // The last key at or before the position; the next one is after it.
  const auto next = std::upper_bound(keys.begin(), keys.end(), position,
                                     [](double p, const Key& k) { return p < k.frame; });
  // The two early returns put the position strictly inside the key range, so next is neither begin
  // nor end and both neighbours exist.
  const Key& k0 = *(next - 1);
  const Key& k1 = *next;
  const double v0 = value(k0);
  const double v1 = value(k1);
  const double t = (position - k0.frame) / (static_cast<double>(k1.frame) - k0.frame);
  // Clamping stops rounding from carrying the result past either key, so a value between two keys
  // within the slider's limits stays within them.
  return std::clamp(v0 + (v1 - v0) * t, std::min(v0, v1), std::max(v0, v1));
}

// Works on a copy of the stored definition, so the entry keeps its declared and set values. Keys
// take precedence over a set value. Popup and checkbox texts point into the store, so the result
// must not outlive it. Throws std::out_of_range when a keyed time has no position or a keyed angle
// or point does not fit 16.16. The entry must be passed by reference to the stored element, since
// the input layer is recognised by its address.
PF_ParamDef ParamStore::resolved(const Entry& e, const Frame* frame, std::optional<Time> time) const {
  PF_ParamDef def = e.def;
  if (!e.keys.empty()) {
    // An explicit time wins over the frame's own; a checkout at another time is still measured on
    // this frame's timeline.
    const Time at = time ? *time : frame != nullptr ? Time{frame->current_time, frame->time_scale} : Time{};
    const std::optional<double> p = frame_position(frame, at);
    if (!p) throw std::out_of_range(def_name(e.def) + ": a time scale of 0 names no time");
    switch (def.param_type) {
      case PF_Param_FLOAT_SLIDER:
        def.u.fs_d.value = key_value(e.keys, *p);
        break;
      case PF_Param_ANGLE:
        def.u.ad.value = to_fixed(key_value(e.keys, *p));
        break;
      case PF_Param_POINT: {
        const PF_RationalScale one{1, 1};
        // Keys hold full-size positions, so they are scaled to the frame here: 300 at 1/2 becomes
        // 150. A position given to set_point() is handed back unscaled.
        def.u.td.x_value = point_fixed(key_value(e.keys, *p), frame != nullptr ? frame->downsample_x : one);
        def.u.td.y_value = point_fixed(key_value(e.keys, *p, true), frame != nullptr ? frame->downsample_y : one);
        break;
      }
      default:
        break;
    }
  } else if (def.param_type == PF_Param_POINT && !e.value_set && frame != nullptr) {
    PF_PointDef& t = def.u.td;
    t.x_value = percent_to_layer(t.x_dephault, frame->width, frame->downsample_x, t.x_value);
    t.y_value = percent_to_layer(t.y_dephault, frame->height, frame->downsample_y, t.y_value);
  } else if (def.param_type == PF_Param_POPUP) {
    def.u.pd.u.namesptr = e.text.c_str();
  } else if (def.param_type == PF_Param_CHECKBOX) {
    def.u.bd.u.nameptr = e.has_text ? e.text.c_str() : nullptr;
  } else if (&e == &entries_.front()) {
    // The world is copied at each read, so later changes to it show up in the next checkout; with
    // no layer set, the definition is blank.
    def.u.ld = layer_ != nullptr ? *layer_ : PF_LayerDef{};
  }
  return def;
}

PF_ParamDef ParamStore::get(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolved(entry(index), nullptr, std::nullopt);
}

// One lock covers the whole list, so no setter can fall between two entries. Element i is
// parameter i, the input layer included, and keyed values are taken at the frame's current time.
std::vector<PF_ParamDef> ParamStore::snapshot(const Frame* frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PF_ParamDef> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(resolved(e, frame, std::nullopt));
  return out;
}

std::string ParamStore::name(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return def_name(entry(index).def);
}

// Splits the popup text at each bar: "A|B" gives two choices, "A||B" three with an empty middle
// one, and an empty text a single empty choice. Other types give an empty list.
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
  // Starts at 1 to skip the input layer; among equal names the lowest position wins.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (def_name(entries_[i].def) == name) return static_cast<PF_ParamIndex>(i);
  }
  return std::nullopt;
}

// Stores the pointer only, so the world must stay alive until it is replaced here or the store is
// no longer read.
void ParamStore::set_layer(const PF_EffectWorld* world) {
  std::lock_guard<std::mutex> lock(mutex_);
  layer_ = world;
}

// Choices count from 1, up to the declared num_choices, not the number of pieces in the text; 0 is
// refused.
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
  // resolved() prefers keys, so leaving them in place would hide the value just set.
  e.keys.clear();
}

// Takes degrees in 16.16, so 90 degrees is 5898240, and compares them with the limits in that same
// form.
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
  e.keys.clear();
}

void ParamStore::set_float(PF_ParamIndex index, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = typed(index, PF_Param_FLOAT_SLIDER);
  const double lo = e.def.u.fs_d.valid_min;
  const double hi = e.def.u.fs_d.valid_max;
  // Written as a negated in-range test so that NaN, which fails both comparisons, is refused too.
  if (!(value >= lo && value <= hi)) out_of_range(e.def, number(value), number(lo) + " to " + number(hi));
  e.def.u.fs_d.value = value;
  e.keys.clear();
}

// Checks the whole list before storing it, so a throw leaves the previous keys and value in force.
// The keys replace earlier ones, they are not merged.
void ParamStore::set_keys(PF_ParamIndex index, std::vector<Key> keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = const_cast<Entry&>(entry(index));
  const PF_ParamType type = e.def.param_type;
  if (type != PF_Param_FLOAT_SLIDER && type != PF_Param_ANGLE && type != PF_Param_POINT) {
    throw std::invalid_argument("parameter " + std::to_string(index) + " (" + def_name(e.def) +
                                ") is of type " + std::to_string(type) + ", which takes no keys");
  }
  if (keys.empty()) throw std::invalid_argument(def_name(e.def) + ": no keys");
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // Equal frames are refused as well: they would make the divisor in key_value() zero.
    if (keys[i].frame <= keys[i - 1].frame) {
      throw std::invalid_argument(def_name(e.def) + ": the key at frame " + std::to_string(keys[i].frame) +
                                  " does not come after frame " + std::to_string(keys[i - 1].frame));
    }
  }
  for (const Key& k : keys) {
    const std::string at = " at frame " + std::to_string(k.frame);
    if (type == PF_Param_FLOAT_SLIDER) {
      const double lo = e.def.u.fs_d.valid_min;
      const double hi = e.def.u.fs_d.valid_max;
      if (!(k.value >= lo && k.value <= hi)) out_of_range(e.def, number(k.value) + at, number(lo) + " to " + number(hi));
    } else if (type == PF_Param_ANGLE) {
      // Throws by itself for NaN or a value beyond 16.16, before the declared limits are looked
      // at.
      const PF_Fixed degrees = to_fixed(k.value);
      const PF_AngleDef& a = e.def.u.ad;
      if (a.valid_min < a.valid_max && (degrees < a.valid_min || degrees > a.valid_max)) {
        out_of_range(e.def, number(k.value) + " degrees" + at,
                     number(a.valid_min / 65536.0) + " to " + number(a.valid_max / 65536.0));
      }
    } else if (!std::isfinite(k.value) || !std::isfinite(k.y)) {
      out_of_range(e.def, number(k.value) + ", " + number(k.y) + at, "finite positions");
    }
  }
  e.keys = std::move(keys);
  e.value_set = true;
}

bool ParamStore::animated(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !entry(index).keys.empty();
}

void ParamStore::set_checkbox(PF_ParamIndex index, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  typed(index, PF_Param_CHECKBOX).def.u.bd.value = on ? 1 : 0;
}

// Called by effects through the host's callbacks, so failures become error codes. The definition
// is written and the checkout recorded only after resolved() succeeds; a time without a position
// leaves both untouched.
PF_Err ParamStore::checkout(PF_ParamIndex index, PF_ParamDef* into, const Frame* frame, std::optional<Time> time,
                           const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (into == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return PF_Err_INVALID_INDEX;
  try {
    *into = resolved(entries_[static_cast<std::size_t>(index)], frame, time);
  } catch (const std::out_of_range&) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The address of the caller's definition is the key, so checkin() must be given that same
  // address; a copy elsewhere is not recognised.
  checked_out_.emplace(into, Checkout{index, owner});
  return PF_Err_NONE;
}

// Closes the checkout recorded for this address, reporting its parameter through index when that
// is not null. An unknown address sets index to -1 and answers an error.
PF_Err ParamStore::checkin(const PF_ParamDef* def, PF_ParamIndex* index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = checked_out_.find(def);
  if (it == checked_out_.end()) {
    if (index != nullptr) *index = -1;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index != nullptr) *index = it->second.index;
  checked_out_.erase(it);
  return PF_Err_NONE;
}

int ParamStore::outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(checked_out_.size());
}

// Counts open checkouts by owner, comparing the pointer without following it.
int ParamStore::outstanding(const void* owner) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(checked_out_.begin(), checked_out_.end(),
                                        [owner](const auto& kv) { return kv.second.owner == owner; }));
}

// Rounds to the nearest 1/65536, halves away from zero: 1.5 becomes 98304.
PF_Fixed to_fixed(double value) {
  const double scaled = value * 65536.0;
  // The bounds sit half a unit beyond the 32-bit limits, so whatever passes still rounds to a
  // value that fits; at 2147483647.5 it would round up past the maximum. NaN fails the test and
  // throws.
  if (!(scaled > -2147483648.5 && scaled < 2147483647.5)) {
    throw std::out_of_range(number(value) + " does not fit a 16.16 fixed-point value");
  }
  return static_cast<PF_Fixed>(std::llround(scaled));
}

}  // namespace ostrel::refhost
