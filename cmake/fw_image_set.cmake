# cmake -DIMAGE_DIR=<dir> -DCODES=<code,...> -DREGION_NAMES=<name,...> -DASM=<file> -DREGION_SRC=<file>
#       [-DPROBE=<elf> -DNM=<nm> -DELF=<elf>] -P fw_image_set.cmake
# Writes the sources of one programmer image from its image set: ASM (the carried stretches and
# the eighteen address words) and REGION_SRC (the load regions from regioninfo.txt). It runs at
# every build and rewrites a source only when its content changes; ASM names each image's MD5,
# so a replaced image is linked again whatever its timestamp. An empty IMAGE_DIR carries nothing.
# A set that carries the device tree without the Linux kernel fails here, and so does, with
# PROBE (the programmer linked without images), a set larger than the room the linker script
# leaves it, naming its size, the room and its largest images; either way ELF (the image's last
# link) and its .bin are removed.
cmake_minimum_required(VERSION 3.20)
set(usage "cmake -DIMAGE_DIR=<dir> -DCODES=<code,...> -DREGION_NAMES=<name,...> -DASM=<file> "
  "-DREGION_SRC=<file> [-DPROBE=<elf> -DNM=<nm> -DELF=<elf>] -P fw_image_set.cmake")
string(CONCAT usage ${usage})
foreach(var CODES REGION_NAMES ASM REGION_SRC)
  if(NOT ${var})
    message(FATAL_ERROR "fw_image_set.cmake: no -D${var}; usage: ${usage}")
  endif()
endforeach()
foreach(var NM ELF)
  if(PROBE AND NOT ${var})
    message(FATAL_ERROR "fw_image_set.cmake: -DPROBE needs -D${var} too; usage: ${usage}")
  endif()
endforeach()
string(REPLACE "," ";" CODES "${CODES}")
string(REPLACE "," ";" REGION_NAMES "${REGION_NAMES}")

# Replaces `file` with `content` only when they differ; sets `changed` in the caller.
function(write_if_different file content changed)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  set(${changed} FALSE PARENT_SCOPE)
  if(NOT old STREQUAL content)
    file(WRITE "${file}.tmp" "${content}")
    file(RENAME "${file}.tmp" "${file}")
    set(${changed} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Fails the build on a set the programmer cannot carry as it is. The image's last link (ELF)
# and its .bin are removed first, so that no programmer of an older set is left to be taken
# for this one's.
function(refuse_set)
  string(CONCAT why ${ARGN})
  if(ELF)
    string(REGEX REPLACE "[.]elf$" ".bin" bin "${ELF}")
    file(REMOVE "${ELF}" "${bin}")
  endif()
  message(FATAL_ERROR "${IMAGE_DIR}: ${why}")
endfunction()

function(hex value out)
  math(EXPR h "${value}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} ${h} PARENT_SCOPE)
endfunction()

set(asm "/* Generated from ${IMAGE_DIR}: the carried image stretches and their address words. */\n")
set(words_begin "")
set(words_end "")
set(set_bytes 0)
set(sizes "")
foreach(code IN LISTS CODES)
  string(TOUPPER ${code} CODE)
  set(file "${IMAGE_DIR}/${code}.fw")
  if(IMAGE_DIR AND EXISTS "${file}")
    file(SIZE "${file}" size)
    file(MD5 "${file}" md5)
    # Each stretch starts on a 2 KiB boundary.
    math(EXPR set_bytes "${set_bytes} + (${size} + 2047) / 2048 * 2048")
    list(APPEND sizes "${size} ${code}.fw")
    string(APPEND asm
      "\t.section .fwdata.${code},\"a\",%progbits\n\t.balign 2048\n"
      "\t.global __BEGIN_${CODE}_IMAGE__\n__BEGIN_${CODE}_IMAGE__:\n"
      "\t.incbin \"${file}\"  /* ${size} bytes, MD5 ${md5} */\n"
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

# The programmer writes the device tree only with the Linux kernel, into the last block of the
# kernel's partition: without a kernel it would carry the device tree and never program it.
if(IMAGE_DIR AND EXISTS "${IMAGE_DIR}/dtb.fw" AND NOT EXISTS "${IMAGE_DIR}/lnx.fw")
  refuse_set("the image set carries dtb.fw, the device tree, but no lnx.fw: the programmer writes the "
    "device tree only with the Linux kernel, into the last block of the kernel's partition, so it would "
    "never be programmed. Add lnx.fw, or leave out dtb.fw.")
endif()

if(PROBE)
  execute_process(COMMAND "${NM}" "${PROBE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] __CARRIED_IMAGES_ROOM__\n")
    message(FATAL_ERROR "${PROBE}: no __CARRIED_IMAGES_ROOM__ symbol to check the image set against")
  endif()
  math(EXPR room "0x${CMAKE_MATCH_1}")
  if(set_bytes GREATER room)
    list(SORT sizes COMPARE NATURAL ORDER DESCENDING)
    list(SUBLIST sizes 0 3 largest)
    list(TRANSFORM largest REPLACE "^([0-9]+) (.*)$" "\\2 \\1 bytes")
    list(JOIN largest ", " names)
    math(EXPR over "${set_bytes} - ${room}")
    hex(${set_bytes} set_hex)
    hex(${room} room_hex)
    refuse_set("the image set takes ${set_bytes} bytes (${set_hex}; each image starts on a 2 KiB boundary), "
      "but the programmer has room for ${room} bytes (${room_hex}) below the result record at 0x042B0000, beside its code, the 512 KiB bounce buffer, bss and stacks: ${over} bytes "
      "too many. Largest images: ${names}.")
  endif()
endif()

write_if_different("${ASM}" "${asm}" changed)
if(changed AND IMAGE_DIR AND NOT sizes)
  message(WARNING "${IMAGE_DIR} holds no .fw files: the programmer carries no images")
endif()

# Load-region values of the system software image: "NAME = VALUE" lines, '#' comments.
set(region_file "${IMAGE_DIR}/regioninfo.txt")
foreach(name IN LISTS REGION_NAMES)
  set(val_${name} 0)
endforeach()
set(have_regions FALSE)
if(IMAGE_DIR AND EXISTS "${region_file}")
  set(have_regions TRUE)
  file(STRINGS "${region_file}" lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z0-9]+)[ \t]*=[ \t]*(0[xX][0-9A-Fa-f]+|[0-9]+)$")
      message(FATAL_ERROR "${region_file}: cannot read line '${line}' (expected NAME = VALUE)")
    endif()
    if(NOT CMAKE_MATCH_1 IN_LIST REGION_NAMES)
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
endif()
set(src "// Generated from ${region_file}: load regions of the system software image.\n#include \"KesiTypes.h\"\n\n")
foreach(name IN LISTS REGION_NAMES)
  string(APPEND src "extern \"C\" const UINT32 ${name} = ${val_${name}}U;\n")
endforeach()
write_if_different("${REGION_SRC}" "${src}" changed)
if(changed AND IMAGE_DIR AND NOT have_regions)
  message(WARNING "${IMAGE_DIR} has no regioninfo.txt: the load-region values of the meta record are 0")
endif()
