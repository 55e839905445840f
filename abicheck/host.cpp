/*
 * Plays the host towards one effect: it fills tables with function pointers, hands them out and
 * records what the effect does through them. One State object, built on first use, holds the
 * tables, the received declarations and what was seen of the current command and frame.
 * begin_command and end_command bracket a command, while begin_frame and end_frame bracket a
 * frame, whose output can be checked out only after set_frame_output. Declarations collected by
 * add_param are what checkout_param later delivers with values filled in. Callbacks report wrong
 * arguments through fault and go on where they can; otherwise they answer an error.
 */
#include "abicheck/host.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <utility>

namespace ostrel::abicheck {

namespace L = layout;

namespace {

// --- Tables of slots ----------------------------------------------------------

enum class Table {
  // These values are used as template arguments, which ties each stub function to the table it
  // stands in.
  Basic,
  Ansi,
  WorldSuite,
  Iterate8,
  Iterate16,
  IterateFloat,
  Interact,
  Utils,
  PreRender,
  SmartRender
};

// Used only in fault messages. The number after a quoted suite name is its version, and has to
// agree with the suites listed in State's constructor.
const char* table_name(Table t) {
  switch (t) {
    case Table::Basic:
      return "SPBasicSuite";
    case Table::Ansi:
      return "\"PF ANSI Suite\" 1";
    case Table::WorldSuite:
      return "\"PF World Suite\" 2";
    case Table::Iterate8:
      return "\"PF Iterate8 Suite\" 2";
    case Table::Iterate16:
      return "\"PF iterate16 Suite\" 2";
    case Table::IterateFloat:
      return "\"PF iterateFloat Suite\" 1";
    case Table::Interact:
      return "PF_InteractCallbacks";
    case Table::Utils:
      return "the table at PF_InData utils";
    case Table::PreRender:
      return "PF_PreRenderCallbacks";
    case Table::SmartRender:
      return "PF_SmartRenderCallbacks";
  }
  return "?";
}

// utils is not ours to describe; any slot of it is out of bounds for the effect.
constexpr std::size_t kUtilsSlots = 64;

// A slot is called without anything that says which slot it was, so table and slot number are
// template parameters and every pair gets a function of its own.
template <Table T, std::size_t Slot>
std::int32_t forbidden_slot() noexcept {
  report().fault("called slot " + std::to_string(Slot) + " of " + table_name(T));
  return L::kErrInvalidCallback;
}

template <Table T, std::size_t... S>
void fill_forbidden(std::byte* table, std::index_sequence<S...>) noexcept {
  (put(table, S * L::kSlot, &forbidden_slot<T, S>), ...);
}

// A table that starts out with every slot forbidden; allow() then replaces single slots. A slot
// nobody allows thus reports its call instead of jumping to a null address.
template <Table T, std::size_t Slots>
struct SlotTable {
  Record<Slots * L::kSlot> record;
  SlotTable() noexcept { fill_forbidden<T>(record.data(), std::make_index_sequence<Slots>{}); }
  template <typename Fn>
  void allow(std::size_t slot, Fn fn) noexcept {
    record.put(slot * L::kSlot, fn);
  }
  std::byte* data() noexcept { return record.data(); }
};

// --- State --------------------------------------------------------------------

struct Suite {
  // Name and version together identify a suite.
  const char* name;
  std::int32_t version;
  std::byte* table;
  // Acquisitions minus releases. It never drops below zero, because release_suite refuses when it
  // is zero.
  int held = 0;
};

// Member order matters: the tables are declared before `suites`, whose entries take the tables'
// addresses during construction. A copied State would still point to the tables of the first one.
struct State {
  State();

