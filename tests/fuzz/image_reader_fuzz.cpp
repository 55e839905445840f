// libFuzzer target over one of ostrel-render's image readers, the one that
// OSTREL_FUZZ_FORMAT names (kPng, kExr, kTiff or kJpeg); each is built as a
// target of its own. The input is a whole file. Whatever its bytes, the reader
// either gives a world of the size its header claims, within the limit, or
// refuses with a run error (exit status 1) of one non-empty line. Anything
// else, another exception, a crash, a sanitizer report, an allocation past
// libFuzzer's limit or a hang, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tools/image_formats.h"
#include "tools/tool_error.h"

namespace ostrel::tool {
namespace {

// 256 x 256: large enough for every seed and for headers that mean something,
// small enough that a run decodes thousands of files a second.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 16;

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "image-reader fuzz finding: %s: '%.*s'\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view detail) {
  if (!ok) finding(what, detail);
}

}  // namespace
}  // namespace ostrel::tool

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::tool;
  if (size == 0) return 0;  // fmemopen takes no empty buffer
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  // The first byte picks the world's depth, so that every conversion is tried.
  const std::optional<Depth> depths[] = {std::nullopt, Depth::k8, Depth::k16, Depth::kFloat};
  const std::optional<Depth> depth = depths[data[0] % 4];
  try {
    const ostrel::refhost::World world =
        formats::read_image(file, formats::OSTREL_FUZZ_FORMAT, "fuzz", depth, kMaxPixels);
    check(world.valid() && world.width() >= 1 && world.height() >= 1 &&
              static_cast<std::uint64_t>(world.width()) * static_cast<std::uint64_t>(world.height()) <= kMaxPixels,
          "a world outside the limit", "");
  } catch (const ToolError& e) {
    const std::string_view message = e.what();
    check(e.exit_status() == kExitRunError, "a refusal with an unexpected exit status", message);
    check(!message.empty(), "an empty error message", message);
    check(message.find('\n') == std::string_view::npos, "a message on more than one line", message);
  }
  std::fclose(file);
  return 0;
}
