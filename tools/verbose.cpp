/*
 * Turns what the host recorded about a module and its renders into readable text, and writes such
 * text to stderr when that was asked for. The functions that build lines only return strings, so
 * the caller decides when to hand them to VerboseOutput, the one part here with state shared
 * between threads. A frame's text comes from one pass over its call records in order, with each
 * parameter value formatted by param_value_text.
 */
#include "tools/verbose.h"

#include <cstdio>

#include <unistd.h>

#include "host/effect_api_support.h"
#include "tools/benchmark.h"
#include "tools/param_options.h"
#include "tools/progress.h"

namespace ostrel::tool {
namespace {

// The parts of a packed version, PF_VERSION's fields read back.
struct VersionParts {
  A_u_long major, minor, bugfix, stage, build;
};

// Bit ranges from the top: major 3 bits, minor 4, bugfix 4, stage 2, build 9. For 0x00080601, v >>
// 19 gives major 1, bits 9 and 10 give stage 3 (release) and the low nine bits give build 1.
constexpr VersionParts version_parts(A_u_long v) {
  return {(v >> 19) & 0x7u, (v >> 15) & 0xFu, (v >> 11) & 0xFu, (v >> 9) & 0x3u, v & 0x1FFu};
}

constexpr bool reads_back(A_u_long v) {
  const VersionParts p = version_parts(v);
  return PF_VERSION(p.major, p.minor, p.bugfix, p.stage, p.build) == v;
}
// The first case sets every bit of all five fields, so a shift or mask that loses a bit stops the
// build.
static_assert(reads_back(PF_VERSION(7, 15, 15, PF_Stage_RELEASE, 511)) && reads_back(PF_VERSION(1, 2, 3, 1, 4)));

const char* stage_name(A_u_long stage) {
  switch (stage) {
    case PF_Stage_DEVELOP:
      return "develop";
    case PF_Stage_ALPHA:
      return "alpha";
    case PF_Stage_BETA:
      return "beta";
    default:
      return "release";
  }
}

// The cast comes before the division so that the fraction survives: 98304 / 65536 gives 1.5.
std::string fixed_text(PF_Fixed value) { return format_number(static_cast<double>(value) / ostrel::api::kFixedOne); }

const char* command_name(PF_Cmd cmd) {
  switch (cmd) {
    case PF_Cmd_SMART_PRE_RENDER:
      return "pre-render";
    case PF_Cmd_SMART_RENDER:
      return "smart render";
    case PF_Cmd_RENDER:
      return "render";
    default:
      return "command";
  }
}

std::string time_text(const refhost::CallRecord& r) {
  return std::to_string(r.what_time) + "/" + std::to_string(r.time_scale);
}

// An index outside the declarations gives null, which param_value_text accepts: a popup then
// prints its number without a choice name.
const PF_ParamDef* decl_at(std::span<const PF_ParamDef> decls, A_long index) {
  return index >= 0 && static_cast<std::size_t>(index) < decls.size() ? &decls[static_cast<std::size_t>(index)]
                                                                       : nullptr;
}

// "NAME VALUE" of one handed-out parameter, empty for a group.
std::string named_value(const char* name, const PF_ParamDef& value, const PF_ParamDef* decl) {
  const std::string text = param_value_text(value, decl);
  return text.empty() ? text : std::string(name) + " " + text;
}

void append_item(std::string& list, const std::string& item) {
  if (item.empty()) return;
  if (!list.empty()) list += ", ";
  list += item;
}

}  // namespace

VerboseOutput::VerboseOutput(bool enabled) : stream_(enabled ? own_stream(STDERR_FILENO) : nullptr) {}

VerboseOutput::~VerboseOutput() {
  if (stream_ != nullptr) std::fclose(stream_);
}

void VerboseOutput::print(const std::string& text) {
  if (stream_ == nullptr) return;
  // stream_ is set only in the constructor, so the test above needs no lock. Write and flush share
  // one lock, so a text has left the buffer before another thread's text starts.
  const std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

std::string identity_line(const refhost::Registration& reg, A_u_long version, const std::string& path) {
  const VersionParts v = version_parts(version);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(version));
  return "module: " + reg.name + ", match name " + reg.match_name + ", category " + reg.category + ", version " +
         std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.bugfix) + " " +
         stage_name(v.stage) + " build " + std::to_string(v.build) + " (" + hex + "), from " + path + "\n";
}