  std::byte token{};  // effect_ref is its address
  SlotTable<Table::Basic, L::basic_suite::slots> basic;
  SlotTable<Table::Ansi, L::ansi_suite::slots> ansi;
  SlotTable<Table::WorldSuite, L::world_suite::slots> world;
  SlotTable<Table::Iterate8, L::iterate8_suite::slots> iterate8;
  SlotTable<Table::Iterate16, L::iterate16_suite::slots> iterate16;
  SlotTable<Table::IterateFloat, L::iterate_float_suite::slots> iterate_float;
  SlotTable<Table::Interact, L::interact::slots> interact;
  SlotTable<Table::Utils, kUtilsSlots> utils;
  SlotTable<Table::PreRender, L::pre_render_callbacks::slots> pre_render;
  SlotTable<Table::SmartRender, L::smart_render_callbacks::slots> smart_render;
  std::array<Suite, 5> suites;

  void* in_data = nullptr;
  void* out_data = nullptr;
  // What register_effect expects to get back, set by expect_registration.
  void* registration_pointer = nullptr;
  Registration registration;
  // In order of arrival, so parameter `position` is at index position - 1. Definitions delivered
  // to the effect point into these strings, and a further add_param may move them.
  std::vector<Declared> declared;
  std::map<const void*, std::int32_t> checked_out;  // definition address -> position

