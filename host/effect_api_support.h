// The project's own helpers over the host's effect API: names the host does
// not define but that both the module and the reference host lean on (the
// exported entry points' types and names, the per-pixel and generic iteration
// function types, which iteration suite serves which pixel, the registration
// record's four-character codes). The host's own declarations stay in
// platform/ae_effect_api.h, which holds nothing else.
#pragma once

#include <cstdint>

#include "platform/ae_effect_api.h"

#if defined(_WIN32)
#define OSTREL_EXPORT extern "C" __declspec(dllexport)
#else
#define OSTREL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ostrel::api {

// 1.0 in 16.16 fixed point.
inline constexpr PF_Fixed kFixedOne = 0x10000;

// A four-character code of the registration record and the registration
// call: first character in the most significant byte ('eFKT' reads 0x65464B54).
// The host's pixel-format codes are stored the other way round and are
// written out as numbers in platform/ae_effect_api.h.
constexpr std::uint32_t four_char_code(char a, char b, char c, char d) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 8) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d));
}

// The kind an effect registers as.
inline constexpr A_long kEffectKind = static_cast<A_long>(four_char_code('e', 'F', 'K', 'T'));

// The two exported entry points: their names and types.
inline constexpr const char* kEffectMainName = "EffectMain";
inline constexpr const char* kPluginDataEntryName = "PluginDataEntryFunction2";

using EffectMainFn = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                PF_LayerDef* output, void* extra);
using PluginDataEntryFn = PF_Err (*)(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                     SPBasicSuite* inSPBasicSuitePtr, const char* inHostName,
                                     const char* inHostVersion);

// The function iterate_generic runs: (refcon, thread index, index, count).
using GenericIterationFn = PF_Err (*)(void* refcon, A_long thread_index, A_long i, A_long iterations);

// The function a pixel iteration calls for every destination pixel:
// (refcon, x, y, source pixel or null, destination pixel).
template <typename Pixel>
using PixelIterationFn = PF_Err (*)(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out);

// The iteration suite that serves worlds of one pixel type: its record, name
// and version. The three suites differ in their slots; each pixel type's
// `iterate` takes that type's pixel function.
template <typename Pixel>
struct PixelIterationSuite;

template <>
struct PixelIterationSuite<PF_Pixel8> {
  using Suite = PF_Iterate8Suite2;
  static constexpr const char* name = kPFIterate8Suite;
  static constexpr A_long version = kPFIterate8SuiteVersion2;
};

template <>
struct PixelIterationSuite<PF_Pixel16> {
  using Suite = PF_iterate16Suite2;
  static constexpr const char* name = kPFIterate16Suite;
  static constexpr A_long version = kPFIterate16SuiteVersion2;
};

template <>
struct PixelIterationSuite<PF_PixelFloat> {
  using Suite = PF_iterateFloatSuite1;
  static constexpr const char* name = kPFIterateFloatSuite;
  static constexpr A_long version = kPFIterateFloatSuiteVersion1;
};

// A parameter definition's name field: `name`, or in later releases of the
// host's headers `name_do_not_use_directly`, at the same place.
template <typename Def>
constexpr auto& param_name(Def& def) {
  if constexpr (requires { def.name; }) {
    return def.name;
  } else {
    return def.name_do_not_use_directly;
  }
}

// The first pixel of a world's top row as bytes, whatever its depth.
inline const unsigned char* world_bytes(const PF_EffectWorld& world) {
  return reinterpret_cast<const unsigned char*>(world.data);
}

}  // namespace ostrel::api
