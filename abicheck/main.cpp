// ostrel_abi_host MODULE OUTPUT_FOLDER
//
// A host that knows the effect API only as the byte offsets of layout.h: it
// loads MODULE, registers it, sends it global set-up, About and parameter
// set-up, then renders the fixed scenario of scenario.h at 8-bit, 16-bit and
// float, once through pre-render and smart render and once through the legacy
// render. It checks what the module writes and every call it makes back, and
// leaves each rendered output in OUTPUT_FOLDER (smart8.bin, legacy16.bin, ...).
// One line per check; exit status 0 only when every check passed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "abicheck/declarations.h"
#include "abicheck/host.h"
#include "abicheck/layout.h"
#include "abicheck/module_file.h"
#include "abicheck/raw.h"
#include "abicheck/scenario.h"
#include "abicheck/world.h"

namespace ostrel::abicheck {
namespace {

namespace L = layout;

using InData = Record<L::in_data::size>;
using OutData = Record<L::out_data::size>;
using ParamDef = Record<L::param_def::size>;

constexpr std::uint32_t kVersion = 0x00080601;
// The whole word is compared, so an extra bit fails the check just as a missing one does.
constexpr std::int32_t kOutFlags2 = 0x08001408;
constexpr std::int32_t kChannelMaskARGB = 0x0F;

// "name (+offset)", the way checks name a field.
std::string at(const char* name, std::size_t offset) {
  // The offset is the one from layout.h: at("out_flags2", 400) gives "out_flags2 (+400)", so a
  // failing line says which bytes to look at.
  return std::string(name) + " (+" + std::to_string(offset) + ")";
}

// Zero-padded to eight digits, so flag words line up when compared. With "0x" and the terminator
// that takes 11 of the 16 bytes. Signed flags are cast to unsigned by the callers.
std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// A half-open run of bytes, offset up to but not including offset + size, within a record.
struct Range {
  std::size_t offset;
  std::size_t size;
};

// The fields (by name, padding by position) in which `now` differs from
// `before`, leaving out the `allowed` ranges; empty when there are none.
std::string changed_fields(const std::byte* before, const std::byte* now, std::size_t size,
                           std::span<const L::Field> fields, std::initializer_list<Range> allowed = {}) {
  // A byte outside all the listed fields counts as padding. In the PF_InData table the two 16-bit
  // version numbers share one entry, so a change to either is reported as "version".
  const auto name_of = [&](std::size_t i) -> std::string {
    for (const L::Field& f : fields) {
      if (i >= f.offset && i < f.offset + f.size) return f.name;
    }
    return "padding";
  };
  std::string out;
  // An empty run_name means that no run is open. This works because name_of never yields an empty
  // string for the tables used here: a byte without a field is still called "padding".
  std::string run_name;
  std::size_t run_first = 0, run_last = 0;
  const auto flush = [&] {
    if (run_name.empty()) return;
    if (!out.empty()) out += ", ";
    out += run_name + " (bytes " + std::to_string(run_first) + ".." + std::to_string(run_last) + ")";
    run_name.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (before[i] == now[i]) continue;
    // An allowed byte is skipped without closing the run, but it does break adjacency, so
    // differences on its two sides are reported as separate runs.
    if (std::any_of(allowed.begin(), allowed.end(),
                    [&](const Range& r) { return i >= r.offset && i < r.offset + r.size; })) {
      continue;
    }
    const std::string name = name_of(i);
    // A run grows only while the bytes are adjacent and share a name. If bytes 48, 49 and 51 of
    // PF_OutData differ, the text is "num_params (bytes 48..49), num_params (bytes 51..51)".
    if (name == run_name && i == run_last + 1) {
      run_last = i;
      continue;
    }
    flush();
    run_name = name;
    run_first = run_last = i;
  }
  // The last run has no later difference to close it, so it is added here; without this a single
  // changed field would go unreported.
  flush();
  return out;
}

// True when `world` still holds the layer's pixels from (left, top) on, and
// nothing outside its pixels was written.
bool holds_layer(const World& world, std::int32_t left, std::int32_t top) {
  // Sixteen bytes hold the largest pixel, four float channels; at the smaller depths only the
  // first n bytes are compared.
  std::array<std::byte, 16> want{};
  const std::size_t n = pixel_bytes(world.depth());
  for (std::int32_t y = 0; y < world.height(); ++y) {
    for (std::int32_t x = 0; x < world.width(); ++x) {
      // The expected pixel is computed again from its layer position rather than kept as a copy.
      // In a world granted from (left, top), pixel (0, 0) must equal the layer's pixel (left,
      // top).
      layer_pixel(world.depth(), x + left, y + top, want.data());
      if (std::memcmp(world.pixel(x, y), want.data(), n) != 0) return false;
    }
  }
  return world.margins_intact();
}

Rect cut_to_layer(const Rect& r) {
  // Each edge is clamped on its own and the result is not normalised: a rectangle wholly outside
  // the layer comes out with right below left or bottom below top, not as an empty rectangle at
  // zero.
  return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, kLayerWidth),
          std::min(r.bottom, kLayerHeight)};
}

