// Declarations of the compositing host's effect plug-in API: the types, command
// selectors, callbacks, records, suites, flags and error codes that the module
// and the reference host exchange, spelled as the host's API spells them.
//
// The layout is the host's documented Windows x64 layout: member order, types,
// sizes and byte offsets, and the values of every constant. Nothing here is
// the project's own invention; the project's helpers over these declarations
// live in host/effect_api_support.h. platform/ae_effect_layout.h pins every
// size and offset with static_asserts, in the Linux and the Windows build.
//
// Every integer the host defines as 32 bits is a fixed-width 32-bit type here,
// so the layout is the same in the Linux (LP64) and Windows (LLP64) builds.
// Records hold their members in the host's order with natural alignment; the
// padding a compiler puts in is the padding the host's layout has.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Scalar types
// ---------------------------------------------------------------------------
using A_char = char;
using A_u_char = std::uint8_t;
using A_short = std::int16_t;
using A_u_short = std::uint16_t;
using A_long = std::int32_t;
using A_u_long = std::uint32_t;
using PF_Boolean = char;
using PF_Fixed = std::int32_t;  // 16.16 fixed point
using PF_UFixed = std::uint32_t;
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
using PF_Quality = std::int32_t;
using PF_Field = std::int32_t;
using PF_InFlags = std::int32_t;
using PF_OutFlags = std::int32_t;
using PF_OutFlags2 = std::int32_t;
using PF_ChannelMask = std::int32_t;
using PF_GPU_Framework = std::int32_t;
using PF_WorldFlags = std::int32_t;
using PF_RenderOutputFlags = std::int16_t;
using PF_ValueDisplayFlags = std::int16_t;
using PF_Precision = std::int16_t;
using PF_FSliderFlags = std::uint32_t;
using PF_Handle = void**;
using PF_ProgPtr = void*;  // opaque effect reference handed back in every callback
using SPErr = std::int32_t;
using SPBoolean = std::int32_t;  // 4 bytes on Windows

// ---------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------
// The effect API version the module is written to.
constexpr A_long PF_PLUG_IN_VERSION = 13;
// identity::kApiVersionMajor and kApiVersionMinor repeat 13 and 29 as literals of their own, so a
// change here has to be made there too.
constexpr A_long PF_PLUG_IN_SUBVERS = 29;

// The stage gets two bits in PF_VERSION, and these four values use them up.
enum : A_u_long {
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};

// The host's packing of (version, subversion, bugfix, stage, build): build in
// bits 0-8, stage 9-10, bugfix 11-14, subversion 15-18, the version's low
// three bits 19-21 and its next four bits 26-29.
constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
  // Version 1.0.0, release, build 1 gives 1 << 19 | 3 << 9 | 1 = 0x00080601. Version 9 needs the
  // split field: 9 >> 3 = 1 goes to bit 26 and 9 & 7 = 1 to bit 19, giving 0x04080000 before the
  // rest. Values too large for their field lose their upper bits without notice: subversion 16
  // packs as 0.
  return (((vers >> 3) & 0xFu) << 26) | ((vers & 0x7u) << 19) | ((subvers & 0xFu) << 15) |
         ((bugvers & 0xFu) << 11) | ((stage & 0x3u) << 9) | (build & 0x1FFu);
}

struct PF_SpecVersion {
  A_short major;
  A_short minor;
};

// ---------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------
enum : PF_Err {
  // Zero is the one success value, so a caller can treat anything else as a reason to stop.
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  // SuiteScope::acquire raises this when all its slots are taken.
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  // Also raised by SuiteScope for a missing basic suite or one the host refuses.
  PF_Err_BAD_CALLBACK_PARAM = 516,
  // Reports that the user cancelled rather than that something failed. It shares the error type,
  // so it travels back to the host along the same path as an error.
  PF_Interrupt_CANCEL = 517,
};

// ---------------------------------------------------------------------------
// Command selectors
// ---------------------------------------------------------------------------
enum : PF_Cmd {
  // The host passes these numbers to the entry point, so they are fixed even for commands the
  // module does not act on.
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  // Holds the place of value 2, keeping the later selectors at their numbers.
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
  // Comes before PF_Cmd_SMART_RENDER for the same frame: this step states which layers and area
  // are needed, the next one fetches the pixels and draws.
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
};

