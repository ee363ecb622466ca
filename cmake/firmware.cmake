# Firmware side: the programmer image fwprog.elf / fwprog.bin / fwprog.map.
#
# KESI_IMAGE_DIR   the carried image set (<code>.fw files and regioninfo.txt); default ssp/fwprog/.temp
# FW_TEST_SETS_DIR optional: each sub-directory is another image set, linked as fwprog-<name>.elf
#                  from the same objects (used by the tests for sets that lack kinds).
# FW_REGION_DIR    where the load-region source of fwprog.elf is generated; default output/ssp/fwprog
# FW_PRINT_SIZE    print the section sizes of fwprog.elf after each link (default on; the host
#                  build, which drives this one, turns it off and leaves the report to `make`).
set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
set(CMAKE_C_FLAGS_RELEASE "-O2")
set(CMAKE_CXX_FLAGS_RELEASE "-O2")

set(FW_TEST_SETS_DIR "" CACHE PATH "extra image sets for the tests")
option(FW_PRINT_SIZE "print the section sizes of fwprog.elf after each link" ON)
set(FW_LINKER_SCRIPT "${CMAKE_SOURCE_DIR}/ssp/fwprog/fwprog.ld")

add_compile_options(
  -Wall -Wextra -Werror
  -fno-common
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics;-fno-use-cxa-atexit>"
  -g)

# The layers, one object library per directory, each with the include path of what its sources
# may use: its own headers and those of the layers below it. The driver services' headers
# (RTSL) still include register-access headers (CSL) and the partition size table (bsp), so
# whoever includes them has those two on its path as well; above the drivers the register-access
# headers are kept out by the check below instead.
set(FW_DIR_fwprog     "${CMAKE_SOURCE_DIR}/ssp/fwprog")
set(FW_DIR_nonos      "${CMAKE_SOURCE_DIR}/ssp/soc/NonOs")
set(FW_DIR_rtsl       "${CMAKE_SOURCE_DIR}/ssp/soc/RTSL")
set(FW_DIR_csl        "${CMAKE_SOURCE_DIR}/ssp/soc/CSL")
set(FW_DIR_mw         "${CMAKE_SOURCE_DIR}/ssp/soc/MW")
set(FW_DIR_peripheral "${CMAKE_SOURCE_DIR}/peripheral/nand")
set(FW_DIR_comsvc     "${CMAKE_SOURCE_DIR}/comsvc/KesiSys")
set(FW_DIR_bsp        "${CMAKE_SOURCE_DIR}/bsp")
set(FW_DRIVER_VIEW rtsl csl bsp comsvc)

set(FW_LAYERS "")
function(fw_layer layer)
  file(GLOB sources CONFIGURE_DEPENDS "${FW_DIR_${layer}}/*.cpp" "${FW_DIR_${layer}}/*.S")
  add_library(fw_${layer} OBJECT ${sources})
  set(path "${FW_DIR_${layer}}")
  foreach(used IN LISTS ARGN)
    list(APPEND path "${FW_DIR_${used}}")
  endforeach()
  list(REMOVE_DUPLICATES path)
  target_include_directories(fw_${layer} PRIVATE ${path})
  set(FW_LAYERS ${FW_LAYERS} ${layer} PARENT_SCOPE)
endfunction()

# Objects link in the order of their directories' paths.
fw_layer(bsp        ${FW_DRIVER_VIEW})
fw_layer(comsvc)
fw_layer(peripheral ${FW_DRIVER_VIEW})
fw_layer(fwprog     nonos mw peripheral ${FW_DRIVER_VIEW})
fw_layer(csl        comsvc)
fw_layer(mw         comsvc)
fw_layer(nonos      fwprog mw peripheral ${FW_DRIVER_VIEW})
fw_layer(rtsl       ${FW_DRIVER_VIEW})