// The input a pre-render must ask for: its result grown on every side by the
// cell margin, 1.2 cell diagonals and 2 pixels, cut to the layer.
Rect expected_input_request(const Rect& result) {
  // The scales are percentages of the cell size. With a cell of 10 and both scales at 100, a and b
  // are 10, the diagonal is 14.14, and 14.14 * 1.2 + 2 = 18.97 rounds up to a margin of 19.
  const double a = kValues.cell_size * kValues.scale_u / 100.0;
  const double b = kValues.cell_size * kValues.scale_v / 100.0;
  const auto m = static_cast<std::int32_t>(std::ceil(std::sqrt(a * a + b * b) * 1.2 + 2.0));
  // Growing comes before cutting, so a result that touches the layer's edge asks for nothing
  // beyond it on that side and for the full margin on the others.
  return cut_to_layer({result.left - m, result.top - m, result.right + m, result.bottom + m});
}

std::string depth_text(Depth depth) {
  return depth == Depth::kFloat ? "float" : std::to_string(bits(depth)) + "-bit";
}

// What a pre-render handed to the host.
struct PreRendered {
  // The rectangle as read back from the module's output, right or wrong. smart_render sizes the
  // output world from it, so it must be range-checked before use.
  Rect result;
  void* data = nullptr;
  void (*free_data)(void*) = nullptr;  // set only when `data` is
};

// The output world's checks after a render: cell colours through the generic
// iteration, one pixel iteration through the suite of its depth over it, and
// nothing written outside its pixels.
void check_render_passes(const std::string& step, const World& output,
                         const Record<L::layer_def::size>& output_record, Depth depth) {
  // The counts cover what happened since reset_iteration_seen, so a caller has to reset them just
  // before it sends the render command.
  const IterationSeen& it = iteration_seen();
  report().check(it.generic_calls == 1, step + ": cell colours through iterate_generic (slot 4)",
                 std::to_string(it.generic_calls) + " calls");
  // suite_depth is empty when no pixel iteration was seen, and an empty value never equals a
  // depth. The destination must be the address of the output's first pixel, so an iteration into
  // another buffer, or one starting further in, fails.
  report().check(it.iterate_calls == 1 && it.suite_depth == depth && it.destination == output.pixel(0, 0),
                 step + ": one pixel iteration over the output world, through the suite of its depth",
                 std::to_string(it.iterate_calls) + " calls" +
                     (it.suite_depth ? ", the last of the " + depth_text(*it.suite_depth) + " suite" : ""));
  // The record is compared with the copy taken before the command, so a changed data pointer, row
  // size or dimension is caught as well as a stray write around the pixels.
  report().check(output.margins_intact() && output.record() == output_record,
                 step + ": writes nothing outside the output world's pixels", "written");
}

// Sends the commands to one loaded module and checks each answer. The state carried from step to
// step is num_params_, which params_setup raises from 1 to the full count, so the renders must
// come after it. Each command goes through call(), with a fresh PF_InData from make_in_data and a
// PF_OutData that the step has filled with the pattern. The entry points belong to the module,
// which therefore has to stay loaded as long as the driver is used.
class Driver {
 public:
  Driver(const ModuleFile& module, std::filesystem::path folder)
      : main_(module.effect_main()), entry_(module.plugin_data_entry()), folder_(std::move(folder)) {}

  void registration();
  void global_setup();
  void about();
  // Returns false when the number of declared parameters is wrong, which makes main skip the
  // renders. A wrong field in a declaration, or a value out of range, fails its own check but
  // still returns true.
  bool params_setup();
  // Pre-render, smart render, and the freeing of the pre-render data.
  void smart_frame(Depth depth);
  // Needs nothing from smart_frame: it builds its own layer, parameter array and output world.
  void legacy_render(Depth depth);

