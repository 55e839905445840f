// Module files that a host has to refuse, one per value of BROKEN_MODULE:
//   1  exports EffectMain but not PluginDataEntryFunction2
//   2  exports PluginDataEntryFunction2 but not EffectMain
//   3  registers an effect, then answers an error of its own
//   4  answers success without registering anything
#include "host/effect_api_support.h"

#if BROKEN_MODULE != 2
OSTREL_EXPORT PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) {
  return PF_Err_NONE;
}
#endif

#if BROKEN_MODULE != 1
OSTREL_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr in_ptr, PF_PluginDataCB2 cb, SPBasicSuite*, const char*,
                                          const char*) {
  if (BROKEN_MODULE == 4) return PF_Err_NONE;
  const auto t = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  const PF_Err err = cb(in_ptr, t("Broken"), t("Broken"), t("Tests"), t("EffectMain"), ostrel::api::kEffectKind, 13, 28, 0,
                        t("https://example.invalid/broken"));
  return err != PF_Err_NONE ? err : PF_Err_INTERNAL_STRUCT_DAMAGED;
}
#endif
