// The host's binary interface as numbers: byte offsets and sizes of the
// records and suite tables in the documented Windows x64 layout, and the
// constant values the host and an effect exchange. This is the only place the
// raw host learns where a field lies; it reads and writes every field through
// these numbers and never through a C++ declaration of the records.
//
// Integer widths: every "long" of the API is 32 bits, PF_Boolean is 1 byte,
// pointers and suite slots are 8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::abicheck::layout {

using Offset = std::size_t;

inline constexpr std::size_t kSlot = 8;  // one function pointer in a callback table or suite

// PF_LRect / PF_Rect (16).
namespace rect {
inline constexpr std::size_t size = 16;
inline constexpr Offset left = 0, top = 4, right = 8, bottom = 12;
}  // namespace rect

// PF_RationalScale (8): A_long num, A_u_long den.
namespace ratio {
inline constexpr std::size_t size = 8;
inline constexpr Offset num = 0, den = 4;
}  // namespace ratio

// PF_InteractCallbacks (176): 22 slots, at offset 0 of PF_InData.
namespace interact {
inline constexpr std::size_t slots = 22;
inline constexpr std::size_t checkout_param = 0, checkin_param = 1, add_param = 2, abort = 3, progress = 4,
                             register_ui = 5, checkout_layer_audio = 6, checkin_layer_audio = 7,
                             get_audio_data = 8;  // 9..11 reserved_str, 12..21 reserved
}  // namespace interact

// PF_InData (408).
namespace in_data {
inline constexpr std::size_t size = 408;
inline constexpr Offset inter = 0, utils = 176, effect_ref = 184, quality = 192, version_major = 196,
                        version_minor = 198, serial_num = 200, appl_id = 204, num_params = 208,
                        reserved = 212, what_cpu = 216, what_fpu = 220, current_time = 224, time_step = 228,
                        total_time = 232, local_time_step = 236, time_scale = 240, field = 244,
                        shutter_angle = 248, width = 252, height = 256, extent_hint = 260,
                        output_origin_x = 276, output_origin_y = 280, downsample_x = 284, downsample_y = 292,
                        pixel_aspect_ratio = 300, in_flags = 308, global_data = 312, sequence_data = 320,
                        frame_data = 328, start_sampL = 336, dur_sampL = 340, total_sampL = 344,
                        src_snd = 352, pica_basicP = 384, pre_effect_source_origin_x = 392,
                        pre_effect_source_origin_y = 396, shutter_phase = 400;
}  // namespace in_data

// PF_SoundWorld (32), held by value in PF_InData and PF_OutData.
inline constexpr std::size_t kSoundWorldSize = 32;

// PF_OutData (408).
namespace out_data {
inline constexpr std::size_t size = 408;
inline constexpr std::size_t return_msg_size = 256;
inline constexpr Offset my_version = 0, name = 4, global_data = 40, num_params = 48, sequence_data = 56,
                        flat_sdata_size = 64, frame_data = 72, width = 80, height = 84, origin = 88,
                        out_flags = 96, return_msg = 100, start_sampL = 356, dur_sampL = 360, dest_snd = 368,
                        out_flags2 = 400;
}  // namespace out_data

// PF_LayerDef = PF_EffectWorld (120).
namespace layer_def {
inline constexpr std::size_t size = 120;
inline constexpr Offset reserved0 = 0, reserved1 = 8, world_flags = 16, data = 24, rowbytes = 32, width = 36,
                        height = 40, extent_hint = 44, platform_ref = 64, reserved_long1 = 72,
                        reserved_long4 = 80, pix_aspect_ratio = 88, reserved_long2 = 96, origin_x = 104,
                        origin_y = 108, reserved_long3 = 112, dephault = 116;
}  // namespace layer_def

// PF_ParamDef (176) and the members of its union `u` (offsets from the
// start of the PF_ParamDef).
namespace param_def {
inline constexpr std::size_t size = 176;
inline constexpr std::size_t name_size = 32;
inline constexpr Offset id = 0, ui_flags = 4, ui_width = 8, ui_height = 10, param_type = 12, name = 16,
                        flags = 48, unused = 52, u = 56;
namespace popup {  // PF_PopupDef
inline constexpr Offset value = u + 0, num_choices = u + 4, dephault = u + 6, namesptr = u + 8;
}
namespace point {  // PF_PointDef
inline constexpr Offset x_value = u + 0, y_value = u + 4, restrict_bounds = u + 11, x_dephault = u + 12,
                        y_dephault = u + 16;
}
namespace angle {  // PF_AngleDef
inline constexpr Offset value = u + 0, dephault = u + 4, valid_min = u + 8, valid_max = u + 12;
}
namespace checkbox {  // PF_CheckBoxDef
inline constexpr Offset value = u + 0, dephault = u + 4, nameptr = u + 8;
}
namespace float_slider {  // PF_FloatSliderDef
inline constexpr Offset value = u + 0, phase = u + 8, value_desc = u + 16, valid_min = u + 48,
                        valid_max = u + 52, slider_min = u + 56, slider_max = u + 60, dephault = u + 64,
                        precision = u + 68, display_flags = u + 70, fs_flags = u + 72,
                        curve_tolerance = u + 76, useExponent = u + 80, exponent = u + 84;
}
namespace layer {  // PF_LayerDef
inline constexpr Offset def = u + 0;
}
}  // namespace param_def