// ---------------------------------------------------------------------------
// Output flags, parameter types and flags
// ---------------------------------------------------------------------------
enum : PF_OutFlags {
  // These bits belong to out_flags alone. 0x400 means PIX_INDEPENDENT here but
  // SUPPORTS_SMART_RENDER in out_flags2, and both words are plain 32-bit integers, so the compiler
  // does not notice a mix-up.
  PF_OutFlag_NONE = 0,
  PF_OutFlag_USE_OUTPUT_EXTENT = 0x40,
  PF_OutFlag_PIX_INDEPENDENT = 0x400,
  PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000,
};

// Separate bits joined with or. identity::kOutFlags2 combines the four non-zero ones: 0x8 + 0x400
// + 0x1000 + 0x08000000 = 0x08001408.
enum : PF_OutFlags2 {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 0x8,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x400,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 0x1000,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000,
};

// The type decides which member of PF_ParamDefUnion holds the data. The numbering has gaps, such
// as from 7 to 10, so the values cannot be left to count by themselves.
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
  // A second name for the same bit, which reads better on a group start. There it sets the initial
  // state of the group, for effects that also declare
  // PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG.
  PF_ParamFlag_START_COLLAPSED = PF_ParamFlag_COLLAPSE_TWIRLY,
};

enum : PF_ValueDisplayFlags {
  PF_ValueDisplayFlag_NONE = 0,
  // Affects how the number is shown, not its scale: the Cell Scale sliders use it with a default
  // of 100, not 1.0.
  PF_ValueDisplayFlag_PERCENT = 1,
};

// ---------------------------------------------------------------------------
// Pixels, rectangles and worlds
// ---------------------------------------------------------------------------
struct PF_Pixel8 {
  // Alpha comes first in memory, so code written for RGBA or BGRA order must rearrange the
  // channels. One pixel is 4 bytes.
  A_u_char alpha, red, green, blue;
};
using PF_Pixel = PF_Pixel8;
using PF_PixelPtr = PF_Pixel*;

// 8 bytes a pixel. The type can hold 65535, but white is PF_MAX_CHAN16, so scaling by 65535 would
// give about half the right brightness.
struct PF_Pixel16 {
  A_u_short alpha, red, green, blue;
};

// 16 bytes a pixel, with 1.0 as full scale. Values below 0 or above 1 can occur in float images
// and are not errors.
struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};
using PF_Pixel32 = PF_PixelFloat;

// A power of two rather than 65535, so one half is exactly 16384. An 8-bit value v corresponds to
// v * 32768 / 255.
constexpr A_u_short PF_MAX_CHAN16 = 32768;  // full scale of a 16-bit channel

// Pixel formats: four characters stored first character first, so the first
// character is the value's least significant byte ("argb" reads 0x62677261).
enum : PF_PixelFormat {
  // This byte order is the reverse of fourcc in host/pipl.cpp, where the first character is the
  // most significant byte. The two kinds of code cannot be built with the same helper.
  PF_PixelFormat_ARGB32 = 0x62677261,   // "argb"
  PF_PixelFormat_ARGB64 = 0x36316561,   // "ae16"
  PF_PixelFormat_ARGB128 = 0x32336561,  // "ae32"
  PF_PixelFormat_BGRA32 = 0x61726762,   // "bgra"
  PF_PixelFormat_INVALID = 0x66646162,  // "badf"
};

// Right and bottom lie just outside the area, so the width is right - left, and a rectangle whose
// left equals its right is empty.
struct PF_LRect {
  A_long left, top, right, bottom;
};
using PF_Rect = PF_LRect;
using PF_UnionableRect = PF_LRect;

// Horizontal comes first, then vertical.
struct PF_Point {
  A_long h, v;
};

// The numerator is signed and the denominator unsigned, so num / den is an unsigned integer
// division: 1/2 gives 0, and a negative numerator turns into a huge value. Convert both to
// floating point first to get 0.5.
struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

enum : PF_WorldFlags {
  // One bit cannot tell three depths apart, which is why query_pixel_format asks the host for the
  // format instead.
  PF_WorldFlag_DEEP = 1 << 0,  // 16 bits per channel
  PF_WorldFlag_WRITEABLE = 1 << 1,
};