 private:
  // The origin is (0, 0) for all commands but the legacy render, which passes the region's left
  // and top.
  InData make_in_data(std::int32_t num_params, std::int32_t origin_x, std::int32_t origin_y) const;
  // Sends one command and checks what every command must leave behind.
  void call(const std::string& step, std::int32_t cmd, InData& in, OutData& out, void** params, void* output,
            void* extra);
  // `out` must have been filled with the pattern before the command was sent, because it is
  // compared with a fresh pattern. `what` is the wording of the check for the allowed ranges.
  void check_out_data(const std::string& step, const OutData& out, std::initializer_list<Range> allowed,
                      const char* what);
  void write_output(const std::string& step, const Scenario& scenario, const World& output);
  PreRendered pre_render(const std::string& step, Depth depth,
                         const Record<L::render_request::size>& request);
  void smart_render(const std::string& step, Depth depth, const Record<L::render_request::size>& request,
                    const PreRendered& pre);

  EffectMain main_;
  PluginDataEntry entry_;
  std::filesystem::path folder_;
  std::int32_t num_params_ = 1;  // the input layer, until the module declares its parameters
};

InData Driver::make_in_data(std::int32_t num_params, std::int32_t origin_x, std::int32_t origin_y) const {
  namespace id = L::in_data;
  InData in;
  // The table of 22 callbacks fills bytes 0 to 175 of the record itself; utils, at 176, is the
  // first field after it.
  write_interact_callbacks(in.data());
  in.put(id::utils, utils_table());
  in.put(id::effect_ref, effect_ref());
  in.put<std::int32_t>(id::quality, 1);  // high
  // The explicit 16-bit type matters: the two numbers sit at 196 and 198, so a 32-bit write of the
  // major version would run over the minor one. registration() expects the module to name the same
  // pair, 13 and 29.
  in.put<std::int16_t>(id::version_major, 13);
  in.put<std::int16_t>(id::version_minor, 29);
  in.put<std::int32_t>(id::appl_id, 0x46585443);  // 'FXTC'
  // This is 1 until the parameters are declared and kParamCount afterwards; the caller passes the
  // current num_params_.
  in.put(id::num_params, num_params);
  in.put(id::current_time, kCurrentTime);
  in.put(id::time_step, kTimeStep);
  in.put(id::total_time, kTotalTime);
  in.put(id::local_time_step, kTimeStep);
  in.put(id::time_scale, kTimeScale);
  in.put(id::width, kLayerWidth);
  in.put(id::height, kLayerHeight);
  in.put_rect(id::extent_hint, {0, 0, kLayerWidth, kLayerHeight});
  in.put(id::output_origin_x, origin_x);
  in.put(id::output_origin_y, origin_y);
  // Each ratio is 1/1: full resolution in both directions and square pixels. A denominator must
  // not be left at zero, since an effect may divide by it.
  for (const std::size_t ratio : {id::downsample_x, id::downsample_y, id::pixel_aspect_ratio}) {
    in.put<std::int32_t>(ratio + L::ratio::num, 1);
    in.put<std::uint32_t>(ratio + L::ratio::den, 1);
  }
  in.put(id::pica_basicP, basic_suite());
  return in;
}

void Driver::call(const std::string& step, std::int32_t cmd, InData& in, OutData& out, void** params,
                  void* output, void* extra) {
  // The copy must be taken before the module runs, as it is the reference for the last check
  // below.
  const InData in_before = in;
  begin_command(in.data(), out.data());
  // Starts at a value other than kErrNone, so a command that never returns cannot look like one
  // that answered 0.
  std::int32_t result = -1;
  auto send = [&] { result = main_(cmd, in.data(), out.data(), params, output, extra); };
  // A crash comes back as a signal number instead of ending the host, so the remaining checks and
  // commands still run and report.
  const int signal = call_guarded(step.c_str(), send);
  report().check(signal == 0 && result == L::kErrNone, step + ": answers 0",
                 signal != 0 ? "the module crashed (signal " + std::to_string(signal) + ")"
                             : "it answered " + std::to_string(result));
  report().callbacks_clean(step);
  // Closes what begin_command opened, also after a crash. The suites and parameter checkouts still
  // counted here are those the module did not give back before its command ended.
  const CommandEnd end = end_command();
  report().check(end.suites_held == 0, step + ": releases every suite it acquired",
                 "still held: " + end.held);
  report().check(end.open_param_checkouts == 0, step + ": checks in every parameter it checked out",
                 std::to_string(end.open_param_checkouts) + " left checked out");
  // The comparison covers the whole record, padding included; changed_fields then turns the
  // differing bytes into field names for the message.
  report().check(in == in_before, step + ": leaves PF_InData as it was",
                 "wrote " + changed_fields(in_before.data(), in.data(), InData::size, L::kInDataFields));
}

