// libFuzzer target over ostrel-render's command line: the argument parser,
// every value parser (numbers, points, rectangles, ratios, depths, choices,
// key lists, frame ranges, frame rates, file-name patterns), and the
// conversion of parsed settings into parameter values against the module's
// declarations.
//
// The input is split into argv words at '\n' and '\0' (the corpus files are
// one word a line). Whatever the words, the parser either gives a command line
// whose values keep their documented bounds, or throws a usage error with a
// one-line message. Anything else, an exception of another kind, a crash, a
// sanitizer report or exit() from inside a parser, is a finding.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "tests/tools/example_declarations.h"
#include "tools/command_line.h"
#include "tools/keys.h"
#include "tools/param_options.h"
#include "tools/sequence.h"
#include "tools/tool_error.h"
#include "tools/value_parsers.h"

namespace ostrel::tool {
namespace {

// More words than any sensible command line; longer inputs are cut here so
// that a run spends its time on the parsers, not on building argv.
constexpr std::size_t kMaxWords = 64;
constexpr A_long kDefaultThreads = 4;
// A layer to give the parsed settings a size: odd, and large enough that the
// centre's default and downsampled coordinates are not trivial.
constexpr A_long kLayerWidth = 1921;
constexpr A_long kLayerHeight = 1079;

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "option-parser fuzz finding: %s: '%.*s'\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view detail) {
  if (!ok) finding(what, detail);
}

// A refusal must carry the expected exit status and a message of one
// non-empty line.
void check_refusal(const ToolError& e, int status, std::string_view detail) {
  const std::string_view message = e.what();
  check(e.exit_status() == status, "a refusal with an unexpected exit status", message);
  check(!message.empty(), "an empty error message", detail);
  check(message.find('\n') == std::string_view::npos, "a message on more than one line", message);
}

// A separator ends a word; a final separator starts no new one, so "a\n" is
// one word and "a\n\n" is "a" and an empty word.
std::vector<std::string> split_words(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  bool open = false;
  for (std::size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
    const char c = static_cast<char>(data[i]);
    if (!open) words.emplace_back();
    open = c != '\n' && c != '\0';
    if (open) words.back() += c;
  }
  if (words.size() > kMaxWords) words.resize(kMaxWords);
  return words;
}

// Keys must come in strictly increasing frame order with finite values.
void check_keys(const std::vector<refhost::Key>& keys, std::string_view word) {
  check(!keys.empty(), "an empty key list", word);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    check(std::isfinite(keys[i].value) && std::isfinite(keys[i].y), "a non-finite key value", word);
    check(i == 0 || keys[i - 1].frame < keys[i].frame, "keys out of frame order", word);
  }
}

// The parsers of frame sequences and keyed options.
void fuzz_animation_parsers(const std::string& word) {
  for (const bool point : {false, true}) {
    try {
      check_keys(point ? parse_point_keys(word, "--center") : parse_number_keys(word, "--cell-size"), word);
    } catch (const ToolError& e) {
      check_refusal(e, kExitUsageError, word);
    }
  }
  const auto range = parse_frame_range(word);
  if (range) {
    check(range->first >= 0 && range->first <= range->last && range->step >= 1, "a bad frame range", word);
    check(range->at(range->count() - 1) <= range->last, "a frame range's last frame beyond LAST", word);
  }
  const auto rate = parse_frame_rate(word);
  if (rate) {
    check(rate->time_scale >= 1 && rate->time_step >= 1 &&
              std::gcd(static_cast<std::int64_t>(rate->time_scale), static_cast<std::int64_t>(rate->time_step)) == 1,
          "a frame rate not positive or not in lowest terms", word);
  }
  if (range) times_fit(*range, rate.value_or(kDefaultFrameRate));
  try {
    const FramePattern pattern(word, "OUTPUT");
    for (const A_long frame : {0, 7, std::numeric_limits<A_long>::max()}) {
      const std::string name = pattern.path(frame);
      check(pattern.has_field() || name == pattern.path(0), "a name without a frame number that varies", word);
    }
    if (pattern.has_field()) check(pattern.path(0) != pattern.path(1), "frames 0 and 1 share a name", word);
  } catch (const ToolError& e) {
    check_refusal(e, kExitUsageError, word);
  }
}