// Describes an image and also serves as the layer member of a parameter. With 8-byte pointers,
// padding puts data at offset 24 and platform_ref at 64, and the whole record takes 120 bytes.
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  // Typed as 8-bit pixels at every depth, so it must be cast before indexing: data[1] moves 4
  // bytes, while a 16-bit pixel takes 8 and a float pixel 16.
  PF_PixelPtr data;  // first pixel of the top row, whatever the depth
  // Distance between rows in bytes, not pixels. Rows may end in padding, so row y is found by
  // adding y * rowbytes to data as a byte pointer, not by multiplying the width.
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
// Sound
// ---------------------------------------------------------------------------
struct PF_SoundFormatInfo {
  // The double comes first and forces 8-byte alignment: the members end at byte 14 and the record
  // is padded to 16.
  PF_FpLong rateF;
  A_short num_channels;
  A_short format;
  A_short sample_size;
};

struct PF_SoundWorld {
  PF_SoundFormatInfo fi;
  A_long num_samples;
  void* dataP;
};

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------
constexpr int PF_MAX_EFFECT_PARAM_NAME_LEN = 31;

// The integer slider. Its value, limits and default are whole numbers, unlike those of
// PF_FloatSliderDef.
struct PF_SliderDef {
  PF_ParamValue value;
  A_char value_str[32];
  A_char value_desc[32];
  PF_ParamValue valid_min, valid_max;
  PF_ParamValue slider_min, slider_max;
  PF_ParamValue dephault;
};

struct PF_FloatSliderDef {
  // The value is a double, but the limits and the default are floats. A default of 100 is the same
  // in both; one of 0.1 is rounded to float first and then differs from the double 0.1.
  PF_FpLong value;
  PF_FpLong phase;
  A_char value_desc[32];
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  // Digits shown after the decimal point; the table's sliders use 1. It does not round the value.
  PF_Precision precision;
  PF_ValueDisplayFlags display_flags;
  PF_FSliderFlags fs_flags;
  PF_FpShort curve_tolerance;
  // One byte followed by three of padding, because exponent needs 4-byte alignment.
  PF_Boolean useExponent;
  PF_FpShort exponent;
};

struct PF_AngleDef {
  // Degrees in 16.16, so 90 degrees is 90 * 65536 = 5898240. Whole turns are kept in the value, so
  // it may lie outside 0 to 360.
  PF_Fixed value;
  PF_Fixed dephault;
  PF_Fixed valid_min, valid_max;
};

// The current value has 32 bits but the default a single byte, so the two are assigned separately
// in fill_param_def. The reserved members bring the pointer to offset 8.
struct PF_CheckBoxDef {
  PF_ParamValue value;
  PF_Boolean dephault;
  A_char reserved;
  A_short reserved1;
  union {
    const A_char* nameptr;
  } u;
};

// While parameters are being declared, the position is a percentage of the layer, which is why
// kHalf is 50. At render time the host supplies layer coordinates in pixels, still as 16.16.
struct PF_PointDef {
  PF_Fixed x_value;
  PF_Fixed y_value;
  A_char reserved[3];
  PF_Boolean restrict_bounds;
  PF_Fixed x_dephault;
  PF_Fixed y_dephault;
};

// The chosen entry counts from 1, so "Square" is 1 and "Hex" is 4 in Grid Geometry. num_choices
// and dephault have the same type and sit side by side, so swapping them would still compile.
struct PF_PopupDef {
  PF_ParamValue value;
  A_short num_choices;
  A_short dephault;
  union {
    // All entries in one string, separated by vertical bars.
    const A_char* namesptr;
  } u;
};

// The members the module and the reference host use; the layer definition is
// the largest member of the host's union, so the union has the host's size.
union PF_ParamDefUnion {
  // Sets the size of the union at 120 bytes, even for a checkbox that uses 16. Read just the
  // member that param_type names; the others overlap the same bytes.
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_AngleDef ad;
  PF_CheckBoxDef bd;
  PF_PointDef td;
  PF_PopupDef pd;
  PF_FloatSliderDef fs_d;
};