// SmartFX records.
namespace render_request {  // PF_RenderRequest (44)
inline constexpr std::size_t size = 44;
inline constexpr Offset rect = 0, field = 16, channel_mask = 20, preserve_rgb_of_zero_alpha = 24, unused = 25,
                        reserved = 28;
}  // namespace render_request
namespace checkout_result {  // PF_CheckoutResult (76)
inline constexpr std::size_t size = 76;
inline constexpr Offset result_rect = 0, max_result_rect = 16, par = 32, solid = 40, reservedB = 41,
                        ref_width = 44, ref_height = 48, reserved = 52;
}  // namespace checkout_result
namespace pre_render_input {  // PF_PreRenderInput (64)
inline constexpr std::size_t size = 64;
inline constexpr Offset output_request = 0, bitdepth = 44, gpu_data = 48, what_gpu = 56, device_index = 60;
}  // namespace pre_render_input
namespace pre_render_output {  // PF_PreRenderOutput (56)
inline constexpr std::size_t size = 56;
inline constexpr Offset result_rect = 0, max_result_rect = 16, solid = 32, reserved = 33, flags = 34,
                        pre_render_data = 40, delete_pre_render_data_func = 48;
}  // namespace pre_render_output
namespace pre_render_callbacks {  // PF_PreRenderCallbacks (16)
inline constexpr std::size_t slots = 2;
inline constexpr std::size_t checkout_layer = 0, GuidMixInPtr = 1;
}  // namespace pre_render_callbacks
namespace pre_render_extra {  // PF_PreRenderExtra (24)
inline constexpr std::size_t size = 24;
inline constexpr Offset input = 0, output = 8, cb = 16;
}  // namespace pre_render_extra
namespace smart_render_input {  // PF_SmartRenderInput (72)
inline constexpr std::size_t size = 72;
inline constexpr Offset output_request = 0, bitdepth = 44, pre_render_data = 48, gpu_data = 56, what_gpu = 64,
                        device_index = 68;
}  // namespace smart_render_input
namespace smart_render_callbacks {  // PF_SmartRenderCallbacks (24)
inline constexpr std::size_t slots = 3;
inline constexpr std::size_t checkout_layer_pixels = 0, checkin_layer_pixels = 1, checkout_output = 2;
}  // namespace smart_render_callbacks
namespace smart_render_extra {  // PF_SmartRenderExtra (16)
inline constexpr std::size_t size = 16;
inline constexpr Offset input = 0, cb = 8;
}  // namespace smart_render_extra

// Suites: slot counts and the slots an effect may call.
namespace basic_suite {  // SPBasicSuite
inline constexpr std::size_t slots = 7;
inline constexpr std::size_t AcquireSuite = 0, ReleaseSuite = 1;
}  // namespace basic_suite
namespace ansi_suite {  // "PF ANSI Suite" 1
inline constexpr std::size_t slots = 19;
inline constexpr std::size_t sprintf = 15;
}  // namespace ansi_suite
namespace world_suite {  // "PF World Suite" 2
inline constexpr std::size_t slots = 3;
inline constexpr std::size_t PF_GetPixelFormat = 2;
}  // namespace world_suite
namespace iterate8_suite {  // "PF Iterate8 Suite" 2
inline constexpr std::size_t slots = 5;
inline constexpr std::size_t iterate = 0, iterate_generic = 4;
}  // namespace iterate8_suite
namespace iterate16_suite {  // "PF iterate16 Suite" 2
inline constexpr std::size_t slots = 3;
inline constexpr std::size_t iterate = 0;
}  // namespace iterate16_suite
namespace iterate_float_suite {  // "PF iterateFloat Suite" 1
inline constexpr std::size_t slots = 3;
inline constexpr std::size_t iterate = 0;
}  // namespace iterate_float_suite

// Pixel formats: the first character is the least significant byte.
inline constexpr std::int32_t kFormatARGB32 = 0x62677261;   // "argb"
inline constexpr std::int32_t kFormatARGB64 = 0x36316561;   // "ae16"
inline constexpr std::int32_t kFormatARGB128 = 0x32336561;  // "ae32"

