/*
 * Loads a module's dynamic library, looks up its two entry points and runs its registration
 * against a host. Library owns the platform handle; Module checks the path, loads, then resolves
 * both exports, so a constructed Module has both. register_module() points a thread-local record
 * at a Registration on its own stack, calls the module's data entry, and record_registration()
 * fills that record from inside the call. The function pointers handed out by Module are usable
 * only while its library stays loaded.
 */
#include "refhost/module.h"

#include <cstring>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ostrel::refhost {

// The one place that knows how this platform loads a dynamic library.
class Module::Library {
 public:
  explicit Library(const std::filesystem::path& path) {
#if defined(_WIN32)
    handle_ = ::LoadLibraryW(path.c_str());
    if (handle_ == nullptr) {
      throw ModuleError("not a loadable library: " + path.string() + " (error " +
                        std::to_string(::GetLastError()) + ")");
    }
#else
    // RTLD_NOW binds undefined symbols here, so a module with an unresolved one fails at load and
    // not midway through a later call. RTLD_LOCAL keeps its symbols from resolving references in
    // libraries loaded afterwards.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      // dlerror() clears its message when read, so the one result is kept for both the test and
      // the text.
      const char* why = ::dlerror();
      throw ModuleError("not a loadable library: " + path.string() + (why != nullptr ? std::string(" (") + why + ")" : ""));
    }
#endif
  }
  // Runs only for a library that did load, since a throwing constructor gets no destructor call.
  ~Library() {
#if defined(_WIN32)
    ::FreeLibrary(handle_);
#else
    ::dlclose(handle_);
#endif
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void* symbol(const char* name) const {
#if defined(_WIN32)
    const FARPROC proc = ::GetProcAddress(handle_, name);
    void* address = nullptr;
    static_assert(sizeof proc == sizeof address);
    std::memcpy(&address, &proc, sizeof address);
    return address;
#else
    return ::dlsym(handle_, name);
#endif
  }

 private:
#if defined(_WIN32)
  HMODULE handle_;
#else
  void* handle_;
#endif
};

namespace {

// Turns a looked-up address into a typed function pointer, or throws naming the module and the
// export. The bytes are copied because a cast between object and function pointers is only
// conditionally supported in C++.
template <typename Fn>
Fn find_export(const Module& module, const void* symbol, const char* name) {
  if (symbol == nullptr) {
    throw ModuleError("module " + module.path().string() + " does not export " + name);
  }
  Fn fn;
  static_assert(sizeof fn == sizeof symbol);
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

}  // namespace

// path_ is set first because find_export() reads it for its message. If an export is missing, the
// library_ already built is destroyed as the exception leaves, which unloads the file.
Module::Module(const std::filesystem::path& path) : path_(path) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined yields false and so a
  // ModuleError, not a filesystem_error.
  if (!std::filesystem::exists(path, ec)) throw ModuleError("module file not found: " + path.string());
  if (std::filesystem::is_directory(path, ec)) throw ModuleError("module path is a directory: " + path.string());
  library_ = std::make_unique<Library>(path);
  effect_main_ = find_export<api::EffectMainFn>(*this, library_->symbol(api::kEffectMainName), api::kEffectMainName);
  plugin_data_entry_ = find_export<api::PluginDataEntryFn>(
      *this, library_->symbol(api::kPluginDataEntryName), api::kPluginDataEntryName);
}

// Defaulted here, where Library is a complete type, as the unique_ptr member needs for
// destruction.
Module::~Module() = default;
Module::Module(Module&&) noexcept = default;
Module& Module::operator=(Module&&) noexcept = default;

namespace {

struct RegistrationCall {
  Registration* out;
  PF_Err answer;
};

// The registration running on this thread: a module that hands back some
// other pointer is still recorded, and caught at it, without that pointer
// being followed.
thread_local RegistrationCall* t_registration = nullptr;

// Copies the string, so the record does not depend on the module's memory; null becomes empty.
std::string text(const A_u_char* s) { return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

PF_Err record_registration(PF_PluginDataPtr in_ptr, const A_u_char* name, const A_u_char* match_name,
                           const A_u_char* category, const A_u_char* entry_point, A_long kind,
                           A_long api_version, A_long api_sub_version, A_long reserved_info,
                           const A_u_char* support_url) {
  RegistrationCall* call = t_registration;
  // Reached when the callback runs on a thread with no registration under way; nothing is recorded
  // then.
  if (call == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Registration& r = *call->out;
  ++r.calls;
  // Compares addresses only; the record itself is found through the thread-local.
  r.same_pointer = in_ptr == call;
  r.name = text(name);
  r.match_name = text(match_name);
  r.category = text(category);
  r.entry_point = text(entry_point);
  r.kind = kind;
  r.api_version = api_version;
  r.api_sub_version = api_sub_version;
  r.reserved_info = reserved_info;
  r.support_url = text(support_url);
  return call->answer;
}

}  // namespace

Registration register_module(const Module& module, Host& host, PF_Err answer) {
  Registration r;
  RegistrationCall call{&r, answer};
  t_registration = &call;
  r.result = module.plugin_data_entry()(&call, &record_registration, host.basic_suite(), kHostName, kHostVersion);
  // call lives on this stack frame, so the pointer is cleared before it goes away.
  t_registration = nullptr;
  return r;
}

}  // namespace ostrel::refhost