# Only the drivers (RTSL) and register access (CSL) include register-access headers
# (KesiCSL_*.h). Above them the programmer, the NAND manager and the partition writer reach the
# hardware through the driver services; the console is the one unit there that sets up its
# register block through CSL itself. The check reads every source and header of the layers above
# the drivers, so it also catches a header of theirs that would hand a register-access header on.
set(FW_LAYER_CHECK_DIRS fwprog nonos mw peripheral comsvc bsp)
set(FW_CSL_CLIENTS "${FW_DIR_nonos}/KesiNonOS_UART.cpp")
set(check_dirs "")
set(check_files "")
foreach(layer IN LISTS FW_LAYER_CHECK_DIRS)
  list(APPEND check_dirs "${FW_DIR_${layer}}")
  file(GLOB files CONFIGURE_DEPENDS "${FW_DIR_${layer}}/*.cpp" "${FW_DIR_${layer}}/*.h"
    "${FW_DIR_${layer}}/*.S" "${FW_DIR_${layer}}/*.inc")
  list(APPEND check_files ${files})
endforeach()
set(FW_LAYER_CHECK_STAMP "${CMAKE_BINARY_DIR}/layer-check.stamp")
add_custom_command(OUTPUT "${FW_LAYER_CHECK_STAMP}"
  COMMAND ${CMAKE_COMMAND} "-DDIRS=${check_dirs}" "-DALLOWED=${FW_CSL_CLIENTS}" "-DROOT=${CMAKE_SOURCE_DIR}"
          "-DSTAMP=${FW_LAYER_CHECK_STAMP}" -P "${CMAKE_SOURCE_DIR}/cmake/fw_layer_check.cmake"
  DEPENDS ${check_files} "${CMAKE_SOURCE_DIR}/cmake/fw_layer_check.cmake"
  COMMENT "Checking that only the drivers include register-access headers"
  VERBATIM)
add_custom_target(fw_layer_check DEPENDS "${FW_LAYER_CHECK_STAMP}")
foreach(layer IN LISTS FW_LAYER_CHECK_DIRS)
  add_dependencies(fw_${layer} fw_layer_check)
endforeach()

# The nine image kinds in the order of their address words. The order of the stretches in
# memory is the linker script's (bst, bld, pba, sys, dsp, rom, lnx, dtb, rfs).
set(FW_IMAGE_CODES bst bld pba sys rom dsp lnx dtb rfs)
set(FW_REGION_NAMES
  Region0RoBase Region0RoLength Region0RwBase Region0RwLength
  Region5RoBase Region5RoLength Region5RwBase Region5RwLength
  LinkerStubBase LinkerStubLength DspBufBase DspBufLength)

# Links one programmer image from the common objects and the sources of one image set, which
# cmake/fw_image_set.cmake writes at every build from the set's files as they are then: a kind
# added, removed or replaced, whatever its file's timestamp, and a changed regioninfo.txt are
# linked by that build. It also refuses a set too large for the memory map before the link, from
# the room the linker script leaves the images in the link without them (fwprog-code.elf).
function(fw_add_image name image_dir region_dir)
  set(asm "${CMAKE_BINARY_DIR}/${name}.gen/fwimages.S")
  set(region "${region_dir}/KesiFwLoader_RegionInfo.cpp")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/${name}.gen" "${region_dir}")
  string(JOIN "," codes ${FW_IMAGE_CODES})
  string(JOIN "," region_names ${FW_REGION_NAMES})
  set(generate ${CMAKE_COMMAND} "-DIMAGE_DIR=${image_dir}" -DCODES=${codes} -DREGION_NAMES=${region_names}
    "-DASM=${asm}" "-DREGION_SRC=${region}")
  if(name STREQUAL "fwprog-code")
    # Carries nothing, so its sources are written once, here; its link tells the others their room.
    execute_process(COMMAND ${generate} -P "${CMAKE_SOURCE_DIR}/cmake/fw_image_set.cmake" COMMAND_ERROR_IS_FATAL ANY)
  else()
    add_custom_target(${name}_sources
      COMMAND ${generate} "-DPROBE=$<TARGET_FILE:fwprog-code>" "-DNM=${CMAKE_NM}" "-DELF=${CMAKE_BINARY_DIR}/${name}.elf"
              -P "${CMAKE_SOURCE_DIR}/cmake/fw_image_set.cmake"
      BYPRODUCTS "${asm}" "${region}"
      DEPENDS "${CMAKE_SOURCE_DIR}/cmake/fw_image_set.cmake"
      VERBATIM)
    add_dependencies(${name}_sources fwprog-code)
  endif()
  set(objects "")
  foreach(layer IN LISTS FW_LAYERS)
    list(APPEND objects $<TARGET_OBJECTS:fw_${layer}>)
  endforeach()
  add_executable(${name} "${asm}" "${region}" ${objects})
  if(TARGET ${name}_sources)
    add_dependencies(${name} ${name}_sources)
  endif()
  target_include_directories(${name} PRIVATE "${FW_DIR_comsvc}")
  # Linked through the C driver: freestanding firmware uses no C++ library code.
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE C LINK_DEPENDS "${FW_LINKER_SCRIPT}")
  target_link_options(${name} PRIVATE
    "-T${FW_LINKER_SCRIPT}" "-Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map"
    -Wl,--no-warn-rwx-segments -Wl,--fatal-warnings)
  target_link_libraries(${name} PRIVATE -Wl,--start-group c_nano gcc nosys -Wl,--end-group)
  if(name STREQUAL "fwprog-code")
    return()
  endif()
  set(size_report "")
  if(FW_PRINT_SIZE AND name STREQUAL "fwprog")
    set(size_report COMMAND ${CMAKE_SIZE} -A -x "$<TARGET_FILE:${name}>")
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary "$<TARGET_FILE:${name}>" "${CMAKE_BINARY_DIR}/${name}.bin"
    ${size_report}
    VERBATIM)