void Driver::check_out_data(const std::string& step, const OutData& out, std::initializer_list<Range> allowed,
                            const char* what) {
  // fill_pattern gives the same bytes each time, so a fresh record stands for the state before the
  // command. A byte the module overwrites with its own pattern value does not show.
  OutData pattern;
  pattern.fill_pattern();
  const std::string changed =
      changed_fields(pattern.data(), out.data(), OutData::size, L::kOutDataFields, allowed);
  // An allowed range may be written but need not be: whether the right value arrived there is for
  // the calling step to check.
  report().check(changed.empty(), step + ": writes " + what + " in PF_OutData", "also wrote " + changed);
}

void Driver::write_output(const std::string& step, const Scenario& scenario, const World& output) {
  const std::filesystem::path file = folder_ / (scenario_name(scenario) + ".bin");
  // Runs whether or not the render's earlier checks passed, so a wrong picture is kept too and can
  // be looked at.
  report().check(write_pixels(file.string(), output.packed()),
                 step + ": output kept in " + file.filename().string(), "cannot write " + file.string());
}

// --- Registration ---------------------------------------------------------------

void Driver::registration() {
  // Only the address of this byte counts. The module has to hand it back to the callback
  // unchanged, which is what same_pointer records.
  std::byte registration_token{};
  expect_registration(&registration_token);
  std::int32_t result = -1;
  auto send = [&] {
    result = entry_(&registration_token, registration_callback(), basic_suite(), "Ostrel ABI Host", "1.0");
  };
  const int signal = call_guarded("registration", send);
  const Registration& r = registration_seen();
  // The module must pass the callback's result through: returning a fixed 0 fails unless that is
  // kRegistrationAnswer.
  report().check(
      signal == 0 && result == kRegistrationAnswer,
      "registration: PluginDataEntryFunction2 returns the callback's answer",
      signal != 0 ? "crashed (signal " + std::to_string(signal) + ")" : "returned " + std::to_string(result));
  report().check(r.calls == 1 && r.same_pointer, "registration: one callback call with the host's pointer",
                 std::to_string(r.calls) + " calls" + (r.same_pointer ? "" : ", another pointer"));
  // The category may be any text but not empty, and the support address must be empty; the other
  // fields must match exactly.
  const bool identity = r.name == "Ostrel Mosaic" && r.match_name == "Ostrel_Mosaic" && !r.category.empty() &&
                        r.entry_point == "EffectMain" && r.kind == L::kKindEffect && r.api_major == 13 &&
                        r.api_minor == 29 && r.reserved_info == 8 && r.support_url.empty();
  report().check(identity,
                 "registration: \"Ostrel Mosaic\", \"Ostrel_Mosaic\", EffectMain, 'eFKT', API 13.29, info 8",
                 "got \"" + printable(r.name) + "\", \"" + printable(r.match_name) + "\", category \"" +
                     printable(r.category) + "\", \"" + printable(r.entry_point) + "\", kind " +
                     hex(static_cast<std::uint32_t>(r.kind)) + ", API " + std::to_string(r.api_major) + "." +
                     std::to_string(r.api_minor) + ", info " + std::to_string(r.reserved_info) +
                     ", address \"" + printable(r.support_url) + "\"");
}

// --- Global set-up and About ------------------------------------------------------

