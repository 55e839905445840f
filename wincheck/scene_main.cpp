// ostrel_scenes: renders the fixed scene list through a module file and prints
// one line per scene with the digest of its output, after a line with what the
// module registered. On Windows it first reads the module's "PIPL" resource the
// way the platform does and checks it byte for byte.
//
// With --time RUNS it renders the full-HD timing scenes instead, RUNS times
// each, and prints one "time NAME DIGEST MS" line per scene with the median
// milliseconds (scripts/windows-timing.sh compares the two builds with it).
//
// Usage: ostrel_scenes MODULE_FILE [--threads N] [--time RUNS]
// Exit status 0 when everything went through, 1 on any failure (message on
// standard error), 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "wincheck/scenes.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <vector>

#include "host/pipl.h"
#endif

namespace {

constexpr int kDefaultThreads = 3;

#if defined(_WIN32)
// The registration record as the platform finds it: the resource of type
// "PIPL", id 16000, language 1033 of the loaded module file. Returns an empty
// string when it matches the record's bytes, else what is wrong.
std::string check_pipl_resource(const std::filesystem::path& file) {
  HMODULE module = ::LoadLibraryW(file.c_str());
  if (module == nullptr) return "cannot load " + file.string();
  std::string problem;
  HRSRC info = ::FindResourceExA(module, ostrel::kPiplResourceType, MAKEINTRESOURCEA(ostrel::kPiplResourceId),
                                 static_cast<WORD>(ostrel::kPiplLanguage));
  HGLOBAL handle = info != nullptr ? ::LoadResource(module, info) : nullptr;
  const void* data = handle != nullptr ? ::LockResource(handle) : nullptr;
  if (data == nullptr) {
    problem = "no \"PIPL\" resource with id " + std::to_string(ostrel::kPiplResourceId) + " and language " +
              std::to_string(ostrel::kPiplLanguage);
  } else {
    const std::vector<std::uint8_t> expected = ostrel::pipl_bytes();
    const auto* found = static_cast<const std::uint8_t*>(data);
    const std::size_t size = ::SizeofResource(module, info);
    if (size != expected.size()) {
      problem = "the \"PIPL\" resource has " + std::to_string(size) + " bytes, the record " +
                std::to_string(expected.size());
    } else {
      for (std::size_t k = 0; k < size && problem.empty(); ++k) {
        if (found[k] != expected[k]) problem = "the \"PIPL\" resource differs at byte " + std::to_string(k);
      }
    }
  }
  ::FreeLibrary(module);
  return problem;
}
#endif

int usage() {
  std::fprintf(stderr, "usage: ostrel_scenes MODULE_FILE [--threads N] [--time RUNS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As a host that renders frame after frame: frame memory is kept for the
  // next render, on both platforms alike, so the timings compare the modules.
  ostrel::refhost::reuse_frame_memory();
  std::filesystem::path module_file;
  int threads = kDefaultThreads;
  int timing_runs = 0;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--threads" && k + 1 < argc) {
      threads = std::atoi(argv[++k]);
      if (threads < 1) return usage();
    } else if (arg == "--time" && k + 1 < argc) {
      timing_runs = std::atoi(argv[++k]);
      if (timing_runs < 1) return usage();
    } else if (module_file.empty() && !arg.starts_with("-")) {
      module_file = arg;
    } else {
      return usage();
    }
  }
  if (module_file.empty()) return usage();

  try {
    if (timing_runs > 0) {
      for (const auto& t : ostrel::wincheck::time_scenes(module_file, threads, timing_runs)) {
        std::printf("%s\n", ostrel::wincheck::time_line(t).c_str());
        std::fflush(stdout);
      }
      return 0;
    }
#if defined(_WIN32)
    if (const std::string problem = check_pipl_resource(module_file); !problem.empty()) {
      std::fprintf(stderr, "ostrel_scenes: %s\n", problem.c_str());
      return 1;
    }
    std::printf("pipl %zu bytes as the registration record\n", ostrel::pipl_bytes().size());
#endif
    for (const std::string& line : ostrel::wincheck::run_scenes(module_file, threads)) {
      std::printf("%s\n", line.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel_scenes: %s\n", e.what());
    return 1;
  }
  return 0;
}
