// Compiled at configure time with -DOSTREL_AE_SDK_DIR: the adapter brings in
// the vendor's headers and the pins of the documented layout; the helpers are
// the module's own use of them.
#include "host/effect_api_support.h"
#include "platform/ae_effect_api.h"

int main() {
  PF_ParamDef def{};
  ostrel::api::param_name(def)[0] = '\0';
  return static_cast<int>(sizeof(PF_InData) + sizeof(PF_OutData)) == 816 ? 0 : 1;
}
