# Host side: the emulated board, the image tools and the tests; it drives the firmware build.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
add_compile_options(-Wall -Wextra -Werror)

# The sanitized build (`make test SANITIZE=1`): every host program and test with AddressSanitizer
# (leaks included) and UndefinedBehaviorSanitizer, which ends the program at its first report.
# Each program links the sanitizers' default options (cmake/sanitizer_options.cpp): a report ends
# it with a status of its own, whoever started it.
option(KESI_SANITIZE "build the host side with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KESI_SANITIZE)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${sanitize})
  add_link_options(${sanitize})
  add_library(kesi_sanitizer_options OBJECT "${CMAKE_SOURCE_DIR}/cmake/sanitizer_options.cpp")
  link_libraries(kesi_sanitizer_options)
endif()

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# Set here, read by several directories: the firmware build this one drives (the tests read
# its images and exported offsets at run time) and the image sets tools/ writes for the tests
# (the firmware build links one more image from each). Both belong to the firmware tree, which
# several host trees (the sanitized one, another compiler's) may drive with the same settings.
set(KESI_FW_DIR "${CMAKE_SOURCE_DIR}/build/fw" CACHE PATH "firmware build directory, driven by this build")
set(KESI_TESTSETS_DIR "${KESI_FW_DIR}/testsets")

set(KESI_SKIP_DIRS "" CACHE STRING "source directories to leave out (work in progress)")
add_subdirectory(hostio)
foreach(dir board/nand board tools tests/nand tests bench)
  if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt" AND NOT dir IN_LIST KESI_SKIP_DIRS)
    add_subdirectory(${dir})
  endif()
endforeach()
add_subdirectory(campaign)

include(cmake/host_firmware.cmake)