// The fixed part ends at offset 56, where the union begins, giving 176 bytes in all.
// fill_param_def clears the whole record before filling it.
struct PF_ParamDef {
  union {
    // Shares its four bytes with change_flags, so writing one replaces the other. A declaration
    // uses id.
    A_long id;
    A_long change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  // Room for PF_MAX_EFFECT_PARAM_NAME_LEN characters, 31, and the terminator.
  A_char name[32];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
using PF_ParamDefPtr = PF_ParamDef*;
using PF_ParamList = PF_ParamDef**;

// ---------------------------------------------------------------------------
// Interaction callbacks
// ---------------------------------------------------------------------------
struct PF_CustomUIInfo;  // only ever passed by pointer
using PF_LayerAudio = PF_Handle;
using PF_SndSamplePtr = void*;

// Nine callbacks and thirteen reserved pointers make 176 bytes. PF_InData embeds this record by
// value, so a change of size here would move every member after it.
struct PF_InteractCallbacks {
  // Reads a parameter at another time, given as what_time / time_scale seconds. A parameter
  // checked out this way has to go back through checkin_param.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  // Asks whether to stop. A non-zero result should be returned from the command unchanged, so that
  // the host sees the cancellation.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* cust_info);
  // The handle it yields is passed to get_audio_data for the samples and given back with
  // checkin_layer_audio.
  PF_Err (*checkout_layer_audio)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long start_time,
                                 A_long duration, A_u_long time_scale, PF_UFixed rate,
                                 A_long bytes_per_sample, A_long num_channels, A_long fmt_signed,
                                 PF_LayerAudio* audio);
  PF_Err (*checkin_layer_audio)(PF_ProgPtr effect_ref, PF_LayerAudio audio);
  PF_Err (*get_audio_data)(PF_ProgPtr effect_ref, PF_LayerAudio audio, PF_SndSamplePtr* data,
                           A_long* num_samples, PF_UFixed* rate, A_long* bytes_per_sample,
                           A_long* num_channels, A_long* fmt_signed);
  // Reserved entries keep the host's spacing; dropping them would shift what follows in PF_InData.
  void* reserved_str[3];
  void* reserved[10];
};

// ---------------------------------------------------------------------------
// The basic suite: the host's service directory
// ---------------------------------------------------------------------------
struct SPBasicSuite {
  // Returns zero on success and delivers the suite through the last argument. A successful call
  // must be matched by one ReleaseSuite.
  SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
  // Identifies the suite by name and version, not by pointer, which is why SuiteScope keeps both
  // for its destructor.
  SPErr (*ReleaseSuite)(const char* name, A_long version);
  SPBoolean (*IsEqual)(const char* token1, const char* token2);
  SPErr (*AllocateBlock)(std::size_t size, void** block);
  SPErr (*FreeBlock)(void* block);
  // The block may move, so the address in new_block replaces the old one.
  SPErr (*ReallocateBlock)(void* block, std::size_t new_size, void** new_block);
  SPErr (*Undefined)();
};

// ---------------------------------------------------------------------------
// In and out data of every command
// ---------------------------------------------------------------------------
struct PF_UtilCallbacks;  // only ever passed by pointer

// Handed over by the host with each command; which members carry meaning depends on the command.
// With the embedded callbacks taking 176 bytes, effect_ref sits at offset 184.
struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  PF_Quality quality;
  PF_SpecVersion version;
  A_long serial_num;
  A_long appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  // Times are counted in units of 1 / time_scale seconds: a current_time of 60 with a time_scale
  // of 30 is 2 seconds.
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  // The layer's size at full resolution. At reduced resolution the pixel buffers are smaller, by
  // the factors in downsample_x and downsample_y.
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  // At half resolution this is 1/2. Lengths given in full-resolution pixels need multiplying by
  // it: 100 becomes 50.
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  // Three 32-bit sample counts end at offset 348, so four bytes of padding bring this record to
  // 352.
  PF_SoundWorld src_snd;
  // May be null as far as the module is concerned: SuiteScope then throws, and query_pixel_format
  // answers ARGB32.
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

struct PF_OutData {
  // Packed by PF_VERSION. It has to agree with the eVER property of the registration record, which
  // pipl_bytes takes from identity::kVersion.
  A_u_long my_version;
  A_char name[32];
  PF_Handle global_data;
  // Set by declare_params to the parameter count including the input layer.
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  // Must agree with the eGLO property of the registration record, as out_flags2 must with eGL2.
  PF_OutFlags out_flags;
  // Holds 255 characters and the terminator. Text left here is shown to the user by the host.
  A_char return_msg[256];
  A_long start_sampL;
  A_long dur_sampL;
  PF_SoundWorld dest_snd;
  PF_OutFlags2 out_flags2;
};

// ---------------------------------------------------------------------------
// SmartFX: pre-render and smart render
// ---------------------------------------------------------------------------
enum : PF_Field {
  PF_Field_FRAME = 0,
};

// The area and channels wanted. Pre-render receives one from the host and can pass an adjusted
// copy to checkout_layer, for instance with a larger rect when output pixels depend on neighbours.
struct PF_RenderRequest {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  A_char unused[3];
  A_long reserved[4];
};

struct PF_CheckoutResult {
  // What the layer can supply for this request, whereas max_result_rect is what it could supply
  // for any request. The result may be smaller than the area asked for, or empty.
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  PF_Boolean solid;
  A_char reservedB[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved[6];
};

using PF_DeletePreRenderDataFunc = void (*)(void* pre_render_data);

// bitdepth is per channel, 8, 16 or 32. It ends at offset 46, and padding puts gpu_data at 48.
struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_PreRenderOutput {
  // The area the effect promises to draw. It must lie within max_result_rect.
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  PF_RenderOutputFlags flags;
  // The effect's own data for this frame. The host carries the pointer, without looking inside, to
  // pre_render_data in PF_SmartRenderInput.
  void* pre_render_data;
  // Called by the host to free pre_render_data once it is done with it, so smart render must not
  // free it as well. It receives a void pointer and has to cast back to the type that was
  // allocated.
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  // checkout_idL is a number the effect chooses, unique among its checkouts for the frame. Smart
  // render uses the same number to fetch the pixels.
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_idL,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* checkout_result);
  // Mixes extra bytes into the key under which the host caches the frame. Pass only bytes that
  // affect the picture: pointers or padding would make equal frames look different.
  PF_Err (*GuidMixInPtr)(PF_ProgPtr effect_ref, A_u_long buf_sizeLu, const void* buf);
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

// Close to PF_PreRenderInput but not interchangeable with it: pre_render_data sits at offset 48
// here and pushes gpu_data to 56.
struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
  // Takes an id used with checkout_layer during pre-render. The world returned belongs to the
  // host, and checkin_layer_pixels ends its use.
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL);
  // The output world has no matching check-in call in this record.
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

// Unlike PF_PreRenderExtra there is no output record; results go into the world from
// checkout_output.
struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

// ---------------------------------------------------------------------------
// Suites handed out through SPBasicSuite
// ---------------------------------------------------------------------------
#define kPFANSISuite "PF ANSI Suite"
constexpr A_long kPFANSISuiteVersion1 = 1;

// Suites are tables of function pointers found by position, so member order is part of the
// interface. That is why asin and acos stay at the end, away from the other trigonometric
// functions.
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
  // A world made here is the caller's to give back through PF_DisposeWorld. The pixel format sets
  // the depth, and a non-zero clear_pixB asks for zeroed pixels.
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long widthL, A_long heightL,
                        PF_Boolean clear_pixB, PF_PixelFormat pixel_format,
                        PF_EffectWorld* world);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  // Takes no effect_ref, and writes its answer through the second argument; query_pixel_format
  // presets that variable to ARGB32.
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
};

