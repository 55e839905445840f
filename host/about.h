// The About command's text and global set-up.
#pragma once

#include "platform/ae_effect_api.h"

namespace ostrel {

// printf format of the About text; takes the three version numbers.
const char* about_format();

PF_Err about(PF_InData* in_data, PF_OutData* out_data);
PF_Err global_setup(PF_OutData* out_data);

}  // namespace ostrel
