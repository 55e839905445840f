// The module file, loaded the way a host loads it (dlopen, LoadLibrary), and
// its two exported entry points, called through function types this program
// declares itself from plain integers and pointers.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::abicheck {

// The host's registration callback (PF_PluginDataCB2).
using RegisterCallback = std::int32_t (*)(void* registration, const std::uint8_t* name,
                                          const std::uint8_t* match_name, const std::uint8_t* category,
                                          const std::uint8_t* entry_point, std::int32_t kind,
                                          std::int32_t api_major, std::int32_t api_minor,
                                          std::int32_t reserved_info, const std::uint8_t* support_url);

// PluginDataEntryFunction2.
using PluginDataEntry = std::int32_t (*)(void* registration, RegisterCallback callback, void* basic_suite,
                                         const char* host_name, const char* host_version);

// EffectMain: command, PF_InData, PF_OutData, parameter array, output world, extra.
using EffectMain = std::int32_t (*)(std::int32_t cmd, void* in_data, void* out_data, void** params,
                                    void* output, void* extra);

class ModuleFile {
 public:
  // Loads the file and finds both exports; error() says what failed.
  explicit ModuleFile(const std::string& path);
  ~ModuleFile();
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  const std::string& error() const noexcept { return error_; }
  PluginDataEntry plugin_data_entry() const noexcept { return plugin_data_entry_; }
  EffectMain effect_main() const noexcept { return effect_main_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
  PluginDataEntry plugin_data_entry_ = nullptr;
  EffectMain effect_main_ = nullptr;
};

// Runs one call into the module. On POSIX a crash inside it (a bad address,
// say, from a field read at the wrong offset) comes back as the signal's
// number instead of ending the program, so the remaining steps still run; 0
// means the call returned. On Windows a crash prints `step` and ends the
// program with status 1.
int call_guarded(const char* step, void (*call)(void*), void* context);

template <typename F>
int call_guarded(const char* step, F& f) {
  return call_guarded(
      step, [](void* c) { (*static_cast<F*>(c))(); }, &f);
}

}  // namespace ostrel::abicheck
