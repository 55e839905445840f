// The module's two exported entry points. Everything else stays hidden.
#include <new>

#include "host/about.h"
#include "host/effect_api_support.h"
#include "host/identity.h"
#include "host/params.h"
#include "render/render_drivers.h"

namespace {

bool is_smart_command(PF_Cmd cmd) { return cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER; }

PF_Err dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return ostrel::about(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return ostrel::global_setup(out_data);
    case PF_Cmd_PARAMS_SETUP:
      return ostrel::declare_params(in_data, out_data);
    case PF_Cmd_RENDER:
      return ostrel::legacy_render(in_data, params, output);
    case PF_Cmd_SMART_PRE_RENDER:
      return ostrel::pre_render(in_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return ostrel::smart_render(in_data, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

// Host errors raised inside the module arrive here as integer exceptions and
// become the command's result. Nothing else may leave: on the SmartFX commands
// any other exception is a damaged internal state; on the others a failed
// allocation reports out of memory and anything else a damaged state.
OSTREL_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                            PF_LayerDef* output, void* extra) {
  try {
    return dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (PF_Err err) {
    return err;
  } catch (const std::bad_alloc&) {
    return is_smart_command(cmd) ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

OSTREL_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                          SPBasicSuite* /*inSPBasicSuitePtr*/, const char* /*inHostName*/,
                                          const char* /*inHostVersion*/) {
  namespace id = ostrel::identity;
  const auto text = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  return inPluginDataCallBackPtr(inPtr, text(id::kDisplayName), text(id::kMatchName), text(id::kCategory),
                                 text(id::kEntryPoint), id::kKind, id::kApiVersionMajor, id::kApiVersionMinor,
                                 id::kReservedInfo, text(id::kSupportUrl));
}