  // Set from begin_frame to end_frame; empty means no frame is open, and input pixels are refused.
  std::optional<Depth> frame_depth;
  const void* output_request = nullptr;
  World* output = nullptr;
  // Made at the first pixel checkout of a frame and kept until the frame ends.
  std::unique_ptr<World> input;
  FrameSeen frame;
  IterationSeen iteration;
};

// Built on the first call. State's constructor must not reach this function, since entering it
// again during that initialization is undefined.
State& state() {
  static State s;
  return s;
}

std::string pointer_text(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

void fault(const std::string& text) { report().fault(text); }

// Where in PF_InData the 8 bytes of `value` lie, if they do: the offset the
// effect most likely took them from.
std::string found_in_in_data(const void* value) {
  // Null between commands, when there is no record to search.
  const auto* in = static_cast<const std::byte*>(state().in_data);
  if (in == nullptr) return {};
  // Moves on by one byte, not by eight, so a value read from a misaligned offset is found too. The
  // first match wins.
  for (std::size_t at = 0; at + sizeof value <= L::in_data::size; ++at) {
    if (std::memcmp(in + at, &value, sizeof value) == 0)
      return " (the bytes at PF_InData + " + std::to_string(at) + ")";
  }
  return {};
}

// Every callback gets the effect_ref of PF_InData back, unchanged.
void expect_ref(void* ref, const char* callback) {
  // Only reports; the callback carries on with its own checks, so one call can yield several
  // faults.
  if (ref != effect_ref()) {
    fault(std::string(callback) + " got effect_ref " + pointer_text(ref) + found_in_in_data(ref) +
          " instead of the one at PF_InData + " + std::to_string(L::in_data::effect_ref));
  }
}

void expect_frame_time(const char* callback, std::int32_t time, std::int32_t step, std::uint32_t scale) {
  // The three numbers are compared one by one, not as a ratio: the same instant written with a
  // doubled time and a doubled scale is reported as well.
  if (time != kCurrentTime || step != kTimeStep || scale != kTimeScale) {
    fault(std::string(callback) + " asked for time " + std::to_string(time) + ", step " +
          std::to_string(step) + ", scale " + std::to_string(scale) + " instead of the frame's " +
          std::to_string(kCurrentTime) + ", " + std::to_string(kTimeStep) + ", " +
          std::to_string(kTimeScale));
  }
}

bool all_zero(const void* p, std::size_t size) {
  const auto* bytes = static_cast<const std::byte*>(p);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != std::byte{0}) return false;
  }
  return true;
}

// Constructing a std::string from null is undefined, so null becomes a visible text instead.
std::string text_of(const std::uint8_t* s) {
  return s == nullptr ? std::string("(null)") : std::string(reinterpret_cast<const char*>(s));
}

// --- Registration ---------------------------------------------------------------

std::int32_t register_effect(void* registration, const std::uint8_t* name, const std::uint8_t* match_name,
                             const std::uint8_t* category, const std::uint8_t* entry_point, std::int32_t kind,
                             std::int32_t api_major, std::int32_t api_minor, std::int32_t reserved_info,
                             const std::uint8_t* support_url) noexcept {
  // Only records. Whoever reads registration_seen() judges the values; a repeated call overwrites
  // them and shows up in `calls`.
  Registration& r = state().registration;
  ++r.calls;
  r.same_pointer = registration == state().registration_pointer;
  r.name = text_of(name);
  r.match_name = text_of(match_name);
  r.category = text_of(category);
  r.entry_point = text_of(entry_point);
  r.kind = kind;
  r.api_major = api_major;
  r.api_minor = api_minor;
  r.reserved_info = reserved_info;
  r.support_url = text_of(support_url);
  return kRegistrationAnswer;
}

// --- Interact callbacks -----------------------------------------------------------

std::int32_t add_param(void* ref, std::int32_t index, void* def) noexcept {
  expect_ref(ref, "add_param");
  // Any other index is reported, but the definition is still appended, so positions follow the
  // order of the calls.
  if (index != -1) fault("add_param got index " + std::to_string(index) + " instead of -1 (append)");
  if (def == nullptr) {
    fault("add_param got no definition");
    return L::kErrBadCallbackParam;
  }
  Declared d;
  d.index = index;
  // Copied because the effect may reuse its definition for the next parameter once this call
  // returns. Pointers inside the copy still name the effect's memory.
  std::memcpy(d.def.data(), def, L::param_def::size);
  const auto type = d.def.get<std::int32_t>(L::param_def::param_type);
  // 0 stands for "this type has no string pointer", which requires both real offsets to be
  // nonzero.
  const std::size_t text_at = type == L::kParamPopup      ? L::param_def::popup::namesptr
                              : type == L::kParamCheckbox ? L::param_def::checkbox::nameptr
                                                          : 0;
  if (text_at != 0) {
    // The string is copied during the call, while the effect's pointer has to be valid. A null
    // pointer leaves the text empty.
    if (const auto* text = d.def.get<const char*>(text_at); text != nullptr) d.text = text;
  }
  state().declared.push_back(std::move(d));
  return L::kErrNone;
}

std::int32_t checkout_param(void* ref, std::int32_t index, std::int32_t what_time, std::int32_t time_step,
                            std::uint32_t time_scale, void* def) noexcept {
  expect_ref(ref, "checkout_param");
  expect_frame_time("checkout_param", what_time, time_step, time_scale);
  // Parameter 0, the input layer, is not available here. The comparison with the declared count
  // keeps param_with_value from throwing, which would end the program in this noexcept function.
  if (index < 1 || index >= kParamCount || static_cast<std::size_t>(index) > state().declared.size()) {
    fault("checkout_param of parameter " + std::to_string(index) + ", which is not a declared one");
    return L::kErrInvalidIndex;
  }
  if (def == nullptr) {
    fault("checkout_param of parameter " + std::to_string(index) + " got no definition to fill");
    return L::kErrBadCallbackParam;
  }
  // Reported, but the definition is filled all the same.
  if (!all_zero(def, L::param_def::size)) {
    fault("checkout_param of parameter " + std::to_string(index) +
          " got a definition that is not zero-filled");
  }
  // The new checkout takes over the entry of the old one, so a single check-in closes both.
  if (state().checked_out.count(def) != 0) {
    fault("checkout_param into a definition that is still checked out");
  }
  const auto value = param_with_value(index);
  std::memcpy(def, value.data(), L::param_def::size);
  // The address is the key: check-in has to pass this same definition, not a copy of it.
  state().checked_out[def] = index;
  return L::kErrNone;
}

std::int32_t checkin_param(void* ref, void* def) noexcept {
  expect_ref(ref, "checkin_param");
  // erase answers how many entries it removed, so looking up and closing are one step and a second
  // check-in of the same definition finds nothing.
  if (state().checked_out.erase(def) == 0) {
    fault("checkin_param of a definition that is not checked out");
    return L::kErrBadCallbackParam;
  }
  return L::kErrNone;
}

// --- SmartFX callbacks --------------------------------------------------------------

std::int32_t checkout_layer(void* ref, std::int32_t index, std::int32_t checkout_id, const void* request,
                            std::int32_t what_time, std::int32_t time_step, std::uint32_t time_scale,
                            void* result) noexcept {
  expect_ref(ref, "checkout_layer");
  expect_frame_time("checkout_layer", what_time, time_step, time_scale);
  // A wrong index or id is reported, then the call is served as if it had asked for the input.
  if (index != 0) fault("checkout_layer of parameter " + std::to_string(index) + " instead of 0, the input");
  if (checkout_id != 0)
    fault("checkout_layer with checkout id " + std::to_string(checkout_id) + " instead of 0");
  State& s = state();
  // output_request is null unless a frame is open, so this also catches calls outside one.
  if (request == nullptr || result == nullptr || s.output_request == nullptr) {
    fault("checkout_layer without a request or a result, or outside a pre-render");
    return L::kErrBadCallbackParam;
  }
  if (!all_zero(result, L::checkout_result::size))
    fault("checkout_layer got a PF_CheckoutResult that is not zero-filled");
  // The input request is the output request with another rectangle.
  const std::size_t rest = L::render_request::size - L::render_request::field;
  // Compares raw bytes from `field` to the end, padding included. A copy of the output request
  // with a new rectangle passes; one rebuilt field by field may not.
  if (std::memcmp(static_cast<const std::byte*>(request) + L::render_request::field,
                  static_cast<const std::byte*>(s.output_request) + L::render_request::field, rest) != 0) {
    fault("checkout_layer's request differs from the output request beyond its rectangle");
  }
  const Rect asked = get_rect(request, L::render_request::rect);
  Rect granted;
  // Limits the request to the layer. The right edge is clamped from the granted left edge upwards,
  // so the result is never inverted: left -40 and right -10 become 0 and 0, an empty rectangle.
  // Left has to come before right and top before bottom, since std::clamp needs its lower bound to
  // be no greater than its upper.
  granted.left = std::clamp(asked.left, 0, kLayerWidth);
  granted.top = std::clamp(asked.top, 0, kLayerHeight);
  granted.right = std::clamp(asked.right, granted.left, kLayerWidth);
  granted.bottom = std::clamp(asked.bottom, granted.top, kLayerHeight);
  // Several checkouts in a frame are counted, but only the last request and grant are kept. The
  // grant is what checkout_layer_pixels later sizes the world by.
  ++s.frame.layer_checkouts;
  s.frame.requested = asked;
  s.frame.granted = granted;

  namespace cr = L::checkout_result;
  put_rect(result, cr::result_rect, granted);
  put_rect(result, cr::max_result_rect, {0, 0, kLayerWidth, kLayerHeight});
  put<std::int32_t>(result, cr::par + L::ratio::num, 1);
  put<std::uint32_t>(result, cr::par + L::ratio::den, 1);
  put<std::uint8_t>(result, cr::solid, 0);
  put<std::int32_t>(result, cr::ref_width, kLayerWidth);
  put<std::int32_t>(result, cr::ref_height, kLayerHeight);
  return L::kErrNone;
}

std::int32_t checkout_layer_pixels(void* ref, std::int32_t checkout_id, void* pixels) noexcept {
  expect_ref(ref, "checkout_layer_pixels");
  State& s = state();
  // begin_frame clears the grant, so a grant from an earlier frame does not count here.
  if (checkout_id != 0 || !s.frame.granted || !s.frame_depth || pixels == nullptr) {
    fault("checkout_layer_pixels of checkout id " + std::to_string(checkout_id) +
          ", not one granted in pre-render, or with nowhere to put the world");
    return L::kErrBadCallbackParam;
  }
  // One world serves all pixel checkouts of the frame. It covers just the granted rectangle, whose
  // left and top are passed along so that it is filled from that place in the layer.
  if (!s.input) {
    const Rect g = *s.frame.granted;
    s.input = std::make_unique<World>(*s.frame_depth, g.width(), g.height());
    s.input->fill_from_layer(g.left, g.top);
  }
  // Hands out the address of the world's record. The host keeps ownership, and the record is gone
  // after end_frame.
  put<void*>(pixels, 0, s.input->def());
  ++s.frame.pixel_checkouts;
  s.frame.input = s.input.get();
  return L::kErrNone;
}

std::int32_t checkin_layer_pixels(void* ref, std::int32_t checkout_id) noexcept {
  expect_ref(ref, "checkin_layer_pixels");
  FrameSeen& f = state().frame;
  // Check-ins may not overtake checkouts: after two checkouts a third check-in is refused. The
  // world itself stays until the frame ends.
  if (checkout_id != 0 || f.pixel_checkins >= f.pixel_checkouts) {
    fault("checkin_layer_pixels of checkout id " + std::to_string(checkout_id) +
          ", which is not checked out");
    return L::kErrBadCallbackParam;
  }
  ++f.pixel_checkins;
  return L::kErrNone;
}

std::int32_t checkout_output(void* ref, void* output) noexcept {
  expect_ref(ref, "checkout_output");
  State& s = state();
  // The output is null until set_frame_output and again after end_frame.
  if (output == nullptr || s.output == nullptr) {
    fault("checkout_output outside a smart render, or with nowhere to put the world");
    return L::kErrBadCallbackParam;
  }
  put<void*>(output, 0, s.output->def());
  ++s.frame.output_checkouts;
  return L::kErrNone;
}

// --- Suites -------------------------------------------------------------------------

Suite* find_suite(const char* name, std::int32_t version) {
  // Name and version must both match exactly, including case. A null name matches nothing and
  // never reaches strcmp.
  for (Suite& s : state().suites) {
    if (name != nullptr && std::strcmp(s.name, name) == 0 && s.version == version) return &s;
  }
  return nullptr;
}

std::string suite_text(const char* name, std::int32_t version) {
  return "\"" + std::string(name != nullptr ? name : "(null)") + "\" version " + std::to_string(version);
}

std::int32_t acquire_suite(const char* name, std::int32_t version, const void** suite) noexcept {
  Suite* s = find_suite(name, version);
  if (suite == nullptr) {
    fault("AcquireSuite of " + suite_text(name, version) + " with nowhere to put it");
    return L::kErrBadCallbackParam;
  }
  if (s == nullptr) {
    fault("AcquireSuite of " + suite_text(name, version) + ", which the host does not hand out");
    // Null is stored so that an effect that ignores the error does not go on with an old pointer.
    put<const void*>(suite, 0, nullptr);
    return L::kErrBadCallbackParam;
  }
  // Acquiring again hands out the same table and needs one more release: two acquisitions take two
  // releases.
  ++s->held;
  put<const void*>(suite, 0, s->table);
  return L::kErrNone;
}

std::int32_t release_suite(const char* name, std::int32_t version) noexcept {
  Suite* s = find_suite(name, version);
  // Refusing at zero keeps a surplus release from hiding a later acquisition that is never
  // released.
  if (s == nullptr || s->held == 0) {
    fault("ReleaseSuite of " + suite_text(name, version) + ", which is not held");
    return L::kErrBadCallbackParam;
  }
  --s->held;
  return L::kErrNone;
}

// The About text's sprintf: the destination must be return_msg, whose 256
// bytes bound what is written.
int ansi_sprintf(char* buffer, const char* format, ...) noexcept {
  // Compared as integers, because ordering pointers into unrelated objects has no defined result.
  const auto out = reinterpret_cast<std::uintptr_t>(state().out_data);
  const auto at = reinterpret_cast<std::uintptr_t>(buffer);
  // `at < out` is tested first, since the unsigned difference would wrap below the record. The sum
  // then demands that a full message fits behind the address, so the last start accepted is
  // return_msg_size bytes before the end. With no command running, `out` is 0 and everything is
  // refused.
  if (out == 0 || at < out || at - out + L::out_data::return_msg_size > L::out_data::size) {
    fault("sprintf writes to " + pointer_text(buffer) + ", outside PF_OutData");
    return -1;
  }
  // A wrong place inside the record is reported but still written, as the whole message fits
  // there.
  if (at - out != L::out_data::return_msg) {
    fault("sprintf writes to PF_OutData + " + std::to_string(at - out) + " instead of return_msg at + " +
          std::to_string(L::out_data::return_msg));
  }
  va_list args;
  va_start(args, format);
  // The answer is the length of the full text even if it was cut: 300 characters store 255 and a
  // terminator but return 300.
  const int n = std::vsnprintf(buffer, L::out_data::return_msg_size, format, args);
  va_end(args);
  return n;
}

// Formats are named by bits per pixel and depths by bits per channel: four channels of 8, 16 or 32
// bits make 32, 64 or 128.
std::int32_t format_code(Depth depth) {
  return depth == Depth::k8 ? L::kFormatARGB32 : depth == Depth::k16 ? L::kFormatARGB64 : L::kFormatARGB128;
}

// The host's world behind a PF_EffectWorld record, by its pixel address.
World* world_of(const void* def) {
  // The record may be a copy the effect made, as long as its data pointer is one World::find
  // knows.
  return def == nullptr ? nullptr : World::find(get<void*>(def, L::layer_def::data));
}

std::int32_t get_pixel_format(const void* def, void* format) noexcept {
  const World* w = world_of(def);
  if (w == nullptr || format == nullptr) {
    fault("PF_GetPixelFormat of a world the host did not make, or with nowhere to put the format");
    return L::kErrBadCallbackParam;
  }
  put<std::int32_t>(format, 0, format_code(w->depth()));
  return L::kErrNone;
}

using PixelFn = std::int32_t (*)(void* refcon, std::int32_t x, std::int32_t y, void* in, void* out);
using GenericFn = std::int32_t (*)(void* refcon, std::int32_t thread_index, std::int32_t i,
                                   std::int32_t count);

// One call of the pixel function per destination pixel, row by row on this
// thread; the source pixel is the one at the same (x, y), null outside the
// source. The first non-zero answer ends the iteration.
template <Depth D>
std::int32_t iterate(void* in_data, std::int32_t progress_base, std::int32_t progress_final, void* src,
                     const void* area, void* refcon, PixelFn fn, void* dst) noexcept {
  const std::string who = std::string("iterate of ") + table_name(D == Depth::k8    ? Table::Iterate8
                                                                  : D == Depth::k16 ? Table::Iterate16
                                                                                    : Table::IterateFloat);
  // These two are reported only; the iteration then covers the whole destination anyway.
  if (in_data != state().in_data) fault(who + " got another PF_InData than the command's");
  if (area != nullptr) fault(who + " got an area instead of null (the whole world)");
  World* d = world_of(dst);
  World* s = world_of(src);
  // A null source is allowed and gives the pixel function a null input throughout. A source that
  // is given but unknown is refused.
  if (d == nullptr || fn == nullptr || (src != nullptr && s == nullptr)) {
    fault(who + " got a world the host did not make, or no pixel function");
    return L::kErrBadCallbackParam;
  }
  // Refused, because the pixel function would take each pixel for one of another size.
  if (d->depth() != D || (s != nullptr && s->depth() != D)) {
    fault(who + " got a " + std::to_string(bits(d->depth())) + "-bit world");
    return L::kErrBadCallbackParam;
  }
  // The loops below go by the world's own size, so a differing record is reported without changing
  // which pixels are visited.
  if (get<std::int32_t>(dst, L::layer_def::width) != d->width() ||
      get<std::int32_t>(dst, L::layer_def::height) != d->height()) {
    fault(who + " got a destination record whose size is not its world's");
  }
  if (progress_base != 0 || progress_final != d->height()) {
    fault(who + " got progress " + std::to_string(progress_base) + " to " + std::to_string(progress_final) +
          " instead of 0 to the destination's height");
  }
  IterationSeen& seen = state().iteration;
  // Noted before the first pixel, so an iteration that the pixel function ends early is counted
  // too.
  ++seen.iterate_calls;
  seen.suite_depth = D;
  seen.destination = d->pixel(0, 0);
  for (std::int32_t y = 0; y < d->height(); ++y) {
    for (std::int32_t x = 0; x < d->width(); ++x) {
      // If the source is 40 wide and the destination 50, columns 40 to 49 get null.
      void* in = s != nullptr && x < s->width() && y < s->height() ? s->pixel(x, y) : nullptr;
      if (const std::int32_t err = fn(refcon, x, y, in, d->pixel(x, y)); err != L::kErrNone) return err;
    }
  }
  return L::kErrNone;
}

// Every index 0 .. count - 1 once, in order, on this thread, as thread 0; the
// answer is the first non-zero result. A count beyond the effect's 64 bands
// is refused without running anything.
std::int32_t iterate_generic(std::int32_t count, void* refcon, GenericFn fn) noexcept {
  // Counted before the check, so a refused call and its count are recorded as well.
  IterationSeen& seen = state().iteration;
  ++seen.generic_calls;
  seen.generic_count = count;
  if (fn == nullptr || count < 1 || count > 64) {
    fault("iterate_generic of " + std::to_string(count) + " iterations" +
          (fn == nullptr ? " without a function" : ""));
    return L::kErrBadCallbackParam;
  }
  // Unlike iterate, an error does not stop the rest: results 0, 5, 3 run all three and answer 5.
  std::int32_t first = L::kErrNone;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t err = fn(refcon, 0, i, count);
    if (first == L::kErrNone) first = err;
  }
  return first;
}