void Driver::global_setup() {
  const std::string step = "global set-up";
  InData in = make_in_data(num_params_, 0, 0);
  OutData out;
  out.fill_pattern();
  call(step, L::kCmdGlobalSetup, in, out, nullptr, nullptr, nullptr);
  namespace od = L::out_data;
  // The values are read even when the command failed. An unwritten field then still holds the
  // pattern, which the "found" text shows.
  const auto version = out.get<std::uint32_t>(od::my_version);
  const auto flags = out.get<std::int32_t>(od::out_flags);
  const auto flags2 = out.get<std::int32_t>(od::out_flags2);
  report().check(version == kVersion, step + ": " + at("my_version", od::my_version) + " is " + hex(kVersion),
                 "found " + hex(version));
  report().check(flags == 0, step + ": " + at("out_flags", od::out_flags) + " is 0",
                 "found " + hex(static_cast<std::uint32_t>(flags)));
  report().check(flags2 == kOutFlags2,
                 step + ": " + at("out_flags2", od::out_flags2) + " is " + hex(kOutFlags2),
                 "found " + hex(static_cast<std::uint32_t>(flags2)));
  // The sound world gets a check of its own although check_out_data covers it too. It ends exactly
  // where out_flags2 starts (368 + 32 = 400), so it is the first to suffer from a field written at
  // a slightly wrong offset.
  OutData pattern;
  pattern.fill_pattern();
  report().check(
      std::memcmp(out.data() + od::dest_snd, pattern.data() + od::dest_snd, L::kSoundWorldSize) == 0,
      step + ": " + at("dest_snd", od::dest_snd) + " untouched", "the sound world was written");
  check_out_data(step, out, {{od::my_version, 4}, {od::out_flags, 4}, {od::out_flags2, 4}},
                 "my_version, out_flags and out_flags2 and nothing else");
}

void Driver::about() {
  const std::string step = "about";
  InData in = make_in_data(num_params_, 0, 0);
  OutData out;
  out.fill_pattern();
  call(step, L::kCmdAbout, in, out, nullptr, nullptr, nullptr);
  namespace od = L::out_data;
  const std::string text = get_text(out.data(), od::return_msg, od::return_msg_size);
  const std::string head = "Ostrel Mosaic v1.0.0 - ";
  const std::string tail =
      "\rTurns the layer into Square / Diamond / Triangle / Hex tiles, each the colour of what it covers.";
  // A text as long as the whole field leaves no room for its terminator, so 255 characters is the
  // most that passes.
  const bool fits = text.size() < od::return_msg_size;
  // Something must stand between head and tail, and it may hold no space or carriage return. The
  // head has 23 characters; with 10 more before the tail, the first "\r" is found at 33, which is
  // also the text's size less the tail's. A space in the middle would be found earlier and fail.
  // The size test also keeps head and tail from overlapping.
  const bool shaped = fits && text.size() > head.size() + tail.size() && text.starts_with(head) &&
                      text.ends_with(tail) &&
                      text.find_first_of("\r ", head.size()) == text.size() - tail.size();
  OutData pattern;
  pattern.fill_pattern();
  // Used for the wording of the failure alone: it tells a module that wrote nothing from one that
  // wrote another text.
  const bool untouched =
      std::memcmp(out.data() + od::return_msg, pattern.data() + od::return_msg, od::return_msg_size) == 0;
  report().check(shaped,
                 step + ": " + at("return_msg", od::return_msg) + " holds \"" + printable(head) +
                     "<address>" + printable(tail) + "\"",
                 untouched ? "nothing was written there" : "found \"" + printable(text) + "\"");
  // out_flags occupies bytes 96 to 99, right before the message at 100, so a message started too
  // early lands in it.
  report().check(out.get<std::int32_t>(od::out_flags) == pattern.get<std::int32_t>(od::out_flags),
                 step + ": " + at("out_flags", od::out_flags) + " untouched", "out_flags was written");
  check_out_data(step, out, {{od::return_msg, od::return_msg_size}}, "return_msg and nothing else");
}

// --- Parameter set-up -----------------------------------------------------------------