inline constexpr std::int32_t kWorldFlagDeep = 1;  // PF_WorldFlag_DEEP: 16 bits per channel

// Command selectors.
inline constexpr std::int32_t kCmdAbout = 0, kCmdGlobalSetup = 1, kCmdParamsSetup = 4, kCmdRender = 11,
                              kCmdSmartPreRender = 23, kCmdSmartRender = 24;

// Error codes.
inline constexpr std::int32_t kErrNone = 0, kErrInvalidIndex = 513, kErrInvalidCallback = 515,
                              kErrBadCallbackParam = 516;

// Parameter types.
inline constexpr std::int32_t kParamLayer = 0, kParamAngle = 3, kParamCheckbox = 4, kParamPoint = 6,
                              kParamPopup = 7, kParamFloatSlider = 10, kParamGroupStart = 13,
                              kParamGroupEnd = 14;
inline constexpr std::int32_t kParamFlagCollapseTwirly = 0x20;
inline constexpr std::int16_t kValueDisplayPercent = 1;

// The registration call's kind: 'eFKT', an effect.
inline constexpr std::int32_t kKindEffect = 0x65464B54;

// Field names of PF_InData and PF_OutData, for saying which bytes an effect
// wrote where it should not have; bytes between fields are padding.
struct Field {
  Offset offset;
  std::size_t size;
  const char* name;
};

inline constexpr Field kInDataFields[] = {
    {in_data::inter, 176, "inter"},
    {in_data::utils, 8, "utils"},
    {in_data::effect_ref, 8, "effect_ref"},
    {in_data::quality, 4, "quality"},
    {in_data::version_major, 4, "version"},
    {in_data::serial_num, 4, "serial_num"},
    {in_data::appl_id, 4, "appl_id"},
    {in_data::num_params, 4, "num_params"},
    {in_data::reserved, 4, "reserved"},
    {in_data::what_cpu, 4, "what_cpu"},
    {in_data::what_fpu, 4, "what_fpu"},
    {in_data::current_time, 4, "current_time"},
    {in_data::time_step, 4, "time_step"},
    {in_data::total_time, 4, "total_time"},
    {in_data::local_time_step, 4, "local_time_step"},
    {in_data::time_scale, 4, "time_scale"},
    {in_data::field, 4, "field"},
    {in_data::shutter_angle, 4, "shutter_angle"},
    {in_data::width, 4, "width"},
    {in_data::height, 4, "height"},
    {in_data::extent_hint, rect::size, "extent_hint"},
    {in_data::output_origin_x, 4, "output_origin_x"},
    {in_data::output_origin_y, 4, "output_origin_y"},
    {in_data::downsample_x, ratio::size, "downsample_x"},
    {in_data::downsample_y, ratio::size, "downsample_y"},
    {in_data::pixel_aspect_ratio, ratio::size, "pixel_aspect_ratio"},
    {in_data::in_flags, 4, "in_flags"},
    {in_data::global_data, 8, "global_data"},
    {in_data::sequence_data, 8, "sequence_data"},
    {in_data::frame_data, 8, "frame_data"},
    {in_data::start_sampL, 4, "start_sampL"},
    {in_data::dur_sampL, 4, "dur_sampL"},
    {in_data::total_sampL, 4, "total_sampL"},
    {in_data::src_snd, kSoundWorldSize, "src_snd"},
    {in_data::pica_basicP, 8, "pica_basicP"},
    {in_data::pre_effect_source_origin_x, 4, "pre_effect_source_origin_x"},
    {in_data::pre_effect_source_origin_y, 4, "pre_effect_source_origin_y"},
    {in_data::shutter_phase, 4, "shutter_phase"},
};

inline constexpr Field kOutDataFields[] = {
    {out_data::my_version, 4, "my_version"},
    {out_data::name, 32, "name"},
    {out_data::global_data, 8, "global_data"},
    {out_data::num_params, 4, "num_params"},
    {out_data::sequence_data, 8, "sequence_data"},
    {out_data::flat_sdata_size, 4, "flat_sdata_size"},
    {out_data::frame_data, 8, "frame_data"},
    {out_data::width, 4, "width"},
    {out_data::height, 4, "height"},
    {out_data::origin, 8, "origin"},
    {out_data::out_flags, 4, "out_flags"},
    {out_data::return_msg, out_data::return_msg_size, "return_msg"},
    {out_data::start_sampL, 4, "start_sampL"},
    {out_data::dur_sampL, 4, "dur_sampL"},
    {out_data::dest_snd, kSoundWorldSize, "dest_snd"},
    {out_data::out_flags2, 4, "out_flags2"},
};

}  // namespace ostrel::abicheck::layout
