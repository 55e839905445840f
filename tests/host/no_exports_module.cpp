// A loadable library that is not an effect module: it exports neither entry point.
#include "host/effect_api_support.h"

OSTREL_EXPORT int not_an_entry_point() { return 1; }