bool Driver::params_setup() {
  const std::string step = "parameter set-up";
  InData in = make_in_data(num_params_, 0, 0);
  OutData out;
  out.fill_pattern();
  call(step, L::kCmdParamsSetup, in, out, nullptr, nullptr, nullptr);
  namespace od = L::out_data;
  const auto count = out.get<std::int32_t>(od::num_params);
  report().check(count == kParamCount, step + ": " + at("num_params", od::num_params) + " is 17",
                 "found " + std::to_string(count));
  check_out_data(step, out, {{od::num_params, 4}}, "num_params and nothing else");
  // The expected count is taken, not the one the module reported, so a wrong report fails its
  // check once and does not also distort the later commands.
  num_params_ = kParamCount;

  // Filled by the module's add_param calls during the command above, in the order of the calls.
  const auto& d = declared();
  const bool all = report().check(d.size() == kDeclaredCount, step + ": add_param called 16 times",
                                  "called " + std::to_string(d.size()) + " times");
  // The smaller count bounds the loop, so missing declarations are not read and surplus ones are
  // ignored. Index 0 here is parameter 1, because parameter 0 is the input layer, which is not
  // declared through add_param; hence 16 calls but a count of 17.
  for (std::size_t k = 0; k < std::min(d.size(), kDeclaredCount); ++k) {
    const ExpectedParam& e = kExpectedParams[k];
    const std::string wrong = declaration_mismatches(d[k], e);
    report().check(wrong.empty(),
                   step + ": parameter " + std::to_string(k + 1) + " \"" + e.name + "\" declared with id " +
                       std::to_string(e.id) + ", type " + std::to_string(e.type) + ", its flags and defaults",
                   wrong);
  }
  // Placed after the loop, so the declarations that did arrive are still reported one by one. Past
  // this point the list is known to be complete.
  if (!all) return false;
  const std::string outside = values_outside_ranges(d);
  report().check(outside.empty(), step + ": the rendered values lie in the declared ranges",
                 "outside:" + outside);
  return true;
}

// --- SmartFX ---------------------------------------------------------------------------

void Driver::smart_frame(Depth depth) {
  Record<L::render_request::size> request;
  // The region is requested uncut; pre_render expects the module to answer with its part inside
  // the layer.
  request.put_rect(L::render_request::rect, kRegion);
  request.put<std::int32_t>(L::render_request::channel_mask, kChannelMaskARGB);
  begin_frame(depth, request.data());
  const std::string name = "smart " + depth_text(depth);
  // The order is fixed: the render receives the data pointer that the pre-render produced, and
  // both commands get the same request.
  const PreRendered pre = pre_render(name + " pre-render", depth, request);
  smart_render(name + " render", depth, request, pre);
  // Freed after the render, which is given this pointer. When the pre-render set no usable pair,
  // free_data is null and there is nothing to release.
  if (pre.free_data != nullptr) {
    auto release = [&] { pre.free_data(pre.data); };
    const int signal = call_guarded("freeing the pre-render data", release);
    report().check(signal == 0, name + ": pre-render data freed through its function",
                   "crashed (signal " + std::to_string(signal) + ")");
  }
  end_frame();
}