endfunction()

fw_add_image(fwprog-code "" "${CMAKE_BINARY_DIR}/fwprog-code.gen")
set(FW_REGION_DIR "${CMAKE_SOURCE_DIR}/output/ssp/fwprog" CACHE PATH "load-region source of fwprog.elf")
fw_add_image(fwprog "${KESI_IMAGE_DIR}" "${FW_REGION_DIR}")

# The test sets are written by the host build, which may drive this build before they exist:
# a set that appears later is picked up by the next build.
if(FW_TEST_SETS_DIR)
  file(GLOB sets LIST_DIRECTORIES true CONFIGURE_DEPENDS "${FW_TEST_SETS_DIR}/*")
  foreach(set_dir IN LISTS sets)
    if(IS_DIRECTORY "${set_dir}")
      get_filename_component(set_name "${set_dir}" NAME)
      fw_add_image(fwprog-${set_name} "${set_dir}" "${CMAKE_BINARY_DIR}/fwprog-${set_name}.gen")
    endif()
  endforeach()
endif()

# Offsets and sizes of the firmware records the host tests read, exported by this build: the
# entries of tests/support/fw_offsets.arm.cpp are compiled with the firmware's own flags and
# include paths to assembly only (-S: the "object" is assembly text, never linked), and their
# "->NAME VALUE" lines become fw_offsets.txt here. The host tests read it at run time.
add_library(fw_offsets OBJECT "${CMAKE_SOURCE_DIR}/tests/support/fw_offsets.arm.cpp")
foreach(layer IN LISTS FW_LAYERS)
  target_include_directories(fw_offsets PRIVATE "${FW_DIR_${layer}}")
endforeach()
target_compile_options(fw_offsets PRIVATE -S)
set(FW_OFFSETS_FILE "${CMAKE_BINARY_DIR}/fw_offsets.txt")
add_custom_command(OUTPUT "${FW_OFFSETS_FILE}"
  COMMAND ${CMAKE_COMMAND} "-DASM=$<TARGET_OBJECTS:fw_offsets>" "-DOUT=${FW_OFFSETS_FILE}"
          -P "${CMAKE_SOURCE_DIR}/cmake/fw_offsets.cmake"
  DEPENDS fw_offsets $<TARGET_OBJECTS:fw_offsets> "${CMAKE_SOURCE_DIR}/cmake/fw_offsets.cmake"
  COMMENT "Exporting the firmware record offsets"
  VERBATIM)
add_custom_target(fw_offsets_file ALL DEPENDS "${FW_OFFSETS_FILE}")