#define kPFIterate8Suite "PF Iterate8 Suite"
constexpr A_long kPFIterate8SuiteVersion2 = 2;

// Only the 8-bit suite has iterate_generic, which runs a function over a
// range of indices on the host's threads whatever the depth of the render.
struct PF_Iterate8Suite2 {
  // Calls pix_fn for the pixels of area, possibly from several threads at once, so whatever refcon
  // points to must not be changed without synchronisation.
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_Err (*pix_fn)(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out),
                    PF_EffectWorld* dst);
  PF_Err (*iterate_origin)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                           PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                           void* refcon,
                           PF_Err (*pix_fn)(void* refcon, A_long x, A_long y, PF_Pixel8* in,
                                            PF_Pixel8* out),
                           PF_EffectWorld* dst);
  // Each table is indexed by an 8-bit channel value and so needs 256 entries.
  PF_Err (*iterate_lut)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                        PF_EffectWorld* src, const PF_Rect* area, A_u_char* a_lut0, A_u_char* r_lut0,
                        A_u_char* g_lut0, A_u_char* b_lut0, PF_EffectWorld* dst);
  PF_Err (*iterate_origin_non_clip_src)(PF_InData* in_data, A_long progress_base,
                                        A_long progress_final, PF_EffectWorld* src,
                                        const PF_Rect* area, const PF_Point* origin, void* refcon,
                                        PF_Err (*pix_fn)(void* refcon, A_long x, A_long y,
                                                         PF_Pixel8* in, PF_Pixel8* out),
                                        PF_EffectWorld* dst);
  // Runs fn_func with i from 0 to iterationsL - 1. Calls may overlap and finish in any order, so
  // one index must not rely on another's result; thread_indexL can select per-thread scratch
  // space.
  PF_Err (*iterate_generic)(A_long iterationsL, void* refconPV,
                            PF_Err (*fn_func)(void* refconPV, A_long thread_indexL, A_long i,
                                              A_long iterationsL));
};