PreRendered Driver::pre_render(const std::string& step, Depth depth,
                               const Record<L::render_request::size>& request) {
  namespace pi = L::pre_render_input;
  namespace po = L::pre_render_output;
  namespace pe = L::pre_render_extra;
  Record<pi::size> input;
  // The request fills bytes 0 to 43 and the bit depth follows directly at 44.
  std::memcpy(input.data() + pi::output_request, request.data(), request.size);
  input.put<std::int16_t>(pi::bitdepth, static_cast<std::int16_t>(bits(depth)));
  // The output holds the pattern, so that both what the module writes and
  // what it leaves show.
  Record<po::size> output;
  output.fill_pattern();
  const Record<po::size> output_before = output;
  Record<pe::size> extra;
  // `extra` holds the addresses of the two local records, so these must stay in place until the
  // command has returned.
  extra.put<void*>(pe::input, input.data());
  extra.put<void*>(pe::output, output.data());
  extra.put(pe::cb, pre_render_callbacks());
  const auto input_before = input;
  const auto extra_before = extra;
  InData in = make_in_data(num_params_, 0, 0);
  OutData out;
  out.fill_pattern();
  call(step, L::kCmdSmartPreRender, in, out, nullptr, nullptr, extra.data());

  PreRendered pre;
  pre.result = output.get_rect(po::result_rect);
  const Rect want_result = cut_to_layer(kRegion);
  report().check(pre.result == want_result,
                 step + ": " + at("result_rect", po::result_rect) + " is " + to_string(want_result),
                 "found " + to_string(pre.result));
  const Rect max_result = output.get_rect(po::max_result_rect);
  report().check(max_result == Rect{0, 0, kLayerWidth, kLayerHeight},
                 step + ": " + at("max_result_rect", po::max_result_rect) + " is the layer",
                 "found " + to_string(max_result));
  report().check(output.get<std::uint8_t>(po::solid) == 0, step + ": " + at("solid", po::solid) + " is false",
                 "found " + std::to_string(output.get<std::uint8_t>(po::solid)));
  // Compares bytes 33 to 39 with the pattern: reserved, flags and what lies before pre_render_data
  // at 40.
  report().check(std::memcmp(output.data() + po::reserved, output_before.data() + po::reserved,
                             po::pre_render_data - po::reserved) == 0,
                 step + ": " + at("reserved", po::reserved) + " and " + at("flags", po::flags) + " untouched",
                 "written");
  const auto data = output.get<void*>(po::pre_render_data);
  const auto free_data = output.get<void (*)(void*)>(po::delete_pre_render_data_func);
  // A field left alone holds the pattern, which need not be null, so a null test by itself would
  // accept it. Both fields must differ from null and from the pattern; otherwise the host would
  // read through, or call, an address the module never gave.
  const bool set = data != nullptr && data != output_before.get<void*>(po::pre_render_data) &&
                   free_data != nullptr &&
                   output.get<std::uint64_t>(po::delete_pre_render_data_func) !=
                       output_before.get<std::uint64_t>(po::delete_pre_render_data_func);
  report().check(set,
                 step + ": " + at("pre_render_data", po::pre_render_data) + " and " +
                     at("delete_pre_render_data_func", po::delete_pre_render_data_func) + " set",
                 "not set");
  if (set) {
    pre.data = data;
    pre.free_data = free_data;
  }

  const FrameSeen& frame = frame_seen();
  // Derived from the expected result, not from the module's, so one wrong rectangle does not make
  // a second one look right.
  const Rect want_request = expected_input_request(want_result);
  report().check(
      frame.layer_checkouts == 1 && frame.requested == want_request,
      step + ": checkout_layer once, for " + to_string(want_request),
      std::to_string(frame.layer_checkouts) + " calls, the last for " + to_string(frame.requested));
  // The data pointer is read here, so it must have passed the test above. The module's block is
  // expected to begin with the four 32-bit edges of the rectangle the host granted it.
  if (set && frame.granted) {
    report().check(get_rect(data, 0) == *frame.granted,
                   step + ": pre-render data holds the granted rectangle",
                   "it holds " + to_string(get_rect(data, 0)));
  }
  report().check(input == input_before && extra == extra_before,
                 step + ": leaves PF_PreRenderInput and PF_PreRenderExtra as they were", "written");
  check_out_data(step, out, {}, "nothing");
  return pre;
}

void Driver::smart_render(const std::string& step, Depth depth,
                          const Record<L::render_request::size>& request, const PreRendered& pre) {
  namespace si = L::smart_render_input;
  namespace se = L::smart_render_extra;
  // An output world of the result's size; a result the module got wrong gets
  // the region's.
  const bool sane = pre.result.width() > 0 && pre.result.height() > 0 && pre.result.width() <= kLayerWidth &&
                    pre.result.height() <= kLayerHeight;
  World output(depth, sane ? pre.result.width() : kRegion.width(),
               sane ? pre.result.height() : kRegion.height());
  // Copied before the command, so check_render_passes can tell whether the module changed the
  // record.
  const auto output_record = output.record();
  // Has to come before the command, as the module asks for its output through the checkout_output
  // callback rather than receiving it as an argument.
  set_frame_output(&output);
  Record<si::size> input;
  std::memcpy(input.data() + si::output_request, request.data(), request.size);
  input.put<std::int16_t>(si::bitdepth, static_cast<std::int16_t>(bits(depth)));
  // Null when the pre-render's pair was rejected; the render is sent all the same.
  input.put(si::pre_render_data, pre.data);
  Record<se::size> extra;
  extra.put<void*>(se::input, input.data());
  extra.put(se::cb, smart_render_callbacks());
  const auto input_before = input;
  const auto extra_before = extra;
  InData in = make_in_data(num_params_, 0, 0);
  OutData out;
  out.fill_pattern();
  // Reset right before the command, so the counts of an earlier render are not added to this
  // one's.
  reset_iteration_seen();
  call(step, L::kCmdSmartRender, in, out, nullptr, nullptr, extra.data());

  const FrameSeen& frame = frame_seen();
  report().check(frame.pixel_checkouts == 1 && frame.pixel_checkins == 1,
                 step + ": checkout_layer_pixels once, checked in once",
                 std::to_string(frame.pixel_checkouts) + " checkouts, " +
                     std::to_string(frame.pixel_checkins) + " check-ins");
  report().check(frame.output_checkouts == 1, step + ": checkout_output once",
                 std::to_string(frame.output_checkouts) + " calls");
  check_render_passes(step, output, output_record, depth);
  // The pointer is null when the module never checked out the layer's pixels, and there is then no
  // world to compare. Reading `granted` relies on it being set whenever `input` is.
  if (frame.input != nullptr) {
    report().check(holds_layer(*frame.input, frame.granted->left, frame.granted->top),
                   step + ": leaves the input world as it was", "written");
  }
  report().check(input == input_before && extra == extra_before,
                 step + ": leaves PF_SmartRenderInput and PF_SmartRenderExtra as they were", "written");
  check_out_data(step, out, {}, "nothing");
  write_output(step, {false, depth}, output);
}

