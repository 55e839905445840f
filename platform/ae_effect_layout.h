// The host's documented Windows x64 layout, pinned: the size of every record
// the module or the reference host exchanges with the other side, the offset
// of every member either side reads or writes, the slot of every suite
// function and the value of every code. A declaration that drifts from the
// layout a real host uses stops the build here, in the Linux and the Windows
// build alike, instead of crashing in the host.
//
// The numbers are written out, not derived, and compiled against whichever
// declarations are in use: the project's own in platform/ae_effect_api.h, or
// the vendor's headers through the adapter of the SDK build.
#pragma once

#include <cstddef>

// offsetof on the host's records, which are standard-layout C records.
#define OSTREL_PIN_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type " must be " #bytes " bytes")
// The # operator turns the type, member and offset into text, so a failed pin names the field that
// moved. An offset may also be an expression such as 15 * 8, which the message shows as written.
#define OSTREL_PIN(type, member, offset) \
  static_assert(offsetof(type, member) == (offset), #type "::" #member " must lie at " #offset)

// The records below embed data and function pointers, and their offsets count on 8 bytes for each.
// A 32-bit build would fail many pins at once; this check names the cause.
static_assert(sizeof(void*) == 8, "the host's interface is laid out for 64-bit code");

// Scalars.
OSTREL_PIN_SIZE(A_char, 1);
OSTREL_PIN_SIZE(A_u_char, 1);
OSTREL_PIN_SIZE(A_short, 2);
OSTREL_PIN_SIZE(A_u_short, 2);
// A plain long has 4 bytes on 64-bit Windows but 8 on 64-bit Linux, so a declaration built on it
// would pass in one build and fail in the other. The offsets of the records below rest on 4.
OSTREL_PIN_SIZE(A_long, 4);
OSTREL_PIN_SIZE(A_u_long, 4);
OSTREL_PIN_SIZE(PF_Boolean, 1);
OSTREL_PIN_SIZE(PF_Fixed, 4);
OSTREL_PIN_SIZE(PF_FpShort, 4);
OSTREL_PIN_SIZE(PF_FpLong, 8);
OSTREL_PIN_SIZE(PF_Err, 4);
OSTREL_PIN_SIZE(PF_PixelFormat, 4);
OSTREL_PIN_SIZE(PF_ParamType, 4);

// Pixels: alpha, red, green, blue.
OSTREL_PIN_SIZE(PF_Pixel8, 4);
OSTREL_PIN(PF_Pixel8, alpha, 0);
OSTREL_PIN(PF_Pixel8, red, 1);
OSTREL_PIN(PF_Pixel8, green, 2);
OSTREL_PIN(PF_Pixel8, blue, 3);
// Same channel order as the 8-bit pixel with 2 bytes per channel, so each offset doubles: blue
// moves from 3 to 6.
OSTREL_PIN_SIZE(PF_Pixel16, 8);
OSTREL_PIN(PF_Pixel16, alpha, 0);
OSTREL_PIN(PF_Pixel16, red, 2);
OSTREL_PIN(PF_Pixel16, green, 4);
OSTREL_PIN(PF_Pixel16, blue, 6);
OSTREL_PIN_SIZE(PF_PixelFloat, 16);
OSTREL_PIN(PF_PixelFloat, alpha, 0);
OSTREL_PIN(PF_PixelFloat, red, 4);
OSTREL_PIN(PF_PixelFloat, green, 8);
OSTREL_PIN(PF_PixelFloat, blue, 12);

// Small records.
OSTREL_PIN_SIZE(PF_LRect, 16);
OSTREL_PIN(PF_LRect, left, 0);
OSTREL_PIN(PF_LRect, top, 4);
OSTREL_PIN(PF_LRect, right, 8);
OSTREL_PIN(PF_LRect, bottom, 12);
OSTREL_PIN_SIZE(PF_Point, 8);
OSTREL_PIN(PF_Point, h, 0);
OSTREL_PIN(PF_Point, v, 4);
OSTREL_PIN_SIZE(PF_RationalScale, 8);
OSTREL_PIN(PF_RationalScale, num, 0);
OSTREL_PIN(PF_RationalScale, den, 4);
OSTREL_PIN_SIZE(PF_SpecVersion, 4);
OSTREL_PIN(PF_SpecVersion, major, 0);
OSTREL_PIN(PF_SpecVersion, minor, 2);
// rateF fills the first 8 bytes, two 2-byte members follow at 8 and 10, and the size is a multiple
// of 8 so that the record can be embedded and followed by 8-byte members.
OSTREL_PIN_SIZE(PF_SoundFormatInfo, 16);
OSTREL_PIN(PF_SoundFormatInfo, rateF, 0);
OSTREL_PIN(PF_SoundFormatInfo, num_channels, 8);
OSTREL_PIN(PF_SoundFormatInfo, format, 10);
OSTREL_PIN(PF_SoundFormatInfo, sample_size, 12);
OSTREL_PIN_SIZE(PF_SoundWorld, 32);
OSTREL_PIN(PF_SoundWorld, fi, 0);
OSTREL_PIN(PF_SoundWorld, num_samples, 16);
// A pointer needs an offset divisible by 8: num_samples ends at 20, so bytes 20 to 23 are padding
// and dataP starts at 24.
OSTREL_PIN(PF_SoundWorld, dataP, 24);

// Worlds.
OSTREL_PIN_SIZE(PF_LayerDef, 120);
OSTREL_PIN(PF_LayerDef, reserved0, 0);
OSTREL_PIN(PF_LayerDef, reserved1, 8);
OSTREL_PIN(PF_LayerDef, world_flags, 16);
// world_flags ends at 20, so four bytes of padding precede this pointer. Packing the record would
// move the pixel pointer and each member after it.
OSTREL_PIN(PF_LayerDef, data, 24);
OSTREL_PIN(PF_LayerDef, rowbytes, 32);
OSTREL_PIN(PF_LayerDef, width, 36);
OSTREL_PIN(PF_LayerDef, height, 40);
// The rectangle takes 16 bytes and ends at 60; platform_ref needs 8-byte alignment and therefore
// starts at 64.
OSTREL_PIN(PF_LayerDef, extent_hint, 44);
OSTREL_PIN(PF_LayerDef, platform_ref, 64);
OSTREL_PIN(PF_LayerDef, reserved_long1, 72);
OSTREL_PIN(PF_LayerDef, reserved_long4, 80);
OSTREL_PIN(PF_LayerDef, pix_aspect_ratio, 88);
OSTREL_PIN(PF_LayerDef, reserved_long2, 96);
OSTREL_PIN(PF_LayerDef, origin_x, 104);
OSTREL_PIN(PF_LayerDef, origin_y, 108);
OSTREL_PIN(PF_LayerDef, reserved_long3, 112);
OSTREL_PIN(PF_LayerDef, dephault, 116);

// Parameters.
OSTREL_PIN_SIZE(PF_SliderDef, 88);
OSTREL_PIN(PF_SliderDef, value, 0);
OSTREL_PIN(PF_SliderDef, value_str, 4);
// Two 32-byte text buffers follow the 4-byte value: 4 + 32 = 36 for this one, and 36 + 32 = 68 for
// valid_min.
OSTREL_PIN(PF_SliderDef, value_desc, 36);
OSTREL_PIN(PF_SliderDef, valid_min, 68);
OSTREL_PIN(PF_SliderDef, valid_max, 72);
OSTREL_PIN(PF_SliderDef, slider_min, 76);
OSTREL_PIN(PF_SliderDef, slider_max, 80);
OSTREL_PIN(PF_SliderDef, dephault, 84);
OSTREL_PIN_SIZE(PF_FloatSliderDef, 88);
// The value and phase take 8 bytes each, while the limits and the default take 4. Code that copies
// a default into the value has to convert between the two widths, not copy bytes.
OSTREL_PIN(PF_FloatSliderDef, value, 0);
OSTREL_PIN(PF_FloatSliderDef, phase, 8);
OSTREL_PIN(PF_FloatSliderDef, value_desc, 16);
OSTREL_PIN(PF_FloatSliderDef, valid_min, 48);
OSTREL_PIN(PF_FloatSliderDef, valid_max, 52);
OSTREL_PIN(PF_FloatSliderDef, slider_min, 56);
OSTREL_PIN(PF_FloatSliderDef, slider_max, 60);
OSTREL_PIN(PF_FloatSliderDef, dephault, 64);
OSTREL_PIN(PF_FloatSliderDef, precision, 68);
OSTREL_PIN(PF_FloatSliderDef, display_flags, 70);
OSTREL_PIN(PF_FloatSliderDef, fs_flags, 72);
OSTREL_PIN(PF_FloatSliderDef, curve_tolerance, 76);
// A one-byte flag; three bytes of padding bring exponent to 84.
OSTREL_PIN(PF_FloatSliderDef, useExponent, 80);
OSTREL_PIN(PF_FloatSliderDef, exponent, 84);
OSTREL_PIN_SIZE(PF_AngleDef, 16);
OSTREL_PIN(PF_AngleDef, value, 0);
// Here the default comes before the limits, whereas both slider records put it after them. The
// members of PF_AngleDef have equal size, so a swapped order would keep the size at 16 and only
// the offsets reveal it.
OSTREL_PIN(PF_AngleDef, dephault, 4);
OSTREL_PIN(PF_AngleDef, valid_min, 8);
OSTREL_PIN(PF_AngleDef, valid_max, 12);
OSTREL_PIN_SIZE(PF_CheckBoxDef, 16);
OSTREL_PIN(PF_CheckBoxDef, value, 0);
// The value takes 4 bytes but the default only one, with the reserved members filling bytes 5 to 7
// ahead of the 8-byte aligned union.
OSTREL_PIN(PF_CheckBoxDef, dephault, 4);
OSTREL_PIN(PF_CheckBoxDef, reserved, 5);
OSTREL_PIN(PF_CheckBoxDef, reserved1, 6);
OSTREL_PIN(PF_CheckBoxDef, u, 8);
OSTREL_PIN_SIZE(PF_PopupDef, 16);
OSTREL_PIN(PF_PopupDef, value, 0);
OSTREL_PIN(PF_PopupDef, num_choices, 4);
// The choice count and the default share one 4-byte group as 2-byte numbers, so neither may be
// read or written as a 4-byte integer.
OSTREL_PIN(PF_PopupDef, dephault, 6);
OSTREL_PIN(PF_PopupDef, u, 8);
OSTREL_PIN_SIZE(PF_PointDef, 20);
OSTREL_PIN(PF_PointDef, x_value, 0);
OSTREL_PIN(PF_PointDef, y_value, 4);
OSTREL_PIN(PF_PointDef, reserved, 8);
// A one-byte flag at the end of a 4-byte group: reserved covers bytes 8 to 10, and x_dephault
// follows at 12 without padding.
OSTREL_PIN(PF_PointDef, restrict_bounds, 11);
OSTREL_PIN(PF_PointDef, x_dephault, 12);
OSTREL_PIN(PF_PointDef, y_dephault, 16);
// A union is at least as large as its largest member, here the 120 bytes of PF_LayerDef. A
// parameter of another type still takes the full size, which keeps the stride of an array of
// PF_ParamDef constant.
OSTREL_PIN_SIZE(PF_ParamDefUnion, 120);
OSTREL_PIN_SIZE(PF_ParamDef, 176);
OSTREL_PIN(PF_ParamDef, uu, 0);
OSTREL_PIN(PF_ParamDef, ui_flags, 4);
OSTREL_PIN(PF_ParamDef, ui_width, 8);
OSTREL_PIN(PF_ParamDef, ui_height, 10);
OSTREL_PIN(PF_ParamDef, param_type, 12);
OSTREL_PIN(PF_ParamDef, flags, 48);
OSTREL_PIN(PF_ParamDef, unused, 52);
// flags and unused fill 48 to 55, so the union lands on a multiple of 8 without padding, and 56 +
// 120 gives the record's 176 bytes.
OSTREL_PIN(PF_ParamDef, u, 56);
// The name lies at 16, 32 bytes long, whatever the member is called.
static_assert(offsetof(PF_ParamDef, param_type) + sizeof(PF_ParamType) == 16 &&
                  offsetof(PF_ParamDef, flags) == 16 + 32,
              "PF_ParamDef's name must fill bytes 16 to 47");

// Interaction callbacks: 22 slots.
OSTREL_PIN_SIZE(PF_InteractCallbacks, 176);
OSTREL_PIN(PF_InteractCallbacks, checkout_param, 0);
OSTREL_PIN(PF_InteractCallbacks, checkin_param, 8);
OSTREL_PIN(PF_InteractCallbacks, add_param, 16);
OSTREL_PIN(PF_InteractCallbacks, abort, 24);
OSTREL_PIN(PF_InteractCallbacks, progress, 32);
OSTREL_PIN(PF_InteractCallbacks, register_ui, 40);
OSTREL_PIN(PF_InteractCallbacks, checkout_layer_audio, 48);
OSTREL_PIN(PF_InteractCallbacks, checkin_layer_audio, 56);
OSTREL_PIN(PF_InteractCallbacks, get_audio_data, 64);
// Nine callbacks fill slots 0 to 8. This member spans three slots, from 72 to 95, and reserved the
// last ten, from 96 to 175: 9 + 3 + 10 = 22. Changing either array's length would shift whatever
// follows the callbacks in PF_InData.
OSTREL_PIN(PF_InteractCallbacks, reserved_str, 72);
OSTREL_PIN(PF_InteractCallbacks, reserved, 96);

// In data.
OSTREL_PIN_SIZE(PF_InData, 408);
// Alignment decides the tail padding: shutter_phase ends at 404, and the size is rounded up to
// 408, the next multiple of 8.
static_assert(alignof(PF_InData) == 8, "PF_InData is 8-byte aligned");
OSTREL_PIN(PF_InData, inter, 0);
// The callbacks are embedded by value, not pointed to, so this offset equals the size of
// PF_InteractCallbacks.
OSTREL_PIN(PF_InData, utils, 176);
OSTREL_PIN(PF_InData, effect_ref, 184);
OSTREL_PIN(PF_InData, quality, 192);
OSTREL_PIN(PF_InData, version, 196);
OSTREL_PIN(PF_InData, serial_num, 200);
OSTREL_PIN(PF_InData, appl_id, 204);
OSTREL_PIN(PF_InData, num_params, 208);
OSTREL_PIN(PF_InData, reserved, 212);
OSTREL_PIN(PF_InData, what_cpu, 216);
OSTREL_PIN(PF_InData, what_fpu, 220);
OSTREL_PIN(PF_InData, current_time, 224);
OSTREL_PIN(PF_InData, time_step, 228);
OSTREL_PIN(PF_InData, total_time, 232);
OSTREL_PIN(PF_InData, local_time_step, 236);
OSTREL_PIN(PF_InData, time_scale, 240);
OSTREL_PIN(PF_InData, field, 244);
OSTREL_PIN(PF_InData, shutter_angle, 248);
OSTREL_PIN(PF_InData, width, 252);
OSTREL_PIN(PF_InData, height, 256);
OSTREL_PIN(PF_InData, extent_hint, 260);
OSTREL_PIN(PF_InData, output_origin_x, 276);
OSTREL_PIN(PF_InData, output_origin_y, 280);
// A scale is a pair of 4-byte numbers and needs only 4-byte alignment, so it can start at 284. As
// a single 8-byte number it would move to 288 and push the members behind it along.
OSTREL_PIN(PF_InData, downsample_x, 284);
OSTREL_PIN(PF_InData, downsample_y, 292);
OSTREL_PIN(PF_InData, pixel_aspect_ratio, 300);
OSTREL_PIN(PF_InData, in_flags, 308);
OSTREL_PIN(PF_InData, global_data, 312);
OSTREL_PIN(PF_InData, sequence_data, 320);
OSTREL_PIN(PF_InData, frame_data, 328);
OSTREL_PIN(PF_InData, start_sampL, 336);
OSTREL_PIN(PF_InData, dur_sampL, 340);
OSTREL_PIN(PF_InData, total_sampL, 344);
// total_sampL ends at 348, and four bytes of padding align the embedded sound record. Its 32 bytes
// end at 384, where pica_basicP starts.
OSTREL_PIN(PF_InData, src_snd, 352);
OSTREL_PIN(PF_InData, pica_basicP, 384);
OSTREL_PIN(PF_InData, pre_effect_source_origin_x, 392);
OSTREL_PIN(PF_InData, pre_effect_source_origin_y, 396);
OSTREL_PIN(PF_InData, shutter_phase, 400);

// Out data.
OSTREL_PIN_SIZE(PF_OutData, 408);
static_assert(alignof(PF_OutData) == 8, "PF_OutData is 8-byte aligned");
OSTREL_PIN(PF_OutData, my_version, 0);
OSTREL_PIN(PF_OutData, name, 4);
// The name covers bytes 4 to 35, and padding up to 40 aligns the pointer.
OSTREL_PIN(PF_OutData, global_data, 40);
OSTREL_PIN(PF_OutData, num_params, 48);
OSTREL_PIN(PF_OutData, sequence_data, 56);
OSTREL_PIN(PF_OutData, flat_sdata_size, 64);
OSTREL_PIN(PF_OutData, frame_data, 72);
OSTREL_PIN(PF_OutData, width, 80);
OSTREL_PIN(PF_OutData, height, 84);
OSTREL_PIN(PF_OutData, origin, 88);
OSTREL_PIN(PF_OutData, out_flags, 96);
OSTREL_PIN(PF_OutData, return_msg, 100);
// The buffer's length is pinned because the host reads the message in place: 100 + 256 = 356,
// where start_sampL begins. A message has room for 255 characters and its terminating zero.
OSTREL_PIN_SIZE(PF_OutData::return_msg, 256);
OSTREL_PIN(PF_OutData, start_sampL, 356);
OSTREL_PIN(PF_OutData, dur_sampL, 360);
OSTREL_PIN(PF_OutData, dest_snd, 368);
// The second flag word lies far from out_flags at 96, after the sound record: 368 + 32 = 400.
OSTREL_PIN(PF_OutData, out_flags2, 400);

// SmartFX records.
OSTREL_PIN_SIZE(PF_RenderRequest, 44);
OSTREL_PIN(PF_RenderRequest, rect, 0);
OSTREL_PIN(PF_RenderRequest, field, 16);
OSTREL_PIN(PF_RenderRequest, channel_mask, 20);
OSTREL_PIN(PF_RenderRequest, preserve_rgb_of_zero_alpha, 24);
OSTREL_PIN(PF_RenderRequest, unused, 25);
OSTREL_PIN(PF_RenderRequest, reserved, 28);
OSTREL_PIN_SIZE(PF_CheckoutResult, 76);
OSTREL_PIN(PF_CheckoutResult, result_rect, 0);
OSTREL_PIN(PF_CheckoutResult, max_result_rect, 16);
OSTREL_PIN(PF_CheckoutResult, par, 32);
OSTREL_PIN(PF_CheckoutResult, solid, 40);
// Reading the flag as a 4-byte integer would take in the reserved bytes 41 to 43 as well.
OSTREL_PIN_SIZE(PF_CheckoutResult::solid, 1);
OSTREL_PIN(PF_CheckoutResult, reservedB, 41);
OSTREL_PIN(PF_CheckoutResult, ref_width, 44);
OSTREL_PIN(PF_CheckoutResult, ref_height, 48);
OSTREL_PIN(PF_CheckoutResult, reserved, 52);
OSTREL_PIN_SIZE(PF_PreRenderInput, 64);
OSTREL_PIN(PF_PreRenderInput, output_request, 0);
OSTREL_PIN(PF_PreRenderInput, bitdepth, 44);
OSTREL_PIN(PF_PreRenderInput, gpu_data, 48);
OSTREL_PIN(PF_PreRenderInput, what_gpu, 56);
OSTREL_PIN(PF_PreRenderInput, device_index, 60);
OSTREL_PIN_SIZE(PF_PreRenderOutput, 56);
OSTREL_PIN(PF_PreRenderOutput, result_rect, 0);
OSTREL_PIN(PF_PreRenderOutput, max_result_rect, 16);
OSTREL_PIN(PF_PreRenderOutput, solid, 32);
OSTREL_PIN(PF_PreRenderOutput, reserved, 33);
// flags directly follows two one-byte members, which its 2-byte alignment allows; the pointer
// after it then starts at 40.
OSTREL_PIN(PF_PreRenderOutput, flags, 34);
OSTREL_PIN(PF_PreRenderOutput, pre_render_data, 40);
OSTREL_PIN(PF_PreRenderOutput, delete_pre_render_data_func, 48);
OSTREL_PIN_SIZE(PF_PreRenderCallbacks, 16);
OSTREL_PIN(PF_PreRenderCallbacks, checkout_layer, 0);
OSTREL_PIN(PF_PreRenderCallbacks, GuidMixInPtr, 8);
OSTREL_PIN_SIZE(PF_PreRenderExtra, 24);
OSTREL_PIN(PF_PreRenderExtra, input, 0);
OSTREL_PIN(PF_PreRenderExtra, output, 8);
OSTREL_PIN(PF_PreRenderExtra, cb, 16);
OSTREL_PIN_SIZE(PF_SmartRenderInput, 72);
OSTREL_PIN(PF_SmartRenderInput, output_request, 0);
OSTREL_PIN(PF_SmartRenderInput, bitdepth, 44);
// This pointer takes the place gpu_data has in PF_PreRenderInput and moves the GPU members 8 bytes
// on. The two input records agree only up to bitdepth, so one must not be read through the other's
// type.
OSTREL_PIN(PF_SmartRenderInput, pre_render_data, 48);
OSTREL_PIN(PF_SmartRenderInput, gpu_data, 56);
OSTREL_PIN(PF_SmartRenderInput, what_gpu, 64);
OSTREL_PIN(PF_SmartRenderInput, device_index, 68);
OSTREL_PIN_SIZE(PF_SmartRenderCallbacks, 24);
OSTREL_PIN(PF_SmartRenderCallbacks, checkout_layer_pixels, 0);
OSTREL_PIN(PF_SmartRenderCallbacks, checkin_layer_pixels, 8);
OSTREL_PIN(PF_SmartRenderCallbacks, checkout_output, 16);
OSTREL_PIN_SIZE(PF_SmartRenderExtra, 16);
OSTREL_PIN(PF_SmartRenderExtra, input, 0);
OSTREL_PIN(PF_SmartRenderExtra, cb, 8);

// Suites: one 8-byte slot per function.
OSTREL_PIN_SIZE(SPBasicSuite, 56);
OSTREL_PIN(SPBasicSuite, AcquireSuite, 0);
OSTREL_PIN(SPBasicSuite, ReleaseSuite, 8);
OSTREL_PIN(SPBasicSuite, IsEqual, 16);
OSTREL_PIN(SPBasicSuite, AllocateBlock, 24);
OSTREL_PIN(SPBasicSuite, FreeBlock, 32);
OSTREL_PIN(SPBasicSuite, ReallocateBlock, 40);
OSTREL_PIN(SPBasicSuite, Undefined, 48);
OSTREL_PIN_SIZE(PF_ANSICallbacksSuite1, 152);
// Slots count from 0. Only three are pinned by name, but acos in slot 18 ends at 19 * 8 = 152, the
// suite's size, so it must be the last.
OSTREL_PIN(PF_ANSICallbacksSuite1, sprintf, 15 * 8);
OSTREL_PIN(PF_ANSICallbacksSuite1, strcpy, 16 * 8);
OSTREL_PIN(PF_ANSICallbacksSuite1, acos, 18 * 8);
OSTREL_PIN_SIZE(PF_WorldSuite2, 24);
OSTREL_PIN(PF_WorldSuite2, PF_NewWorld, 0);
OSTREL_PIN(PF_WorldSuite2, PF_DisposeWorld, 8);
OSTREL_PIN(PF_WorldSuite2, PF_GetPixelFormat, 16);
OSTREL_PIN_SIZE(PF_Iterate8Suite2, 40);
OSTREL_PIN(PF_Iterate8Suite2, iterate, 0);
OSTREL_PIN(PF_Iterate8Suite2, iterate_origin, 8);
OSTREL_PIN(PF_Iterate8Suite2, iterate_lut, 16);
// In slot 3 here but slot 2 in the 16-bit and float suites, which have no iterate_lut before it.
// The tables are therefore not interchangeable, even though their first two slots carry the same
// names.
OSTREL_PIN(PF_Iterate8Suite2, iterate_origin_non_clip_src, 24);
OSTREL_PIN(PF_Iterate8Suite2, iterate_generic, 32);
OSTREL_PIN_SIZE(PF_iterate16Suite2, 24);
OSTREL_PIN(PF_iterate16Suite2, iterate, 0);
OSTREL_PIN(PF_iterate16Suite2, iterate_origin, 8);
OSTREL_PIN(PF_iterate16Suite2, iterate_origin_non_clip_src, 16);
OSTREL_PIN_SIZE(PF_iterateFloatSuite1, 24);
OSTREL_PIN(PF_iterateFloatSuite1, iterate, 0);
OSTREL_PIN(PF_iterateFloatSuite1, iterate_origin, 8);
OSTREL_PIN(PF_iterateFloatSuite1, iterate_origin_non_clip_src, 16);

// Codes.
static_assert(PF_PixelFormat_ARGB32 == 0x62677261 && PF_PixelFormat_ARGB64 == 0x36316561 &&
                  PF_PixelFormat_ARGB128 == 0x32336561 && PF_PixelFormat_INVALID == 0x66646162,
              "pixel-format codes");
// Selectors from both ends of the range are checked, so an enumerator added or dropped between
// them without an explicit value shows up as a shifted number.
static_assert(PF_Cmd_ABOUT == 0 && PF_Cmd_GLOBAL_SETUP == 1 && PF_Cmd_PARAMS_SETUP == 4 &&
                  PF_Cmd_RENDER == 11 && PF_Cmd_SMART_PRE_RENDER == 23 && PF_Cmd_SMART_RENDER == 24,
              "command selectors");
static_assert(PF_Err_NONE == 0 && PF_Err_OUT_OF_MEMORY == 4 && PF_Err_INTERNAL_STRUCT_DAMAGED == 512 &&
                  PF_Err_BAD_CALLBACK_PARAM == 516,
              "error codes");
// Each value is a single bit, here bits 3, 10, 12 and 27, so flags combine with a bitwise or.
static_assert(PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG == 0x8 && PF_OutFlag2_SUPPORTS_SMART_RENDER == 0x400 &&
                  PF_OutFlag2_FLOAT_COLOR_AWARE == 0x1000 &&
                  PF_OutFlag2_SUPPORTS_THREADED_RENDERING == 0x08000000,
              "out flags");
static_assert(PF_Param_LAYER == 0 && PF_Param_ANGLE == 3 && PF_Param_CHECKBOX == 4 && PF_Param_POINT == 6 &&
                  PF_Param_POPUP == 7 && PF_Param_FLOAT_SLIDER == 10 && PF_Param_GROUP_START == 13 &&
                  PF_Param_GROUP_END == 14,
              "parameter types");
// Worked out: 1 << 19 is 0x80000, the release stage 3 << 9 is 0x600 and the build adds 1, together
// 0x80601.
static_assert(PF_VERSION(1, 0, 0, PF_Stage_RELEASE, 1) == 0x00080601, "version packing");
// The major version is split: its low three bits start at bit 19 and the rest at bit 26. For 13,
// 13 & 7 = 5 and 13 >> 3 = 1; an unsplit 13 << 19 would set bit 22 instead of bit 26.
static_assert(PF_VERSION(13, 2, 1, PF_Stage_BETA, 5) ==
                  ((1u << 26) | (5u << 19) | (2u << 15) | (1u << 11) | (2u << 9) | 5u),
              "version packing of versions above 7");

#undef OSTREL_PIN
#undef OSTREL_PIN_SIZE