// Spelled with a small i, unlike the 8-bit suite. SuiteScope compares names with strcmp, where
// case counts.
#define kPFIterate16Suite "PF iterate16 Suite"
constexpr A_long kPFIterate16SuiteVersion2 = 2;

// Has no iterate_lut, so iterate_origin_non_clip_src is the third entry here but the fourth in
// PF_Iterate8Suite2. Casting one suite to the other would call the wrong function.
struct PF_iterate16Suite2 {
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_Err (*pix_fn)(void* refcon, A_long x, A_long y, PF_Pixel16* in,
                                     PF_Pixel16* out),
                    PF_EffectWorld* dst);
  PF_Err (*iterate_origin)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                           PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                           void* refcon,
                           PF_Err (*pix_fn)(void* refcon, A_long x, A_long y, PF_Pixel16* in,
                                            PF_Pixel16* out),
                           PF_EffectWorld* dst);
  PF_Err (*iterate_origin_non_clip_src)(PF_InData* in_data, A_long progress_base,
                                        A_long progress_final, PF_EffectWorld* src,
                                        const PF_Rect* area, const PF_Point* origin, void* refcon,
                                        PF_Err (*pix_fn)(void* refcon, A_long x, A_long y,
                                                         PF_Pixel16* in, PF_Pixel16* out),
                                        PF_EffectWorld* dst);
};

#define kPFIterateFloatSuite "PF iterateFloat Suite"
// Version 1, where the 8-bit and 16-bit suites use 2, so the number cannot be shared between
// depths.
constexpr A_long kPFIterateFloatSuiteVersion1 = 1;

// Same three entries in the same order as the 16-bit suite; just the pixel type given to pix_fn
// differs.
struct PF_iterateFloatSuite1 {
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_Err (*pix_fn)(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                                     PF_PixelFloat* out),
                    PF_EffectWorld* dst);
  PF_Err (*iterate_origin)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                           PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                           void* refcon,
                           PF_Err (*pix_fn)(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                                            PF_PixelFloat* out),
                           PF_EffectWorld* dst);
  PF_Err (*iterate_origin_non_clip_src)(PF_InData* in_data, A_long progress_base,
                                        A_long progress_final, PF_EffectWorld* src,
                                        const PF_Rect* area, const PF_Point* origin, void* refcon,
                                        PF_Err (*pix_fn)(void* refcon, A_long x, A_long y,
                                                         PF_PixelFloat* in, PF_PixelFloat* out),
                                        PF_EffectWorld* dst);
};

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
using PF_PluginDataPtr = void*;

// The host's registration callback, handed to PluginDataEntryFunction2.
using PF_PluginDataCB2 = PF_Err (*)(PF_PluginDataPtr inPtr, const A_u_char* inNameZ,
                                    const A_u_char* inMatchNameZ, const A_u_char* inCategoryZ,
                                    const A_u_char* inEntryPointNameZ, A_long inType,
                                    A_long inAPIVersionMajor, A_long inAPIVersionMinor,
                                    A_long inReservedInfo, const A_u_char* inSupportURLZ);

#include "platform/ae_effect_layout.h"
