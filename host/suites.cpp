/*
 * Borrows suites from the host in two ways. SuiteScope caches what it acquires, throws on failure
 * and releases everything in its destructor, while query_pixel_format acquires and releases one
 * suite by itself and falls back to ARGB32.
 */
#include "host/suites.h"

#include <cstring>

namespace ostrel {

SuiteScope::SuiteScope(SPBasicSuite* basic) : basic_(basic), held_{} {
  if (basic_ == nullptr) throw_host_error(PF_Err_BAD_CALLBACK_PARAM);
}

// Releases in reverse order of acquisition.
SuiteScope::~SuiteScope() {
  while (count_ > 0) {
    --count_;
    basic_->ReleaseSuite(held_[count_].name, held_[count_].version);
  }
}

const void* SuiteScope::acquire(const char* name, A_long version) {
  // Name and version must both match, so two versions of one suite take two slots.
  for (std::size_t k = 0; k < count_; ++k) {
    if (held_[k].version == version && std::strcmp(held_[k].name, name) == 0) return held_[k].suite;
  }
  // No caller asks for more suites than a scope holds; failing loudly beats
  // acquiring one that would never be released.
  if (count_ == kMaxHeld) throw_host_error(PF_Err_INTERNAL_STRUCT_DAMAGED);
  const void* suite = nullptr;
  if (basic_->AcquireSuite(name, version, &suite) != 0 || suite == nullptr) {
    throw_host_error(PF_Err_BAD_CALLBACK_PARAM);
  }
  // Stores the name pointer, not the text, so the string must outlive the scope.
  held_[count_++] = {name, version, suite};
  return suite;
}

PF_PixelFormat query_pixel_format(const PF_InData* in_data, const PF_EffectWorld* world) {
  PF_PixelFormat format = PF_PixelFormat_ARGB32;
  SPBasicSuite* basic = in_data != nullptr ? in_data->pica_basicP : nullptr;
  if (basic == nullptr) return format;
  const void* suite = nullptr;
  // The result is judged by the pointer, which stays null if nothing was handed out.
  basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite);
  if (suite != nullptr) {
    static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(world, &format);
    basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  }
  return format;
}

}  // namespace ostrel
