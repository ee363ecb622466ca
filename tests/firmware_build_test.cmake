# cmake -DSOURCE_DIR=<tree> -DWORK=<dir> -DGENERATOR=<name> -DMKFW=<exe> -DMKFWSET=<exe>
#       -P firmware_build_test.cmake
# A firmware build of its own in WORK, on an image set of its own: an image and regioninfo.txt
# replaced by files older than the last build are linked by the next build, and a set too large
# for the memory map, or one that carries the device tree without the Linux kernel, fails the
# build with a message of its own and leaves no fwprog.elf or fwprog.bin. WORK's path holds a
# space, so that every path of the firmware build is seen to stay one word.
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

# Sets `out` to the hexadecimal value of `symbol` in `elf`.
function(symbol elf name out)
  execute_process(COMMAND ${NM} "${elf}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${elf} has no symbol ${name}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# Sets `out` to `length` bytes of the loaded image at the symbol's address, in hexadecimal.
function(loaded_bytes name length out)
  symbol("${WORK}/fw/fwprog.elf" ${name} address)
  math(EXPR offset "0x${address} - 0x00100000")
  file(READ "${WORK}/fw/fwprog.bin" bytes OFFSET ${offset} LIMIT ${length} HEX)
  set(${out} ${bytes} PARENT_SCOPE)
endfunction()

function(build result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS ${CMAKE_COMMAND} --build "${WORK}/fw" --target fwprog -j 2
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  string(REGEX REPLACE "[ \t\r\n]+" " " log "${log}")
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${log}" PARENT_SCOPE)
endfunction()

# A build of a set the programmer cannot carry fails with the build's own message (each of
# ARGN, a regular expression, is in it), before the link, and leaves no programmer behind.
function(expect_refused what)
  build(rc log)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the build of ${what} passed")
  endif()
  foreach(part IN LISTS ARGN)
    if(NOT log MATCHES "${part}")
      message(FATAL_ERROR "the failed build of ${what} does not say '${part}': ${log}")
    endif()
  endforeach()
  if(log MATCHES "ld: ")
    message(FATAL_ERROR "the linker, not the build's check, refused ${what}: ${log}")
  endif()
  if(EXISTS "${WORK}/fw/fwprog.elf" OR EXISTS "${WORK}/fw/fwprog.bin")
    message(FATAL_ERROR "the failed build of ${what} left the fwprog.elf or fwprog.bin of the build before")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
run(${MKFWSET} --out "${WORK}/set" --small)
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/fw" -G "${GENERATOR}"
    "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/arm-none-eabi.cmake" "-DKESI_IMAGE_DIR=${WORK}/set"
    "-DFW_REGION_DIR=${WORK}/region" -DFW_PRINT_SIZE=OFF)
build(rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the first build failed: ${log}")
endif()
file(STRINGS "${WORK}/fw/CMakeCache.txt" NM REGEX "^CMAKE_NM:")
string(REGEX REPLACE "^[^=]*=" "" NM "${NM}")

# ---- replacements older than the build: an image of the same length, and the load regions
file(SIZE "${WORK}/set/bld.fw" bld_size)
file(READ "${WORK}/set/bld.fw" length OFFSET 12 LIMIT 4 HEX)  # the header's little-endian image length
string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" length ${length})
math(EXPR body_size "0x${length}")
string(REPEAT "R" ${body_size} body)
file(WRITE "${WORK}/new/bld-body.bin" "${body}")
run(${MKFW} -o "${WORK}/new/bld.fw" --body "${WORK}/new/bld-body.bin" --ver 0x01010000 --date 0x005342F9
    --mem-addr 0x10000000 --flag 0)
file(SIZE "${WORK}/new/bld.fw" new_size)
if(NOT new_size EQUAL bld_size)
  message(FATAL_ERROR "the replacement bld.fw has ${new_size} bytes, not ${bld_size}")
endif()
file(READ "${WORK}/set/regioninfo.txt" regions)
string(REGEX REPLACE "Region0RoBase *= *[0-9A-Fa-fx]+" "Region0RoBase = 0x12345678" regions "${regions}")
file(WRITE "${WORK}/new/regioninfo.txt" "${regions}")
# As `cp -p` of files made long ago leaves them.
run(touch -d 2001-01-01 "${WORK}/new/bld.fw" "${WORK}/new/regioninfo.txt")
run(cp -p "${WORK}/new/bld.fw" "${WORK}/new/regioninfo.txt" "${WORK}/set/")

build(rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the build after the replacement failed: ${log}")
endif()
file(READ "${WORK}/new/bld.fw" expected HEX)
loaded_bytes(__BEGIN_BLD_IMAGE__ ${bld_size} carried)
if(NOT carried STREQUAL expected)
  message(FATAL_ERROR "fwprog.elf still carries the bld.fw it was built with before")
endif()
loaded_bytes(Region0RoBase 4 word)
if(NOT word STREQUAL "78563412")
  message(FATAL_ERROR "Region0RoBase reads ${word} (little-endian) in fwprog.elf, not the replaced file's 0x12345678")
endif()

# ---- a set larger than its room: an image body of the room itself, zeros from a sparse file
symbol("${WORK}/fw/fwprog-code.elf" __CARRIED_IMAGES_ROOM__ room_hex)
math(EXPR room "0x${room_hex}")
run(truncate -s ${room} "${WORK}/new/rfs-body.bin")
run(${MKFW} -o "${WORK}/set/rfs.fw" --body "${WORK}/new/rfs-body.bin" --ver 0x01010000 --date 0x005332E5
    --mem-addr 0 --flag 0)
file(REMOVE "${WORK}/new/rfs-body.bin")
file(SIZE "${WORK}/set/rfs.fw" rfs_size)
expect_refused("an oversized set" "the image set takes [0-9]+ bytes" "has room for ${room} bytes"
  "below the result record at 0x042B0000"
  "Largest images: rfs.fw ${rfs_size} bytes, [a-z]+[.]fw [0-9]+ bytes, [a-z]+[.]fw [0-9]+ bytes[.]")

# ---- the device tree without the Linux kernel, in a set that builds with it
file(REMOVE "${WORK}/set/rfs.fw")
build(rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the build of the set without rfs.fw failed: ${log}")
endif()
file(REMOVE "${WORK}/set/lnx.fw")
expect_refused("a set with dtb.fw and no lnx.fw" "carries dtb.fw, the device tree, but no lnx.fw"
  "writes the device tree only with the Linux kernel")

file(REMOVE_RECURSE "${WORK}")
