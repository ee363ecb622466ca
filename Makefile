# Top-level driver. `make run` and `make test` do all the set-up a fresh machine needs.
#   make run   build everything, run the programmer on the emulated board and read the flash back
#   make test  build everything and run every test
#   make bench build everything and print the board's and the firmware's speed figures
BUILD ?= build
HOST  := $(BUILD)/host
FW    := $(BUILD)/fw
IMAGES := ssp/fwprog/.temp
JOBS  ?= $(shell nproc)

.PHONY: all deps host images firmware run test bench clean

all: firmware

deps:
	./scripts/install-deps.sh

host: deps
	cmake -S . -B $(HOST) -DKESI_FW_DIR=$(abspath $(FW))
	cmake --build $(HOST) -j $(JOBS)

# The default carried set, generated only when the directory holds no .fw files of the user's.
images: host
	$(HOST)/tools/mkfwset --out $(IMAGES) --if-empty

firmware: images
	cmake -S . -B $(FW) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DFW_TEST_SETS_DIR=$(abspath $(HOST))/testsets
	cmake --build $(FW) -j $(JOBS)

run: firmware
	$(HOST)/board/kesi-board run $(FW)/fwprog.elf --console --verify

test: firmware
	ctest --test-dir $(HOST) --output-on-failure -j $(JOBS)

# Figures only: the benchmarks pass or fail nothing. The board's figures also go to a JSON file.
bench: firmware
	$(HOST)/bench/reference_run --profile 25 --json $(BUILD)/reference_run.json
	$(HOST)/bench/board_bench --json $(BUILD)/board_bench.json
	$(HOST)/tests/nand/nand_bch_bench

clean:
	rm -rf $(BUILD) output
