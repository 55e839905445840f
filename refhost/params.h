// The host's parameter store for one effect instance.
//
// Position 0 is the effect's input layer, which the host supplies without a
// declaration; positions 1 and up are what the module declares with add_param,
// in order. Every definition is kept as the module gave it, with its strings
// (popup choices, checkbox label) copied, because the module's own strings may
// not outlive the call. The store also holds each parameter's current value,
// which callers set and checkout copies out, and counts the checkouts not yet
// checked in. All members may be called from several threads at once.
//
// A point parameter is declared with its default in percent of the layer; as
// long as no caller sets it, checkout and snapshot deliver that point in the
// frame's layer pixels at its downsampling, as a compositing host does:
// round-half-away-from-zero(pct / 100 x width x num_x / den_x x 65536), and
// likewise for y. Without a frame the raw default is delivered.
//
// Float sliders, angles and points may instead be animated by keys (set_keys):
// each checkout then delivers the value at the time it asks for, found on the
// frame's timeline, and a snapshot the value at the frame's own time. Frame k
// of the timeline starts at time k x time_step (in units of 1 / time_scale),
// so a checkout at `what_time` in units of 1 / scale stands at frame position
//   p = what_time x frame.time_scale / (scale x frame.time_step),
// exact whenever it is a whole frame. Between two keys (f0, v0) and (f1, v1)
// the value is v0 + (v1 - v0) x ((p - f0) / (f1 - f0)), kept between v0 and
// v1; before the first key it is the first key's, after the last the last's.
// Keys are in the parameter's user units: a slider's value; an angle's degrees,
// delivered as round-half-away-from-zero(degrees x 65536); a point's position in
// full-resolution layer pixels, interpolated per coordinate and delivered as
// round-half-away-from-zero(x x num_x / den_x x 65536), likewise for y, at the
// frame's downsampling. Popups and checkboxes take no keys.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ae_effect_api.h"

namespace ostrel::refhost {

// The frame as PF_InData describes it.
struct Frame {
  A_long width = 0;  // full-resolution layer size
  A_long height = 0;
  PF_RationalScale downsample_x{1, 1};
  PF_RationalScale downsample_y{1, 1};
  A_long output_origin_x = 0;
  A_long output_origin_y = 0;
  // The frame's time on its timeline, in units of 1 / time_scale; a frame lasts
  // time_step. total_time is the length of the timeline.
  A_long current_time = 0;
  A_long time_step = 1;
  A_u_long time_scale = 1;
  A_long total_time = 1;
};

// The time that a checkout asks for: `value` in units of 1 / `scale`.
struct Time {
  A_long value = 0;
  A_u_long scale = 1;
};

// One key of an animated parameter: its value at timeline frame `frame`, in
// the parameter's user units (see above); `y` is a point's second coordinate.
struct Key {
  A_long frame = 0;
  double value = 0.0;
  double y = 0.0;
};

class ParamStore {
 public:
  static constexpr PF_ParamIndex kAppend = -1;

  ParamStore();

  // Appends a definition (index kAppend or the next free position); other
  // indices give PF_Err_INVALID_INDEX, unknown types PF_Err_UNRECOGNIZED_PARAM_TYPE.
  PF_Err add(PF_ParamIndex index, const PF_ParamDef* def);
  // Numbers the add_param calls of this effect, 1 for the first.
  int next_add_call();

  A_long size() const;
  // The definition at `index` with its current value; string pointers point
  // into the store. Throws std::out_of_range for a bad index.
  PF_ParamDef get(PF_ParamIndex index) const;
  // Every definition 0 .. size() - 1 with its value at the frame's time, placed
  // in `frame` (see above). Throws std::out_of_range when a keyed point does
  // not fit 16.16 fixed point at the frame's downsampling.
  std::vector<PF_ParamDef> snapshot(const Frame* frame = nullptr) const;
  std::string name(PF_ParamIndex index) const;
  // A popup's choices, split at '|' (empty for other types).
  std::vector<std::string> choices(PF_ParamIndex index) const;
  // A checkbox's label (empty for other types).
  std::string label(PF_ParamIndex index) const;
  std::optional<PF_ParamIndex> find(std::string_view name) const;

  // The world parameter 0 holds (null for none); not owned.
  void set_layer(const PF_EffectWorld* world);

  // Value setters. They throw std::out_of_range for a bad index or a value
  // outside the range the module declared, naming the parameter, and
  // std::invalid_argument when the parameter is of another type.
  void set_popup(PF_ParamIndex index, A_long value);
  void set_point(PF_ParamIndex index, PF_Fixed x, PF_Fixed y);
  void set_angle(PF_ParamIndex index, PF_Fixed degrees);
  void set_float(PF_ParamIndex index, double value);
  void set_checkbox(PF_ParamIndex index, bool on);
  // Animates a float slider, angle or point parameter. `keys` must be non-empty
  // and in strictly increasing frame order (else std::invalid_argument); every
  // key must lie in the declared range and an angle's fit 16.16 fixed point
  // (else std::out_of_range). A value setter afterwards ends the animation.
  void set_keys(PF_ParamIndex index, std::vector<Key> keys);
  bool animated(PF_ParamIndex index) const;

  // checkout_param and checkin_param. The value is the one at `time` (the
  // frame's current time when none is given). A check-in is matched to its
  // checkout by the definition's address; `index` receives the parameter's
  // position, or -1 for a definition that is not checked out
  // (PF_Err_BAD_CALLBACK_PARAM). An animated parameter asked for at a time
  // scale of 0, or whose keyed point does not fit 16.16 fixed point at the
  // frame's downsampling, answers PF_Err_BAD_CALLBACK_PARAM. `owner` tags the
  // checkout for outstanding(owner): one render among several running at once.
  PF_Err checkout(PF_ParamIndex index, PF_ParamDef* into, const Frame* frame = nullptr,
                  std::optional<Time> time = std::nullopt, const void* owner = nullptr);
  PF_Err checkin(const PF_ParamDef* def, PF_ParamIndex* index);
  // Checkouts not yet checked in: all of them, or those tagged with `owner`.
  int outstanding() const;
  int outstanding(const void* owner) const;

 private:
  struct Entry {
    PF_ParamDef def;
    std::string text;  // popup choices or checkbox label
    bool has_text = false;
    bool value_set = false;
    std::vector<Key> keys{};  // empty: not animated
  };
  struct Checkout {
    PF_ParamIndex index;
    const void* owner;
  };
  const Entry& entry(PF_ParamIndex index) const;  // mutex_ held
  Entry& typed(PF_ParamIndex index, PF_ParamType type);  // mutex_ held
  // The definition with its value at `time` (the frame's time when none);
  // throws std::out_of_range when an animated value cannot be delivered.
  PF_ParamDef resolved(const Entry& e, const Frame* frame, std::optional<Time> time) const;  // mutex_ held

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // a deque keeps the strings in place as it grows
  const PF_EffectWorld* layer_ = nullptr;
  int add_calls_ = 0;
  std::multimap<const PF_ParamDef*, Checkout> checked_out_;
};

// round-half-away-from-zero(value x 65536), the host's 16.16 form; throws
// std::out_of_range when it does not fit 32 bits.
PF_Fixed to_fixed(double value);

// The value of keys (in strictly increasing frame order, at least one) at
// frame position `position`, as told above; for a point, `y` picks the
// second coordinate.
double key_value(const std::vector<Key>& keys, double position, bool y = false);

}  // namespace ostrel::refhost
