# Top-level driver. `make run` and `make test` do all the set-up a fresh machine needs.
#   make run       build the firmware (default image set) and the board, run the programmer on
#                  the board and read the flash back
#   make test      build everything and run every test
#   make firmware  build the firmware and print its section sizes
#   make bench     build everything and print the board's and the firmware's speed figures
#   make campaign  run the fault campaign (SEEDS=N, default 500) over the machine's cores
# The host build (build/host) builds the host tools and then drives the firmware build
# (build/fw) itself, so `cmake --build build/host` alone also brings the firmware up to date.
# V=1 shows the configure output and every build command.
# SANITIZE=1 builds the host side with AddressSanitizer and UndefinedBehaviorSanitizer in a tree
# of its own (build/host-sanitize). A compiler named by CXX (in the environment or on the command
# line, e.g. CC=clang CXX=clang++) builds in a tree of its own too, build/host-<name> (here
# build/host-clang): a tree keeps the compiler it was configured with. All of them share the
# firmware build. Every path is quoted, so the checkout may sit in a directory with spaces.
BUILD    ?= build
SANITIZE ?= 0
JOBS     ?= $(shell nproc)
V        ?= 0

HOST_NAME := host
ifneq ($(filter environment command line,$(origin CXX)),)
  ifeq ($(filter g++ c++,$(notdir $(lastword $(CXX)))),)
    HOST_NAME := $(HOST_NAME)-$(subst ++,,$(notdir $(lastword $(CXX))))
  endif
endif
ifeq ($(SANITIZE),1)
  HOST_NAME := $(HOST_NAME)-sanitize
  HOST_SETTINGS := -DKESI_SANITIZE=ON
endif
HOST := $(BUILD)/$(HOST_NAME)
FW   := $(BUILD)/fw

# cmake's make runs as a make of its own with $(JOBS) jobs, whatever job flags this one got,
# and prints no directory changes.
# VERBOSE in the environment also shows the configure steps (scripts/logged.sh).
BUILD_HOST := env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS $(if $(filter 1,$(V)),VERBOSE=1) cmake --build "$(HOST)" -j $(JOBS)
ifeq ($(V),1)
  BUILD_HOST += --verbose
endif
# A configure step with its output in the log: shown with V=1, its end on failure.
CONFIGURE_LOGGED := $(if $(filter 1,$(V)),env VERBOSE=1) scripts/logged.sh "$(HOST)/configure.log"
FW_SIZE := arm-none-eabi-size -A -x "$(FW)/fwprog.elf"

.PHONY: all deps configure host images firmware run test bench campaign clean

all: firmware

deps:
	@./scripts/install-deps.sh

# Configured until it generates; from then on cmake's own check configures again when a
# CMakeLists.txt or a globbed directory changes. It runs here first, so that its output goes to
# the log, and the build's check then finds nothing to do.
configure: deps
	@[ -f "$(HOST)/Makefile" ] || [ -f "$(HOST)/build.ninja" ] || { mkdir -p "$(HOST)" && \
	  $(CONFIGURE_LOGGED) cmake -S . -B "$(HOST)" -DKESI_FW_DIR="$$(realpath -m "$(FW)")" $(HOST_SETTINGS) -DCMAKE_TARGET_MESSAGES=OFF; }
	@$(CONFIGURE_LOGGED) $(BUILD_HOST) --target $$([ -f "$(HOST)/build.ninja" ] && echo build.ninja || echo cmake_check_build_system)

host: configure
	@$(BUILD_HOST)

# The default carried set, generated only when the directory holds no .fw files of the user's.
images: configure
	@$(BUILD_HOST) --target fw_image_set

firmware: configure
	@$(BUILD_HOST) --target firmware
	@$(FW_SIZE)

run: configure
	@$(BUILD_HOST) --target board_and_firmware
	@"$(HOST)/board/kesi-board" run "$(FW)/fwprog.elf" --console --verify

test: host
	@$(FW_SIZE)
	@ctest --test-dir "$(HOST)" --output-on-failure -j $(JOBS)

# Figures only: the benchmarks pass or fail nothing. The board's figures also go to a JSON file.
bench: host
	"$(HOST)/bench/reference_run" --profile 25 --json "$(BUILD)/reference_run.json"
	"$(HOST)/bench/board_bench" --json "$(BUILD)/board_bench.json"
	"$(HOST)/bench/bch_bench"

# The seeded fault campaign (README, "Fault campaign"); its summary also goes to a JSON file.
SEEDS ?= 500
campaign: host
	@"$(HOST)/campaign/kesi-campaign" --seeds $(SEEDS) --jobs $(JOBS) --json "$(BUILD)/campaign.json"

clean:
	rm -rf "$(BUILD)" output