// --- Legacy render -----------------------------------------------------------------------

void Driver::legacy_render(Depth depth) {
  namespace pd = L::param_def;
  const std::string step = "legacy " + depth_text(depth) + " render";

  // Must live until the checks are done, because the record copied into parameter 0 still refers
  // to this world's pixels.
  World layer(depth, kLayerWidth, kLayerHeight);
  layer.fill_from_layer(0, 0);
  std::array<ParamDef, kParamCount> params;
  params[0].put(pd::param_type, L::kParamLayer);
  // The layer record starts at byte 56 and takes 120 bytes, so it ends exactly at the record's
  // size of 176.
  std::memcpy(params[0].data() + pd::layer::def, layer.def(), L::layer_def::size);
  for (std::int32_t k = 1; k < kParamCount; ++k) params[static_cast<std::size_t>(k)] = param_with_value(k);
  // The command takes an array of pointers, one per parameter, not the records in a row. The
  // pointers lead into `params`, which must not be moved from here on.
  std::array<void*, kParamCount> pointers{};
  for (std::size_t k = 0; k < params.size(); ++k) pointers[k] = params[k].data();
  // Both levels are copied, so a changed record and a replaced pointer are each noticed.
  const auto params_before = params;
  const auto pointers_before = pointers;

  // Has the size of the whole region, whereas the smart render's output has the size of the result
  // cut to the layer. The two outputs for one depth may therefore differ in size.
  World output(depth, kRegion.width(), kRegion.height());
  const auto output_record = output.record();
  InData in = make_in_data(num_params_, kRegion.left, kRegion.top);
  OutData out;
  out.fill_pattern();
  reset_iteration_seen();
  call(step, L::kCmdRender, in, out, pointers.data(), output.def(), nullptr);

  check_render_passes(step, output, output_record, depth);
  report().check(holds_layer(layer, 0, 0), step + ": leaves the input layer as it was", "written");
  report().check(params == params_before && pointers == pointers_before,
                 step + ": leaves the parameter array as it was", "written");
  check_out_data(step, out, {}, "nothing");
  write_output(step, {true, depth}, output);
}

}  // namespace
}  // namespace ostrel::abicheck

int main(int argc, char** argv) {
  using namespace ostrel::abicheck;
  // A wrong call or an unusable folder exits with 2 before any check is made; later exits return
  // the summary's status.
  if (argc != 3) {
    std::fprintf(stderr, "usage: ostrel_abi_host MODULE OUTPUT_FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[2];
  std::error_code ec;
  // The error code keeps this from throwing. It is not examined, as the test that follows decides:
  // a folder that already exists is fine.
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder)) {
    std::fprintf(stderr, "ostrel_abi_host: cannot make the folder %s\n", argv[2]);
    return 2;
  }

  // Declared before the driver, so it is destroyed after it and the entry points stay usable
  // throughout.
  const ModuleFile module(argv[1]);
  // Without both entry points there is nothing to call, so the run ends here with the failed check
  // in its summary.
  if (!report().check(module.error().empty(), "the module loads and exports both entry points",
                      module.error())) {
    return report().summary();
  }
  Driver driver(module, folder);
  driver.registration();
  driver.global_setup();
  driver.about();
  // The renders fill the parameters by index, which has meaning only if the module declared the
  // expected number of them.
  if (driver.params_setup()) {
    for (const Depth depth : kDepths) {
      driver.smart_frame(depth);
      driver.legacy_render(depth);
    }
  } else {
    // Recorded as a failure rather than just printed, so skipped renders cannot end in exit status
    // 0.
    report().check(false, "renders", "skipped: the parameters were not declared as expected");
  }
  return report().summary();
}
