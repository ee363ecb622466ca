# Firmware side: the programmer image fwprog.elf / fwprog.bin / fwprog.map.
#
# FW_IMAGE_DIR     the carried image set (<code>.fw files and regioninfo.txt); default ssp/fwprog/.temp
# FW_TEST_SETS_DIR optional: each sub-directory is another image set, linked as fwprog-<name>.elf
#                  from the same objects (used by the tests for sets that lack kinds).
set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
set(CMAKE_C_FLAGS_RELEASE "-O2")
set(CMAKE_CXX_FLAGS_RELEASE "-O2")

set(FW_IMAGE_DIR "${CMAKE_SOURCE_DIR}/ssp/fwprog/.temp" CACHE PATH "carried image set")
set(FW_TEST_SETS_DIR "" CACHE PATH "extra image sets for the tests")
set(FW_LINKER_SCRIPT "${CMAKE_SOURCE_DIR}/ssp/fwprog/fwprog.ld")

add_compile_options(
  -Wall -Wextra -Werror
  -fno-common
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics;-fno-use-cxa-atexit>"
  -g)

include_directories(
  ${CMAKE_SOURCE_DIR}/comsvc/KesiSys
  ${CMAKE_SOURCE_DIR}/bsp
  ${CMAKE_SOURCE_DIR}/peripheral/nand
  ${CMAKE_SOURCE_DIR}/ssp/fwprog
  ${CMAKE_SOURCE_DIR}/ssp/soc/NonOs
  ${CMAKE_SOURCE_DIR}/ssp/soc/RTSL
  ${CMAKE_SOURCE_DIR}/ssp/soc/CSL
  ${CMAKE_SOURCE_DIR}/ssp/soc/MW)

# Every firmware source of the layers; the image set and the load-region values are per link.
file(GLOB FW_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ssp/fwprog/*.cpp
  ${CMAKE_SOURCE_DIR}/ssp/soc/NonOs/*.cpp ${CMAKE_SOURCE_DIR}/ssp/soc/NonOs/*.S
  ${CMAKE_SOURCE_DIR}/ssp/soc/RTSL/*.cpp
  ${CMAKE_SOURCE_DIR}/ssp/soc/CSL/*.cpp
  ${CMAKE_SOURCE_DIR}/ssp/soc/MW/*.cpp
  ${CMAKE_SOURCE_DIR}/peripheral/nand/*.cpp
  ${CMAKE_SOURCE_DIR}/comsvc/KesiSys/*.cpp ${CMAKE_SOURCE_DIR}/comsvc/KesiSys/*.S
  ${CMAKE_SOURCE_DIR}/bsp/*.cpp)
add_library(fwcore OBJECT ${FW_SOURCES})

# The nine image kinds in the order of their address words. The order of the stretches in
# memory is the linker script's (bst, bld, pba, sys, dsp, rom, lnx, dtb, rfs).
set(FW_IMAGE_CODES bst bld pba sys rom dsp lnx dtb rfs)
set(FW_REGION_NAMES
  Region0RoBase Region0RoLength Region0RwBase Region0RwLength
  Region5RoBase Region5RoLength Region5RwBase Region5RwLength
  LinkerStubBase LinkerStubLength DspBufBase DspBufLength)

# Writes <out_dir>/fwimages.S (the stretches and the eighteen address words) and
# <region_dir>/KesiFwLoader_RegionInfo.cpp for one image set.
function(fw_generate_image_sources image_dir out_dir region_dir out_asm out_region out_deps)
  file(MAKE_DIRECTORY ${out_dir} ${region_dir})
  set(asm "/* Generated from ${image_dir}: the carried image stretches and their address words. */\n")
  set(words_begin "")
  set(words_end "")
  set(deps "")
  foreach(code IN LISTS FW_IMAGE_CODES)
    string(TOUPPER ${code} CODE)
    set(file "${image_dir}/${code}.fw")
    if(EXISTS ${file})
      list(APPEND deps ${file})
      string(APPEND asm
        "\t.section .fwdata.${code},\"a\",%progbits\n\t.balign 2048\n"
        "\t.global __BEGIN_${CODE}_IMAGE__\n__BEGIN_${CODE}_IMAGE__:\n"
        "\t.incbin \"${file}\"\n"
        "\t.global __END_${CODE}_IMAGE__\n__END_${CODE}_IMAGE__:\n")
      string(APPEND words_begin "\t.global begin_${code}_image\nbegin_${code}_image:\t.word __BEGIN_${CODE}_IMAGE__\n")
      string(APPEND words_end "\t.global end_${code}_image\nend_${code}_image:\t.word __END_${CODE}_IMAGE__\n")
    else()
      string(APPEND words_begin "\t.global begin_${code}_image\nbegin_${code}_image:\t.word 0\n")
      string(APPEND words_end "\t.global end_${code}_image\nend_${code}_image:\t.word 0\n")
    endif()
  endforeach()
  string(APPEND asm "\t.section .rodata.kesi_image_words,\"a\",%progbits\n\t.balign 4\n"
    "${words_begin}${words_end}")
  file(WRITE ${out_dir}/fwimages.S.tmp "${asm}")
  file(COPY_FILE ${out_dir}/fwimages.S.tmp ${out_dir}/fwimages.S ONLY_IF_DIFFERENT)

  # Load-region values of the system software image: "NAME = VALUE" lines, '#' comments.
  set(region_file "${image_dir}/regioninfo.txt")
  foreach(name IN LISTS FW_REGION_NAMES)
    set(val_${name} 0)
  endforeach()
  if(EXISTS ${region_file})
    list(APPEND deps ${region_file})
    file(STRINGS ${region_file} lines)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(STRIP "${line}" line)
      if(line STREQUAL "")
        continue()
      endif()
      if(NOT line MATCHES "^([A-Za-z0-9]+)[ \t]*=[ \t]*(0[xX][0-9A-Fa-f]+|[0-9]+)$")
        message(FATAL_ERROR "${region_file}: cannot read line '${line}' (expected NAME = VALUE)")
      endif()
      if(NOT CMAKE_MATCH_1 IN_LIST FW_REGION_NAMES)
        message(FATAL_ERROR "${region_file}: unknown name ${CMAKE_MATCH_1}")
      endif()
      set(name ${CMAKE_MATCH_1})
      set(value ${CMAKE_MATCH_2})
      # A decimal with leading zeros stays decimal (C would read it as octal).
      while(value MATCHES "^0[0-9]")
        string(SUBSTRING "${value}" 1 -1 value)
      endwhile()
      set(val_${name} ${value})
    endforeach()
  else()
    message(WARNING "${image_dir} has no regioninfo.txt: the load-region values of the meta record are 0")
  endif()
  set(src "// Generated from ${region_file}: load regions of the system software image.\n#include \"KesiTypes.h\"\n\n")
  foreach(name IN LISTS FW_REGION_NAMES)
    string(APPEND src "extern \"C\" const UINT32 ${name} = ${val_${name}}U;\n")
  endforeach()
  file(WRITE ${region_dir}/KesiFwLoader_RegionInfo.cpp.tmp "${src}")
  file(COPY_FILE ${region_dir}/KesiFwLoader_RegionInfo.cpp.tmp ${region_dir}/KesiFwLoader_RegionInfo.cpp ONLY_IF_DIFFERENT)

  set(${out_asm} ${out_dir}/fwimages.S PARENT_SCOPE)
  set(${out_region} ${region_dir}/KesiFwLoader_RegionInfo.cpp PARENT_SCOPE)
  set(${out_deps} ${deps} PARENT_SCOPE)
endfunction()

# Links one programmer image from the common objects and one image set.
function(fw_add_image name image_dir region_dir)
  fw_generate_image_sources(${image_dir} ${CMAKE_BINARY_DIR}/${name}.gen ${region_dir} asm region deps)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS "${deps}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps})
  add_executable(${name} ${asm} ${region} $<TARGET_OBJECTS:fwcore>)
  # Linked through the C driver: freestanding firmware uses no C++ library code.
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE C LINK_DEPENDS ${FW_LINKER_SCRIPT})
  target_link_options(${name} PRIVATE
    -T${FW_LINKER_SCRIPT} -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map
    -Wl,--no-warn-rwx-segments -Wl,--fatal-warnings)
  target_link_libraries(${name} PRIVATE -Wl,--start-group c_nano gcc nosys -Wl,--end-group)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${CMAKE_BINARY_DIR}/${name}.bin
    COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()