std::string read_line(const std::string& path, const refhost::World& image, double milliseconds) {
  return "read " + path + ": " + std::to_string(image.width()) + " x " + std::to_string(image.height()) + " " +
         depth_name(image.depth()) + " in " + fixed(milliseconds, 3) + " ms\n";
}

std::string param_value_text(const PF_ParamDef& value, const PF_ParamDef* decl) {
  switch (value.param_type) {
    case PF_Param_POPUP: {
      std::string text = std::to_string(value.u.pd.value);
      if (decl != nullptr && decl->param_type == PF_Param_POPUP) {
        const auto names = choice_names(*decl);
        // Popup values count from 1. With the choices Square, Diamond, Triangle and Hex, 2 prints
        // as "2 (Diamond)", while 0 or 5 prints as the bare number.
        if (value.u.pd.value >= 1 && static_cast<std::size_t>(value.u.pd.value) <= names.size()) {
          text += " (" + names[static_cast<std::size_t>(value.u.pd.value - 1)] + ")";
        }
      }
      return text;
    }
    case PF_Param_POINT:
      return "(" + fixed_text(value.u.td.x_value) + ", " + fixed_text(value.u.td.y_value) + ")";
    case PF_Param_ANGLE:
      return fixed_text(value.u.ad.value) + " degrees";
    case PF_Param_FLOAT_SLIDER:
      return format_number(value.u.fs_d.value) +
             ((value.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT) != 0 ? "%" : "");
    case PF_Param_CHECKBOX:
      return value.u.bd.value != 0 ? "on" : "off";
    default:
      return {};
  }
}

std::string frame_lines(std::string_view label, std::span<const refhost::CallRecord> records,
                        std::span<const PF_ParamDef> legacy_params, std::span<const PF_ParamDef> decls,
                        std::optional<double> read_ms, double write_ms) {
  const std::string head(label);
  std::string text;
  // A command's checkouts come before its own record, which is made when it returns.
  std::string list;
  // The first checkout since the last command record, refused ones included. Its time goes in the
  // line's heading, and a later checkout shows its own time only when it differs. Value and scale
  // are compared separately, so 1/24 and 2/48 count as different.
  const refhost::CallRecord* first = nullptr;
  for (const refhost::CallRecord& r : records) {
    if (r.kind == refhost::CallKind::CheckoutParam) {
      std::string item = r.result != PF_Err_NONE
                             ? r.name + " refused (error " + std::to_string(r.result) + ")"
                             : named_value(r.name.c_str(), r.def, decl_at(decls, r.index));
      if (first == nullptr) {
        first = &r;
      } else if (!item.empty() && (r.what_time != first->what_time || r.time_scale != first->time_scale)) {
        item += " at time " + time_text(r);
      }
      append_item(list, item);
    } else if (r.kind == refhost::CallKind::Command && first != nullptr) {
      // The command's record closes the group, so list and first are reset for the next command. A
      // command without checkouts leaves first null and gets no line.
      text += head + ": " + command_name(r.index) + " checked out at time " + time_text(*first) + ": " + list + "\n";
      list.clear();
      first = nullptr;
    }
  }
  if (!legacy_params.empty()) {
    // Starts at 1 because entry 0 of the array is the input layer, which has no value to print.
    for (std::size_t i = 1; i < legacy_params.size(); ++i) {
      append_item(list, named_value(legacy_params[i].name, legacy_params[i], decl_at(decls, static_cast<A_long>(i))));
    }
    text += head + ": render given " + list + "\n";
  }

  const StageTimes t = stage_times(records);
  text += head + ": ms:";
  // Tests whether a time is present, not whether it is above zero, so a read that took 0 ms is
  // still listed.
  if (read_ms) text += " read " + fixed(*read_ms, 3) + ",";
  if (t.pre_render) text += " pre-render " + fixed(*t.pre_render, 3) + ",";
  text += " cell colours " + fixed(t.cell_colours, 3) + ", shading " + fixed(t.shading, 3) + ", write " +
          fixed(write_ms, 3) + "\n";
  return text;
}

}  // namespace ostrel::tool
