# The -DOSTREL_AE_SDK_DIR option, configured three times with folders made up
# here (no vendor file is on this machine):
# - a folder without the vendor's headers stops configure with one message
#   naming what is missing;
# - stand-in headers that declare the documented layout (the project's own
#   declarations, reached through the adapter's includes) pass the pins;
# - the same with one record drifted (PF_InData's sound world as a pointer,
#   which moves pica_basicP) stops configure at the pin that moved.
# Run as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -P vendor_sdk_option.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no_headers)

function(configure_with sdk_dir out_result out_output)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build_${ARGN} -G Ninja
            -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_TOOLS=OFF -DOSTREL_SANITIZE=OFF
            -DOSTREL_AE_SDK_DIR=${sdk_dir}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_result} ${result} PARENT_SCOPE)
  # CMake wraps its messages: search them with every run of blanks as one space.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}${err}")
  set(${out_output} "${flat}" PARENT_SCOPE)
endfunction()

# Fails unless configure ended as `want` (PASS or FAIL) and said `text`.
function(expect want result text output)
  if(want STREQUAL "PASS" AND NOT result EQUAL 0)
    message(FATAL_ERROR "configure must pass\n--- configure said:\n${output}")
  elseif(want STREQUAL "FAIL" AND result EQUAL 0)
    message(FATAL_ERROR "configure must fail\n--- configure said:\n${output}")
  endif()
  string(FIND "${output}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configure must say: ${text}\n--- configure said:\n${output}")
  endif()
endfunction()

# A stand-in SDK folder: AE_Effect.h holds the given declarations, the other
# headers are empty, SPBasic.h sits in SP/ as in the vendor's tree.
function(make_standin dir declarations)
  file(WRITE ${dir}/AE_Effect.h "${declarations}")
  foreach(h AE_EffectCB.h AE_EffectCBSuites.h AE_EffectPixelFormat.h AE_EffectSuites.h)
    file(WRITE ${dir}/${h} "#pragma once\n")
  endforeach()
  file(WRITE ${dir}/SP/SPBasic.h "#pragma once\n")
endfunction()

configure_with(${WORK_DIR}/no_headers result output missing)
expect(FAIL "${result}" "does not hold the vendor's effect SDK headers: missing AE_Effect.h, AE_EffectCB.h"
       "${output}")

file(READ ${SOURCE_DIR}/platform/ae_effect_api.h own)
make_standin(${WORK_DIR}/matching "${own}")
configure_with(${WORK_DIR}/matching result output matching)
expect(PASS "${result}" "agree with every pinned size, offset and code" "${output}")

string(REPLACE "  PF_SoundWorld src_snd;" "  void* src_snd;" drifted "${own}")
if(drifted STREQUAL own)
  message(FATAL_ERROR "the drifted record could not be made: src_snd not found")
endif()
make_standin(${WORK_DIR}/drifted "${drifted}")
configure_with(${WORK_DIR}/drifted result output drifted)
expect(FAIL "${result}" "PF_InData::pica_basicP must lie at 384" "${output}")

message(STATUS "vendor SDK option: missing headers refused, documented layout accepted, drifted record refused")
