// A loadable library that is not an effect module: it exports neither entry point.
#include "platform/ae_effect_api.h"

PF_EXPORT int not_an_entry_point() { return 1; }