// Lists the suites an effect can acquire, then opens the slots that work. The basic suite is not
// in the list because it is the one that acquires the others, and `utils` gets no working slot at
// all.
State::State()
    : suites{{{"PF ANSI Suite", 1, ansi.data()},
              {"PF World Suite", 2, world.data()},
              {"PF Iterate8 Suite", 2, iterate8.data()},
              {"PF iterate16 Suite", 2, iterate16.data()},
              {"PF iterateFloat Suite", 1, iterate_float.data()}}} {
  basic.allow(L::basic_suite::AcquireSuite, &acquire_suite);
  basic.allow(L::basic_suite::ReleaseSuite, &release_suite);
  ansi.allow(L::ansi_suite::sprintf, &ansi_sprintf);
  world.allow(L::world_suite::PF_GetPixelFormat, &get_pixel_format);
  iterate8.allow(L::iterate8_suite::iterate, &iterate<Depth::k8>);
  // Offered by the 8-bit suite alone; the same slot of the other two iterate suites still reports
  // its call.
  iterate8.allow(L::iterate8_suite::iterate_generic, &iterate_generic);
  iterate16.allow(L::iterate16_suite::iterate, &iterate<Depth::k16>);
  iterate_float.allow(L::iterate_float_suite::iterate, &iterate<Depth::kFloat>);
  interact.allow(L::interact::checkout_param, &checkout_param);
  interact.allow(L::interact::checkin_param, &checkin_param);
  interact.allow(L::interact::add_param, &add_param);
  pre_render.allow(L::pre_render_callbacks::checkout_layer, &checkout_layer);
  smart_render.allow(L::smart_render_callbacks::checkout_layer_pixels, &checkout_layer_pixels);
  smart_render.allow(L::smart_render_callbacks::checkin_layer_pixels, &checkin_layer_pixels);
  smart_render.allow(L::smart_render_callbacks::checkout_output, &checkout_output);
}

}  // namespace

