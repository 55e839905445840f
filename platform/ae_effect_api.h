// Declarations of the compositing host's effect plug-in API: the types, command
// selectors, callbacks, suites, flags and error codes that the module and the
// reference host exchange. Written for this project from the API's published
// behaviour; spelled the way the host's API spells them so that code reads the
// same as any other effect of this kind.
//
// Every integer the host defines as 32 bits is a fixed-width 32-bit type here,
// so the layout is the same in the Linux (LP64) and Windows (LLP64) builds.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define PF_EXPORT extern "C" __declspec(dllexport)
#else
#define PF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// Scalar types
// ---------------------------------------------------------------------------
using A_char = char;
using A_u_char = std::uint8_t;
using A_short = std::int16_t;
using A_u_short = std::uint16_t;
using A_long = std::int32_t;
using A_u_long = std::uint32_t;
using PF_Boolean = std::uint8_t;
using PF_Fixed = std::int32_t;  // 16.16 fixed point
using PF_FpShort = float;
using PF_FpLong = double;
using PF_Err = std::int32_t;
using PF_Cmd = std::int32_t;
using PF_ParamIndex = std::int32_t;
using PF_ParamType = std::int32_t;
using PF_ParamFlags = std::int32_t;
using PF_ParamUIFlags = std::int32_t;
using PF_ParamValue = std::int32_t;
using PF_PixelFormat = std::int32_t;
using PF_ProgPtr = void*;  // opaque effect reference handed back in every callback
using SPErr = std::int32_t;

constexpr PF_Fixed PF_Fixed_ONE = 0x10000;

// ---------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------
enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  PF_Interrupt_CANCEL = 517,
};

// ---------------------------------------------------------------------------
// Command selectors
// ---------------------------------------------------------------------------
enum : PF_Cmd {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_0 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
  PF_Cmd_COMPLETELY_GENERAL = 17,
  PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
  PF_Cmd_AUDIO_RENDER = 19,
  PF_Cmd_AUDIO_SETUP = 20,
  PF_Cmd_AUDIO_SETDOWN = 21,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
};

// ---------------------------------------------------------------------------
// Output flags, parameter types and flags
// ---------------------------------------------------------------------------
enum : A_long {
  PF_OutFlag_NONE = 0,
};

enum : A_long {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 0x8,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x400,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 0x1000,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000,
};

enum : PF_ParamType {
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
};

enum : PF_ParamFlags {
  PF_ParamFlag_NONE = 0,
  PF_ParamFlag_COLLAPSE_TWIRLY = 0x20,
  PF_ParamFlag_START_COLLAPSED = PF_ParamFlag_COLLAPSE_TWIRLY,
};

enum : A_short {
  PF_ValueDisplayFlag_NONE = 0,
  PF_ValueDisplayFlag_PERCENT = 1,
};

// ---------------------------------------------------------------------------
// Versions: the host's packing of (version, subversion, bugfix, stage, build)
// ---------------------------------------------------------------------------
enum : A_u_long {
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};

constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
  return ((vers & 0x7u) << 19) | ((subvers & 0xFu) << 15) | ((bugvers & 0xFu) << 11) |
         ((stage & 0x3u) << 9) | (build & 0x1FFu);
}

// ---------------------------------------------------------------------------
// Pixels and worlds
// ---------------------------------------------------------------------------
struct PF_Pixel8 {
  A_u_char alpha, red, green, blue;
};
using PF_Pixel = PF_Pixel8;

struct PF_Pixel16 {
  A_u_short alpha, red, green, blue;
};

struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};
using PF_Pixel32 = PF_PixelFloat;

constexpr A_u_short PF_MAX_CHAN16 = 32768;  // full scale of a 16-bit channel

// Pixel formats, four-character codes.
constexpr PF_PixelFormat PF_FOURCC(char a, char b, char c, char d) {
  return static_cast<PF_PixelFormat>((static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 8) |
                                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)));
}
enum : PF_PixelFormat {
  PF_PixelFormat_ARGB32 = PF_FOURCC('a', 'r', 'g', 'b'),
  PF_PixelFormat_ARGB64 = PF_FOURCC('a', 'r', '6', '4'),
  PF_PixelFormat_ARGB128 = PF_FOURCC('a', 'r', '1', '2'),
  PF_PixelFormat_INVALID = PF_FOURCC('b', 'a', 'd', 'f'),
};

struct PF_LRect {
  A_long left, top, right, bottom;
};
using PF_Rect = PF_LRect;
using PF_UnionableRect = PF_LRect;

struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

enum : A_long {
  PF_WorldFlag_DEEP = 1 << 0,  // 16 bits per channel
  PF_WorldFlag_WRITEABLE = 1 << 1,
};

struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  A_long world_flags;
  void* data;  // first pixel of the top row
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_UnionableRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;
};
using PF_EffectWorld = PF_LayerDef;

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------
constexpr int PF_MAX_EFFECT_PARAM_NAME_LEN = 31;

struct PF_SliderDef {
  PF_ParamValue value;
  A_char value_str[32];
  A_char value_desc[32];
  PF_ParamValue valid_min, valid_max;
  PF_ParamValue slider_min, slider_max;
  PF_ParamValue dephault;
};

struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  A_char value_desc[32];
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  A_short precision;
  A_short display_flags;
  A_u_long fs_flags;
  PF_FpShort curve_tolerance;
  PF_Boolean useExponent;
  PF_FpShort exponent;
};

struct PF_AngleDef {
  PF_Fixed value;
  PF_Fixed dephault;
  PF_Fixed valid_min, valid_max;
};

struct PF_CheckBoxDef {
  PF_ParamValue value;
  PF_Boolean dephault;
  A_char reserved;
  A_short reserved1;
  union {
    const A_char* nameptr;
  } u;
};

struct PF_PointDef {
  PF_Fixed x_value;
  PF_Fixed y_value;
  A_char reserved[3];
  PF_Boolean restrict_bounds;
  PF_Fixed x_dephault;
  PF_Fixed y_dephault;
};

struct PF_PopupDef {
  PF_ParamValue value;
  A_short num_choices;
  A_short dephault;
  union {
    const A_char* namesptr;
  } u;
};

union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_AngleDef ad;
  PF_CheckBoxDef bd;
  PF_PointDef td;
  PF_PopupDef pd;
  PF_FloatSliderDef fs_d;
};

struct PF_ParamDef {
  union {
    A_long id;
    A_long change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[32];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
using PF_ParamDefPtr = PF_ParamDef*;
using PF_ParamList = PF_ParamDef**;

// ---------------------------------------------------------------------------
// Interaction callbacks and utilities
// ---------------------------------------------------------------------------
struct PF_InteractCallbacks {
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  void* reserved[8];
};

// ---------------------------------------------------------------------------
// The basic suite: the host's service directory
// ---------------------------------------------------------------------------
struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, A_long version);
  A_long (*IsEqual)(const char* token1, const char* token2);
  SPErr (*AllocateBlock)(std::size_t size, void** block);
  SPErr (*FreeBlock)(void* block);
  SPErr (*ReallocateBlock)(void* block, std::size_t new_size, void** new_block);
  SPErr (*Undefined)();
};

// ---------------------------------------------------------------------------
// In and out data of every command
// ---------------------------------------------------------------------------
struct PF_InData {
  PF_InteractCallbacks inter;
  void* utils;
  PF_ProgPtr effect_ref;
  A_long quality;
  A_u_long version;
  A_long serial_num;
  A_long appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  A_long field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  A_long in_flags;
  void* global_data;
  void* sequence_data;
  void* frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  void* src_snd;
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

constexpr int PF_MAX_RETURN_MSG = 256;

struct PF_OutData {
  A_u_long my_version;
  A_char name[32];
  void* global_data;
  A_long num_params;
  void* sequence_data;
  A_long flat_sdata_size;
  void* frame_data;
  A_long width;
  A_long height;
  struct {
    A_short h, v;
  } origin;
  A_long out_flags;
  A_char return_msg[PF_MAX_RETURN_MSG];
  A_long start_sampL;
  A_long dur_sampL;
  void* dest_snd;
  A_long out_flags2;
};

// ---------------------------------------------------------------------------
// SmartFX: pre-render and smart render
// ---------------------------------------------------------------------------
enum : A_long {
  PF_Field_FRAME = 0,
};

struct PF_RenderRequest {
  PF_LRect rect;
  A_long field;
  A_long channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  A_char unused[3];
  A_long reserved[4];
};

struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  A_long solid;
  A_long reserved;
  A_long ref_width;
  A_long ref_height;
  A_long reserved2[6];
};

using PF_DeletePreRenderDataFunc = void (*)(void* pre_render_data);

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  const void* gpu_data;
  A_long what_gpu;
  A_u_long device_index;
};

struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  A_short flags;
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_idL,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* checkout_result);
  PF_Err (*GuidMixInPtr)(PF_ProgPtr effect_ref, A_u_long buf_sizeLu, const void* buf);
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  const void* gpu_data;
  A_long what_gpu;
  A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

// ---------------------------------------------------------------------------
// Suites handed out through SPBasicSuite
// ---------------------------------------------------------------------------
#define kPFANSISuite "PF ANSI Suite"
constexpr A_long kPFANSISuiteVersion1 = 1;

