# The host build drives the firmware build. The carried image set is an input of the firmware
# and is written by a host tool (mkfwset), so the firmware tree (KESI_FW_DIR, cross-compiled
# with cmake/arm-none-eabi.cmake) is configured and built from here, after the tool: a build
# of the host tree never leaves the firmware the tests run older than its sources.
#   firmware      the programmer image with the default image set (fwprog.elf, .bin, .map)
#   firmware_all  the whole firmware build: also one image per test set and the exported record
#                 offsets the tests read; part of this build's default target
if(TARGET mkfwset)
  # The default set, written only when the directory holds no .fw file of the user's.
  add_custom_target(fw_image_set COMMAND mkfwset --out "${KESI_IMAGE_DIR}" --if-empty VERBATIM)
else()
  add_custom_target(fw_image_set)
endif()

set(fw_settings
  -G "${CMAKE_GENERATOR}"
  "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake"
  "-DKESI_IMAGE_DIR=${KESI_IMAGE_DIR}"
  "-DFW_TEST_SETS_DIR=${KESI_TESTSETS_DIR}"
  -DFW_PRINT_SIZE=OFF)
foreach(var CMAKE_RULE_MESSAGES CMAKE_TARGET_MESSAGES)
  if(DEFINED ${var})
    list(APPEND fw_settings -D${var}=${${var}})
  endif()
endforeach()
# The firmware tree is configured again only when these settings change.
string(JOIN "\n" fw_settings_text ${fw_settings})
set(fw_settings_file "${CMAKE_BINARY_DIR}/firmware-settings.txt")
file(CONFIGURE OUTPUT "${fw_settings_file}" CONTENT "${fw_settings_text}\n" @ONLY)

# Its configure output, and that of the firmware build's own check (which configures again when
# a globbed directory or a CMakeLists.txt changes), go to a log unless VERBOSE is set.
set(fw_logged "${CMAKE_SOURCE_DIR}/scripts/logged.sh" "${CMAKE_BINARY_DIR}/firmware-configure.log")
set(fw_configured "${KESI_FW_DIR}/CMakeFiles/configured-by-host")
add_custom_command(OUTPUT "${fw_configured}"
  COMMAND ${fw_logged} ${CMAKE_COMMAND} -S "${CMAKE_SOURCE_DIR}" -B "${KESI_FW_DIR}" --no-warn-unused-cli ${fw_settings}
  COMMAND ${CMAKE_COMMAND} -E touch "${fw_configured}"
  DEPENDS "${fw_settings_file}"
  COMMENT "Configuring the firmware build in ${KESI_FW_DIR}"
  VERBATIM)

if(CMAKE_GENERATOR MATCHES "Makefiles")
  # A sub-make of this build: it shares this build's job slots.
  set(fw_build $(MAKE) --no-print-directory -C "${KESI_FW_DIR}")
  set(fw_check cmake_check_build_system)
else()
  set(fw_build ${CMAKE_COMMAND} --build "${KESI_FW_DIR}" --target)
  set(fw_check build.ninja)
endif()
add_custom_target(firmware
  COMMAND ${fw_logged} ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MAKELEVEL --unset=MFLAGS
          ${CMAKE_COMMAND} --build "${KESI_FW_DIR}" --target ${fw_check}
  COMMAND ${fw_build} fwprog
  DEPENDS "${fw_configured}" USES_TERMINAL VERBATIM)
add_dependencies(firmware fw_image_set)
add_custom_target(firmware_all ALL COMMAND ${fw_build} all USES_TERMINAL VERBATIM)
add_dependencies(firmware_all firmware)
if(TARGET testsets)
  add_dependencies(firmware_all testsets)
endif()

# What `make run` needs, built side by side: the board and the programmer image.
if(TARGET kesi-board)
  add_custom_target(board_and_firmware)
  add_dependencies(board_and_firmware kesi-board firmware)
endif()