file(GLOB fw_default_images ${FW_IMAGE_DIR}/*.fw)
if(NOT fw_default_images)
  message(WARNING "${FW_IMAGE_DIR} holds no .fw files: fwprog carries no images")
endif()
fw_add_image(fwprog ${FW_IMAGE_DIR} ${CMAKE_SOURCE_DIR}/output/ssp/fwprog)

if(FW_TEST_SETS_DIR)
  file(GLOB sets LIST_DIRECTORIES true ${FW_TEST_SETS_DIR}/*)
  foreach(set_dir IN LISTS sets)
    if(IS_DIRECTORY ${set_dir})
      get_filename_component(set_name ${set_dir} NAME)
      fw_add_image(fwprog-${set_name} ${set_dir} ${CMAKE_BINARY_DIR}/fwprog-${set_name}.gen)
    endif()
  endforeach()
endif()

# Offsets and sizes of the firmware records the host tests read, exported by this build: the
# entries of tests/support/fw_offsets.arm.cpp are compiled with the firmware's own flags and
# include paths to assembly only (-S: the "object" is assembly text, never linked), and their
# "->NAME VALUE" lines become fw_offsets.txt here. The host tests read it at run time, so
# the host build does not need the firmware build to come first.
add_library(fw_offsets OBJECT ${CMAKE_SOURCE_DIR}/tests/support/fw_offsets.arm.cpp)
target_compile_options(fw_offsets PRIVATE -S)
set(FW_OFFSETS_FILE ${CMAKE_BINARY_DIR}/fw_offsets.txt)
add_custom_command(OUTPUT ${FW_OFFSETS_FILE}
  COMMAND ${CMAKE_COMMAND} -DASM=$<TARGET_OBJECTS:fw_offsets> -DOUT=${FW_OFFSETS_FILE}
          -P ${CMAKE_SOURCE_DIR}/cmake/fw_offsets.cmake
  DEPENDS fw_offsets $<TARGET_OBJECTS:fw_offsets> ${CMAKE_SOURCE_DIR}/cmake/fw_offsets.cmake
  COMMENT "Exporting the firmware record offsets"
  VERBATIM)
add_custom_target(fw_offsets_file ALL DEPENDS ${FW_OFFSETS_FILE})
