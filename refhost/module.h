// A module file loaded into the host, and its registration.
//
// Module opens a module file (dlopen on POSIX, LoadLibrary on Windows) and
// finds its two exported entry points, EffectMain and PluginDataEntryFunction2;
// the host reaches the module through nothing else. Failures throw
// ModuleError with a one-line message naming the file and the problem: the
// file is missing, it is not a loadable library, or an export is missing.
//
// register_module() runs the registration exactly as the platform does:
// PluginDataEntryFunction2 with a callback that records what the module
// registers and answers a code of the caller's choice.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/effect_api_support.h"
#include "refhost/host.h"

namespace ostrel::refhost {

class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Module {
 public:
  explicit Module(const std::filesystem::path& path);
  ~Module();
  Module(Module&&) noexcept;
  Module& operator=(Module&&) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  api::EffectMainFn effect_main() const noexcept { return effect_main_; }
  api::PluginDataEntryFn plugin_data_entry() const noexcept { return plugin_data_entry_; }

 private:
  class Library;  // the platform's dynamic-library calls
  std::filesystem::path path_;
  std::unique_ptr<Library> library_;
  api::EffectMainFn effect_main_ = nullptr;
  api::PluginDataEntryFn plugin_data_entry_ = nullptr;
};

// What the module registered through the callback (its last call, if several).
struct Registration {
  PF_Err result = PF_Err_NONE;  // what PluginDataEntryFunction2 returned
  int calls = 0;                // callback calls
  bool same_pointer = false;    // the registration pointer came back unchanged
  std::string name;
  std::string match_name;
  std::string category;
  std::string entry_point;
  A_long kind = 0;
  A_long api_version = 0;
  A_long api_sub_version = 0;
  A_long reserved_info = 0;
  std::string support_url;
};

inline constexpr const char* kHostName = "Ostrel Reference Host";
inline constexpr const char* kHostVersion = "1.0";

// Registers the module, the callback answering `answer` to every call.
Registration register_module(const Module& module, Host& host, PF_Err answer = PF_Err_NONE);

}  // namespace ostrel::refhost
