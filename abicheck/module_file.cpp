/*
 * Loads a module, looks up its two exports and runs calls into it under a crash guard, once for
 * Windows and once for POSIX. The constructor reports failure through error_ and then leaves both
 * entry pointers null. The guard keeps its state in globals, so guarded calls must neither nest
 * nor overlap between threads.
 */
#include "abicheck/module_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace ostrel::abicheck {

namespace {

// An exported address as a function of the type this program declares.
template <typename Fn, typename Address>
Fn as_function(Address address) {
  // Copying the bytes avoids a direct cast between object and function pointers, which C++
  // supports only conditionally; the sizes must match for that.
  static_assert(sizeof(Fn) == sizeof(Address));
  Fn fn;
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

}  // namespace

#if defined(_WIN32)

ModuleFile::ModuleFile(const std::string& path) {
  HMODULE module = LoadLibraryW(std::filesystem::path(path).wstring().c_str());
  if (module == nullptr) {
    error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  // Stored before the lookups, so the destructor unloads the module even when an export is absent.
  handle_ = module;
  const FARPROC entry = GetProcAddress(module, "PluginDataEntryFunction2");
  const FARPROC effect = GetProcAddress(module, "EffectMain");
  if (entry == nullptr || effect == nullptr) {
    error_ = path + " does not export both PluginDataEntryFunction2 and EffectMain";
    return;
  }
  plugin_data_entry_ = as_function<PluginDataEntry>(entry);
  effect_main_ = as_function<EffectMain>(effect);
}

ModuleFile::~ModuleFile() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

namespace {

const char* g_step = "";

LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
  std::printf("FAIL %s: the module crashed (exception 0x%08lx)\n", g_step,
              static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  std::printf("the run ended early\n");
  std::fflush(stdout);
  ExitProcess(1);
}

}  // namespace

int call_guarded(const char* step, void (*call)(void*), void* context) {
  g_step = step;
  SetUnhandledExceptionFilter(&report_crash);
  call(context);
  return 0;
}

#else

ModuleFile::ModuleFile(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of in the middle of a
  // later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // Read once into a variable, because dlerror() clears its message when called.
    const char* why = dlerror();
    error_ = "cannot load " + path + ": " + (why != nullptr ? why : "unknown reason");
    return;
  }
  void* entry = dlsym(handle_, "PluginDataEntryFunction2");
  void* effect = dlsym(handle_, "EffectMain");
  if (entry == nullptr || effect == nullptr) {
    error_ = path + " does not export both PluginDataEntryFunction2 and EffectMain";
    return;
  }
  plugin_data_entry_ = as_function<PluginDataEntry>(entry);
  effect_main_ = as_function<EffectMain>(effect);
}

ModuleFile::~ModuleFile() {
  if (handle_ != nullptr) dlclose(handle_);
}

namespace {

sigjmp_buf g_escape;
volatile sig_atomic_t g_armed = 0;

extern "C" void escape_crash(int signal) {
  if (g_armed != 0) {
    // Disarmed before the jump, so a later crash outside a guarded call takes the fatal path
    // below.
    g_armed = 0;
    siglongjmp(g_escape, signal);
  }
  // A crash outside a guarded call is this program's own: die of it.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

int call_guarded(const char* /*step*/, void (*call)(void*), void* context) {
  static const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
  struct sigaction action {};
  action.sa_handler = &escape_crash;
  sigemptyset(&action.sa_mask);
  struct sigaction previous[4];
  for (int k = 0; k < 4; ++k) sigaction(kSignals[k], &action, &previous[k]);
  // The jump skips the module's frames: whatever they held is lost, which
  // matters little once the run has failed.
  const int signal = sigsetjmp(g_escape, 1);
  // A crash returns from sigsetjmp a second time with the signal's number, skipping the call. The
  // saved mask unblocks that signal again, so a later step's crash can also be caught.
  if (signal == 0) {
    g_armed = 1;
    call(context);
    g_armed = 0;
  }
  // Reached after a normal return and after a crash alike.
  for (int k = 0; k < 4; ++k) sigaction(kSignals[k], &previous[k], nullptr);
  return signal;
}

#endif

}  // namespace ostrel::abicheck
