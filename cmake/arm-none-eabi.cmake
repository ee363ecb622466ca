# Cross toolchain for the firmware: Cortex-A9, ARM state, VFPv3-D16, hard float, newlib-nano.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# No host executables can run: test the compilers with a static library only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KESI_CPU_FLAGS "-mcpu=cortex-a9 -marm -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${KESI_CPU_FLAGS} -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT "${KESI_CPU_FLAGS} -ffreestanding")
set(CMAKE_ASM_FLAGS_INIT "${KESI_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KESI_CPU_FLAGS} --specs=nano.specs -nostartfiles")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