// The value parsers one word at a time, each result against its contract.
void fuzz_value_parsers(const std::string& word, const std::string& next_word) {
  if (const auto n = parse_number(word)) {
    check(std::isfinite(*n), "parse_number gave a non-finite value", word);
    // The shortest text of a value reads back as the same value.
    const auto again = parse_number(format_number(*n));
    check(again && *again == *n, "format_number does not read back", word);
    // Fixed point either fits or is refused; it never wraps.
    if (const auto f = fixed_point(*n)) {
      check(std::fabs(static_cast<double>(*f) / ostrel::api::kFixedOne - *n) <= 0.5 / ostrel::api::kFixedOne,
            "fixed_point strays from the value", word);
    }
  }
  if (const auto i = parse_int32(word)) {
    check(parse_number(word) && *parse_number(word) == static_cast<double>(*i), "an int32 that is not that number",
          word);
  }
  if (const auto p = parse_point(word)) {
    check(std::isfinite(p->x) && std::isfinite(p->y), "parse_point gave a non-finite value", word);
  }
  if (const auto r = parse_rect(word)) {
    check(r->left < r->right && r->top < r->bottom, "parse_rect gave an empty rectangle", word);
  }
  if (const auto r = parse_ratio(word)) {
    check(r->num >= 1 && r->den >= 1, "parse_ratio gave a term below 1", word);
  }
  if (const auto d = parse_downsample(word)) {
    check(d->x.num >= 1 && d->x.den >= 1 && d->y.num >= 1 && d->y.den >= 1, "parse_downsample gave a term below 1",
          word);
  }
  if (const auto depth = parse_depth(word)) {
    check(word == "8" || word == "16" || word == "32", "parse_depth took another word", word);
  }
  // The next word as a choice list, so that lists of any shape are tried.
  if (const auto position = parse_choice(word, next_word)) {
    const auto choices = static_cast<int>(std::count(next_word.begin(), next_word.end(), '|')) + 1;
    check(*position >= 1 && *position <= choices, "parse_choice gave a position outside the list", word);
  }
  fuzz_animation_parsers(word);
}

bool centre_given(const CommandLine& cl) {
  for (std::size_t row = 0; row < kParamOptions.size(); ++row) {
    if (kParamOptions[row].type == PF_Param_POINT) return cl.effect[row].given;
  }
  return false;
}

// The whole command line, then its settings turned into parameter values.
void fuzz_command_line(const std::vector<std::string>& words, std::string_view input) {
  std::vector<const char*> argv = {"ostrel-render"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  CommandLine cl;
  try {
    cl = parse_command_line(static_cast<int>(argv.size()), argv.data(), kDefaultThreads);
  } catch (const ToolError& e) {
    check_refusal(e, kExitUsageError, input);
    return;
  }
  check(cl.threads >= 1 && cl.threads <= kMaxThreads, "threads out of range", input);
  check(cl.max_pixels >= 1, "a zero pixel limit", input);
  check(cl.downsample.x.num >= 1 && cl.downsample.x.den >= 1 && cl.downsample.y.num >= 1 &&
            cl.downsample.y.den >= 1,
        "a downsampling term below 1", input);
  if (cl.region) {
    check(cl.region->left < cl.region->right && cl.region->top < cl.region->bottom, "an empty region", input);
  }
  check(cl.jobs >= 1 && cl.jobs <= kMaxJobs, "jobs out of range", input);
  if (cl.action == Action::kRender) {
    check(argv.size() >= 3, "a render without both files", input);
    check(cl.frames.has_value() == cl.output_pattern.has_field(), "frames without a pattern or the reverse", input);
    if (cl.frames) {
      check(times_fit(*cl.frames, cl.fps.value_or(kDefaultFrameRate)), "frames beyond the time values", input);
      cl.input_pattern.path(cl.frames->last);
      cl.output_pattern.path(cl.frames->last);
    }
  }
  for (const ParamSetting& setting : cl.effect) {
    if (!setting.keys.empty()) check_keys(setting.keys, input);
  }

  const auto decls = testing::example_declarations();
  try {
    const auto params = param_values(decls, cl.effect, {kLayerWidth, kLayerHeight, cl.downsample});
    for (const ParamOption& option : kParamOptions) {
      const PF_ParamDef& p = params[static_cast<std::size_t>(option.index)];
      if (option.type == PF_Param_FLOAT_SLIDER) {
        check(p.u.fs_d.value >= p.u.fs_d.valid_min && p.u.fs_d.value <= p.u.fs_d.valid_max,
              "a slider value outside its range", input);
      } else if (option.type == PF_Param_POPUP) {
        check(p.u.pd.value >= 1 && p.u.pd.value <= p.u.pd.num_choices, "a popup value outside its choices", input);
      }
    }
  } catch (const ToolError& e) {
    // A value the words gave is a usage error. The one refusal that is not:
    // the layer's middle, the centre's default, beyond fixed point at a
    // strong upsampling.
    check_refusal(e, e.exit_status() == kExitRunError && !centre_given(cl) ? kExitRunError : kExitUsageError, input);
  }
}

}  // namespace
}  // namespace ostrel::tool

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::tool;
  const std::vector<std::string> words = split_words(data, size);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = 0; i < words.size(); ++i) {
    fuzz_value_parsers(words[i], i + 1 < words.size() ? words[i + 1] : std::string("Square|Diamond|Triangle|Hex"));
  }
  fuzz_command_line(words, input);
  return 0;
}
