// What --verbose prints on stderr: who the module says it is, and for each
// frame the parameter values the module was handed and how long each stage
// took.
//
// The values come from the host's records of the frame's render: every
// checkout the module made, grouped by the command it made it in, or, in the
// legacy flow, the parameter array the render command was given.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ae_effect_api.h"
#include "refhost/call_log.h"
#include "refhost/module.h"
#include "refhost/world.h"

namespace ostrel::tool {

// Where --verbose's lines go: stderr, through a stream of its own (see
// own_stream), each text whole, one thread at a time; nowhere when not
// enabled.
class VerboseOutput {
 public:
  explicit VerboseOutput(bool enabled);
  ~VerboseOutput();
  VerboseOutput(const VerboseOutput&) = delete;
  VerboseOutput& operator=(const VerboseOutput&) = delete;

  bool enabled() const noexcept { return stream_ != nullptr; }
  void print(const std::string& text);

 private:
  std::FILE* stream_ = nullptr;
  std::mutex mutex_;
};

// "module: NAME, match name M, category C, version 1.0.0 release build 1
// (0x00080601), from PATH": the registration's names and the version that
// global set-up answered.
std::string identity_line(const refhost::Registration& reg, A_u_long version, const std::string& path);

// "read PATH: W x H DEPTH in T ms".
std::string read_line(const std::string& path, const refhost::World& image, double milliseconds);

// The lines of one rendered frame, each starting with `label` ("frame 3"):
// one per command that checked out parameters (or one for the legacy array,
// `legacy_params`, by position; empty in the SmartFX flow), then the times in
// ms of reading (when the frame read its own file), pre-render (SmartFX
// only), cell colours, shading and writing. `records` are the render's own
// records, which hold its render command; `decls` are the module's
// declarations by position, which name the popup choices.
std::string frame_lines(std::string_view label, std::span<const refhost::CallRecord> records,
                        std::span<const PF_ParamDef> legacy_params, std::span<const PF_ParamDef> decls,
                        std::optional<double> read_ms, double write_ms);

// One parameter value as the module reads it: a popup's position and choice,
// a point's 16.16 coordinates and an angle's in decimal, a slider's value
// (with % when it is shown as a percentage), a checkbox on or off; empty for
// groups, which carry no value.
std::string param_value_text(const PF_ParamDef& value, const PF_ParamDef* decl);

}  // namespace ostrel::tool
