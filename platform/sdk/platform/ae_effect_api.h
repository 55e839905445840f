// The host's declarations taken from the vendor's effect SDK instead of
// platform/ae_effect_api.h. Configured with -DOSTREL_AE_SDK_DIR, this folder
// comes first on the module's include path, so every `#include
// "platform/ae_effect_api.h"` of the module lands here: the module's code is
// then compiled against the vendor's own records, and the same pins of the
// documented layout (platform/ae_effect_layout.h) are checked against them.
//
// Nothing else belongs here: the module uses only names the host's API
// defines, and its own helpers (host/effect_api_support.h) are built over
// whichever declarations are in use.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_EffectCBSuites.h"
#include "AE_EffectPixelFormat.h"
#include "AE_EffectSuites.h"
#include "SPBasic.h"

#include "platform/ae_effect_layout.h"
