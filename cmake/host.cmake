# Host side: the emulated board, the image tools and the tests.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
add_compile_options(-Wall -Wextra -Werror)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

set(KESI_SKIP_DIRS "" CACHE STRING "source directories to leave out (work in progress)")
foreach(dir board/nand board tools tests/nand tests bench)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt AND NOT dir IN_LIST KESI_SKIP_DIRS)
    add_subdirectory(${dir})
  endif()
endforeach()
