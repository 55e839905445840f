// The host's side of the interface, as raw tables: the basic suite and the
// suites it hands out, the interact callbacks, the SmartFX callbacks, and the
// state they keep while a command runs.
//
// Every table is an array of 8-byte slots. Only the slots an effect of this
// kind may call hold working functions; every other slot holds a function
// that reports "called slot N of TABLE" and answers an error. Each callback
// checks what it is given (first of all `effect_ref`) and reports what it
// finds wrong to the run's Report, without stopping the command.
//
// Suite functions receive no context, so the state is one per program; the
// program drives one effect instance on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abicheck/layout.h"
#include "abicheck/module_file.h"
#include "abicheck/raw.h"
#include "abicheck/report.h"
#include "abicheck/scenario.h"
#include "abicheck/world.h"

namespace ostrel::abicheck {

Report& report();

// The effect_ref every callback must get back: the address of a host object
// that nothing else in the records points to.
void* effect_ref() noexcept;
void* basic_suite() noexcept;  // SPBasicSuite
void* utils_table() noexcept;  // what PF_InData's utils points to: no slot may be called
void write_interact_callbacks(void* in_data) noexcept;
void* pre_render_callbacks() noexcept;
void* smart_render_callbacks() noexcept;

// --- Registration ---------------------------------------------------------

// What the registration callback answers; the effect must return it.
inline constexpr std::int32_t kRegistrationAnswer = 7;

struct Registration {
  int calls = 0;
  bool same_pointer = false;
  std::string name, match_name, category, entry_point, support_url;
  std::int32_t kind = 0, api_major = 0, api_minor = 0, reserved_info = 0;
};
RegisterCallback registration_callback() noexcept;
// `registration` is the pointer the host passes; the callback expects it back.
void expect_registration(void* registration) noexcept;
const Registration& registration_seen() noexcept;

// --- Commands ---------------------------------------------------------------

// What a command left behind, for the checks after it.
struct CommandEnd {
  int suites_held = 0;  // acquired and not released
  std::string held;     // which ones
  int open_param_checkouts = 0;
};

// Every callback from here to end_command() belongs to the command that runs
// with these records.
void begin_command(void* in_data, void* out_data) noexcept;
CommandEnd end_command();

// --- Parameters -------------------------------------------------------------

// One add_param call as the effect made it: its index argument and a copy of
// the definition, with the strings its pointers named.
struct Declared {
  std::int32_t index = 0;
  Record<layout::param_def::size> def;
  std::string text;  // popup choices or checkbox label
};
const std::vector<Declared>& declared() noexcept;

// Parameter `position` (1..16) as the host delivers it: the declaration
// with the scenario's value, its string pointer naming the host's copy.
Record<layout::param_def::size> param_with_value(std::int32_t position);

// --- SmartFX frames ---------------------------------------------------------

// What the host saw of one frame.
struct FrameSeen {
  int layer_checkouts = 0;      // checkout_layer in pre-render
  Rect requested;               // what the last one asked for
  std::optional<Rect> granted;  // what the host granted
  int pixel_checkouts = 0;      // checkout_layer_pixels
  int pixel_checkins = 0;
  int output_checkouts = 0;
  const World* input = nullptr;  // the input world handed out, while the frame lasts
};

// A frame at `depth` whose output request is the 44 bytes at `output_request`
// (kept by the caller until end_frame). The output world is handed out from
// set_frame_output on.
void begin_frame(Depth depth, const void* output_request);
void set_frame_output(World* output) noexcept;
const FrameSeen& frame_seen() noexcept;
void end_frame();

// --- Pixel iteration --------------------------------------------------------

struct IterationSeen {
  int iterate_calls = 0;
  std::optional<Depth> suite_depth;   // the depth of the suite whose iterate ran
  const void* destination = nullptr;  // the pixels of the last destination
  int generic_calls = 0;
  std::int32_t generic_count = 0;  // the last count
};
const IterationSeen& iteration_seen() noexcept;
void reset_iteration_seen() noexcept;

}  // namespace ostrel::abicheck