struct PF_ANSICallbacksSuite1 {
  PF_FpLong (*atan)(PF_FpLong);
  PF_FpLong (*atan2)(PF_FpLong y, PF_FpLong x);
  PF_FpLong (*ceil)(PF_FpLong);
  PF_FpLong (*cos)(PF_FpLong);
  PF_FpLong (*exp)(PF_FpLong);
  PF_FpLong (*fabs)(PF_FpLong);
  PF_FpLong (*floor)(PF_FpLong);
  PF_FpLong (*fmod)(PF_FpLong x, PF_FpLong y);
  PF_FpLong (*hypot)(PF_FpLong x, PF_FpLong y);
  PF_FpLong (*log)(PF_FpLong);
  PF_FpLong (*log10)(PF_FpLong);
  PF_FpLong (*pow)(PF_FpLong x, PF_FpLong y);
  PF_FpLong (*sin)(PF_FpLong);
  PF_FpLong (*sqrt)(PF_FpLong);
  PF_FpLong (*tan)(PF_FpLong);
  int (*sprintf)(A_char* buffer, const A_char* format, ...);
  A_char* (*strcpy)(A_char* dest, const A_char* src);
  PF_FpLong (*asin)(PF_FpLong);
  PF_FpLong (*acos)(PF_FpLong);
};

#define kPFWorldSuite "PF World Suite"
constexpr A_long kPFWorldSuiteVersion2 = 2;

struct PF_WorldSuite2 {
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long widthL, A_long heightL,
                        PF_Boolean clear_pixB, PF_PixelFormat pixel_format,
                        PF_EffectWorld* world);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
};

// The generic iteration callback: (refcon, thread index, iteration index, iteration count).
using PF_IterateGenericFunc = PF_Err (*)(void* refconPV, A_long thread_indexL, A_long i,
                                         A_long iterationsL);

template <typename Pixel>
using PF_IteratePixelFunc = PF_Err (*)(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out);

#define kPFIterate8Suite "PF Iterate8 Suite"
constexpr A_long kPFIterate8SuiteVersion2 = 2;
#define kPFIterate16Suite "PF iterate16 Suite"
constexpr A_long kPFIterate16SuiteVersion2 = 2;
#define kPFIterateFloatSuite "PF iterateFloat Suite"
constexpr A_long kPFIterateFloatSuiteVersion1 = 1;

// The three pixel-iteration suites share one shape and differ only in the pixel.
template <typename Pixel>
struct PF_IterateSuiteOf {
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_IteratePixelFunc<Pixel> pix_fn, PF_EffectWorld* dst);
  PF_Err (*iterate_origin)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                           PF_EffectWorld* src, const PF_Rect* area, const void* origin,
                           void* refcon, PF_IteratePixelFunc<Pixel> pix_fn, PF_EffectWorld* dst);
  PF_Err (*iterate_generic)(A_long iterationsL, void* refconPV, PF_IterateGenericFunc fn_func);
};

using PF_Iterate8Suite2 = PF_IterateSuiteOf<PF_Pixel8>;
using PF_iterate16Suite2 = PF_IterateSuiteOf<PF_Pixel16>;
using PF_iterateFloatSuite1 = PF_IterateSuiteOf<PF_PixelFloat>;

// ---------------------------------------------------------------------------
// The two exported entry points
// ---------------------------------------------------------------------------
using PF_PluginDataPtr = void*;

// Kind code of the registration call: an effect.
constexpr A_long PF_Kind_EFFECT = PF_FOURCC('e', 'F', 'K', 'T');

using PF_PluginDataCB2 = PF_Err (*)(PF_PluginDataPtr inPtr, const A_u_char* inNameZ,
                                    const A_u_char* inMatchNameZ, const A_u_char* inCategoryZ,
                                    const A_u_char* inEntryPointNameZ, A_long inType,
                                    A_long inAPIVersionMajor, A_long inAPIVersionMinor,
                                    A_long inReservedInfo, const A_u_char* inSupportURLZ);

using PF_EffectMainFunc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                     PF_ParamDef* params[], PF_LayerDef* output, void* extra);

using PF_PluginDataEntryFunction2Func = PF_Err (*)(PF_PluginDataPtr inPtr,
                                                   PF_PluginDataCB2 inPluginDataCallBackPtr,
                                                   SPBasicSuite* inSPBasicSuitePtr,
                                                   const char* inHostName,
                                                   const char* inHostVersion);

// Names under which the module exports its two entry points.
#define PF_EFFECT_MAIN_NAME "EffectMain"
#define PF_PLUGIN_DATA_ENTRY_NAME "PluginDataEntryFunction2"
