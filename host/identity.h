// Who the module is: the values that the registration record, the
// registration call, global set-up and the About text all carry. Each is
// written once here.
#pragma once

#include <cstdint>

#include "host/effect_api_support.h"

namespace ostrel::identity {

inline constexpr const char* kDisplayName = "Ostrel Mosaic";
inline constexpr const char* kMatchName = "Ostrel_Mosaic";
inline constexpr const char* kCategory = "Stylize";
inline constexpr const char* kEntryPoint = api::kEffectMainName;
inline constexpr const char* kSupportUrl = "";
inline constexpr const char* kMakerUrl = "https://ostrel.example/mosaic";

inline constexpr A_long kKind = api::kEffectKind;
inline constexpr A_long kApiVersionMajor = 13;
inline constexpr A_long kApiVersionMinor = 29;
inline constexpr A_long kReservedInfo = 8;
inline constexpr A_short kRecordVersionMajor = 2;  // version of the registration record's layout
inline constexpr A_short kRecordVersionMinor = 0;

// Version 1.0.0, release, build 1.
inline constexpr A_u_long kVersionMajor = 1;
inline constexpr A_u_long kVersionMinor = 0;
inline constexpr A_u_long kVersionBugfix = 0;
inline constexpr A_u_long kVersionBuild = 1;
inline constexpr A_u_long kVersion =
    PF_VERSION(kVersionMajor, kVersionMinor, kVersionBugfix, PF_Stage_RELEASE, kVersionBuild);
static_assert(kVersion == 0x00080601u);

inline constexpr A_long kOutFlags = PF_OutFlag_NONE;
inline constexpr A_long kOutFlags2 = PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG |
                                     PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                                     PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
static_assert(kOutFlags2 == 0x08001408);

// Information flags of the registration record.
inline constexpr A_short kInfoFlags = 0;

}  // namespace ostrel::identity
