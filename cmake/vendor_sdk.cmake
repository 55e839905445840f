# -DOSTREL_AE_SDK_DIR=FOLDER: compile the module against the vendor's effect SDK
# headers in FOLDER (the SDK's "Headers" folder, with SPBasic.h in it or in its
# SP subfolder) through the adapter in platform/sdk/, instead of the project's
# own declarations. Configure first compiles the pins of the documented layout
# (platform/ae_effect_layout.h) against those headers and stops with the
# compiler's message if any size, offset or code differs; so one configure
# tells whether the project's numbers match the vendor's.
#
# Only the module is built against the vendor's headers; the reference host,
# the tools and the tests keep the project's own declarations, so the tests
# then drive the SDK-built module through the documented layout.
set(OSTREL_AE_SDK_DIR "" CACHE PATH "Folder of the vendor's effect SDK headers to compile the module against (empty: the project's own declarations)")

if(NOT OSTREL_AE_SDK_DIR)
  return()
endif()

set(OSTREL_AE_SDK_HEADERS AE_Effect.h AE_EffectCB.h AE_EffectCBSuites.h AE_EffectPixelFormat.h AE_EffectSuites.h)
set(ostrel_sdk_missing "")
foreach(header ${OSTREL_AE_SDK_HEADERS})
  if(NOT EXISTS "${OSTREL_AE_SDK_DIR}/${header}")
    list(APPEND ostrel_sdk_missing ${header})
  endif()
endforeach()
set(OSTREL_AE_SDK_INCLUDE_DIRS "${OSTREL_AE_SDK_DIR}")
if(EXISTS "${OSTREL_AE_SDK_DIR}/SP/SPBasic.h")
  list(APPEND OSTREL_AE_SDK_INCLUDE_DIRS "${OSTREL_AE_SDK_DIR}/SP")
elseif(NOT EXISTS "${OSTREL_AE_SDK_DIR}/SPBasic.h")
  list(APPEND ostrel_sdk_missing "SPBasic.h (or SP/SPBasic.h)")
endif()
if(ostrel_sdk_missing)
  string(REPLACE ";" ", " ostrel_sdk_missing "${ostrel_sdk_missing}")
  message(FATAL_ERROR "OSTREL_AE_SDK_DIR=${OSTREL_AE_SDK_DIR} does not hold the vendor's effect SDK headers: "
                      "missing ${ostrel_sdk_missing}. Point it at the SDK's Headers folder, or leave it empty "
                      "to build with the project's own declarations.")
endif()

set(OSTREL_AE_SDK_ADAPTER_DIR ${PROJECT_SOURCE_DIR}/platform/sdk)
try_compile(ostrel_sdk_layout_ok ${PROJECT_BINARY_DIR}/vendor_sdk_check
  SOURCES ${PROJECT_SOURCE_DIR}/cmake/vendor_sdk_check.cpp
  CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${OSTREL_AE_SDK_ADAPTER_DIR};${PROJECT_SOURCE_DIR};${OSTREL_AE_SDK_INCLUDE_DIRS}"
  CXX_STANDARD 20
  CXX_STANDARD_REQUIRED ON
  OUTPUT_VARIABLE ostrel_sdk_output)
if(NOT ostrel_sdk_layout_ok)
  message(FATAL_ERROR "The vendor's headers in ${OSTREL_AE_SDK_DIR} do not compile against the documented layout "
                      "(platform/ae_effect_layout.h) or the module's use of them; the compiler said:\n${ostrel_sdk_output}")
endif()
message(STATUS "The vendor's headers in ${OSTREL_AE_SDK_DIR} agree with every pinned size, offset and code; "
               "the module is compiled against them")

# The module's code: the adapter first, the vendor's folders as system headers
# so that their own warnings do not fail our -Werror build.
foreach(target ostrel_core ostrel_module)
  target_include_directories(${target} BEFORE PRIVATE ${OSTREL_AE_SDK_ADAPTER_DIR})
  target_include_directories(${target} SYSTEM PRIVATE ${OSTREL_AE_SDK_INCLUDE_DIRS})
endforeach()