Report& report() {
  static Report r;
  return r;
}

void* effect_ref() noexcept { return &state().token; }
void* basic_suite() noexcept { return state().basic.data(); }
void* utils_table() noexcept { return state().utils.data(); }
void* pre_render_callbacks() noexcept { return state().pre_render.data(); }
void* smart_render_callbacks() noexcept { return state().smart_render.data(); }

// The interact slots lie inside PF_InData itself, so they are copied, unlike the other tables,
// which are handed out by address. Each new record needs this call.
void write_interact_callbacks(void* in_data) noexcept {
  std::memcpy(static_cast<std::byte*>(in_data) + L::in_data::inter, state().interact.data(),
              L::interact::slots * L::kSlot);
}

RegisterCallback registration_callback() noexcept { return &register_effect; }
// Has to run before the effect registers, or same_pointer is judged against an older pointer or
// null.
void expect_registration(void* registration) noexcept { state().registration_pointer = registration; }
const Registration& registration_seen() noexcept { return state().registration; }

// Only the addresses are kept, so both records must live until end_command. They serve the
// searches for a wrong effect_ref, the bounds of sprintf and the PF_InData check in iterate.
void begin_command(void* in_data, void* out_data) noexcept {
  state().in_data = in_data;
  state().out_data = out_data;
}

// Collects what the command left open and closes it, so that the next command is not blamed for
// it. A suite acquired twice adds 2 to suites_held but is named once.
CommandEnd end_command() {
  State& s = state();
  CommandEnd end;
  for (Suite& suite : s.suites) {
    if (suite.held == 0) continue;
    end.suites_held += suite.held;
    if (!end.held.empty()) end.held += ", ";
    end.held += suite_text(suite.name, suite.version);
    suite.held = 0;
  }
  end.open_param_checkouts = static_cast<int>(s.checked_out.size());
  // A later command may place a definition at the same address, and a leftover entry would make
  // that look like a double checkout.
  s.checked_out.clear();
  s.in_data = nullptr;
  s.out_data = nullptr;
  return end;
}

const std::vector<Declared>& declared() noexcept { return state().declared; }

Record<L::param_def::size> param_with_value(std::int32_t position) {
  namespace pd = L::param_def;
  // at() throws for a position that was not declared, including 0, which turns into a huge index.
  const Declared& d = state().declared.at(static_cast<std::size_t>(position - 1));
  Record<pd::size> r = d.def;
  const auto type = r.get<std::int32_t>(pd::param_type);
  // The declared pointer names the effect's memory, which may be gone by now; the host's own copy
  // takes its place.
  if (type == L::kParamPopup) r.put<const char*>(pd::popup::namesptr, d.text.c_str());
  if (type == L::kParamCheckbox) r.put<const char*>(pd::checkbox::nameptr, d.text.c_str());
  const Values& v = kValues;
  // Chosen by position, not by id or type. Each put writes as many bytes as the member of Values
  // has, so its type must match the field's width.
  switch (position) {
    case kPosGeometry:
      r.put(pd::popup::value, v.geometry);
      break;
    case kPosCenter:
      r.put(pd::point::x_value, v.center_x);
      r.put(pd::point::y_value, v.center_y);
      break;
    case kPosAnchor:
      r.put(pd::popup::value, v.anchor);
      break;
    case kPosRotation:
      r.put(pd::angle::value, v.rotation);
      break;
    case kPosCellSize:
      r.put(pd::float_slider::value, v.cell_size);
      break;
    case kPosScaleU:
      r.put(pd::float_slider::value, v.scale_u);
      break;
    case kPosScaleV:
      r.put(pd::float_slider::value, v.scale_v);
      break;
    case kPosSample:
      r.put(pd::popup::value, v.sample);
      break;
    case kPosGap:
      r.put(pd::float_slider::value, v.gap);
      break;
    case kPosAntialias:
      r.put(pd::checkbox::value, v.antialias);
      break;
    default:
      break;  // groups carry no value
  }
  return r;
}

// Starts from nothing: counts, grant and input world of the frame before are dropped. The request
// is kept by address and compared again in checkout_layer.
void begin_frame(Depth depth, const void* output_request) {
  State& s = state();
  s.frame_depth = depth;
  s.output_request = output_request;
  s.output = nullptr;
  s.input.reset();
  s.frame = {};
}

// The world stays the caller's; null withdraws it.
void set_frame_output(World* output) noexcept { state().output = output; }
const FrameSeen& frame_seen() noexcept { return state().frame; }

// The counts and rectangles stay readable through frame_seen() until the next begin_frame. Only
// the pointer to the input world is cleared, as that world is destroyed here.
void end_frame() {
  State& s = state();
  s.frame_depth.reset();
  s.output_request = nullptr;
  s.output = nullptr;
  s.frame.input = nullptr;
  s.input.reset();
}

const IterationSeen& iteration_seen() noexcept { return state().iteration; }
// Neither a new command nor a new frame clears these counts, so they add up until this is called.
void reset_iteration_seen() noexcept { state().iteration = {}; }

}  // namespace ostrel::abicheck
