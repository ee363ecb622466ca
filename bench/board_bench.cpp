// board_bench: how fast the emulated board runs the firmware, and what the firmware's work
// costs in modelled time. Reports figures; passes or fails nothing.
//   board_bench [pages]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FlashDriverTest.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::flash;

namespace {

double wallSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void call(Board& b, const char* fn, const std::vector<uint32_t>& args = {}) {
    RunResult r = b.call(fn, args);
    if (r.exit != Exit::Returned) {
        std::fprintf(stderr, "%s: %s\n", fn, describe(r).c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t pages = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 256;

    auto t0 = std::chrono::steady_clock::now();
    Board boot(fwElf());
    std::printf("board construction with the default image: %.3f s wall\n", wallSince(t0));

    // CPU-bound firmware code: the CRC-32 over the largest carried image.
    {
        auto b = startedBoard();
        uint32_t begin = b->read32(b->symbol("begin_rom_image"));
        uint32_t len = b->read32(begin + 12);
        uint64_t i0 = b->clock().instructions();
        double s0 = b->clock().seconds();
        t0 = std::chrono::steady_clock::now();
        call(*b, "KesiUtility_Crc32", {begin + 256, len});
        double wall = wallSince(t0);
        uint64_t n = b->clock().instructions() - i0;
        std::printf("CRC-32 of %u bytes: %.3f s wall, %.1f M instructions (%.2f per byte), %.1f M instructions/s, "
                    "%.3f s modelled\n",
                    len, wall, n / 1e6, double(n) / len, n / wall / 1e6, b->clock().seconds() - s0);
    }

    // Page program and read-back through the drivers and the flash models, one harness call per step.
    {
        auto b = startedBoard();
        b->wires().nandWriteProtectPin = [] { return true; };
        flashStartup(*b);
        configureDevice(*b);
        call(*b, "KesiRTSL_NandGetHost");
        uint32_t host = b->returnValue();
        uint32_t buf = b->alloc(2048, 32);
        std::vector<uint8_t> data(2048);
        for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + 1);
        b->writeMem(buf, data.data(), data.size());
        double s0 = b->clock().seconds();
        t0 = std::chrono::steady_clock::now();
        for (uint32_t p = 0; p < pages; p++) {
            uint32_t block = 100 + p / 64, page = p % 64;
            uint32_t addr = (block * 64 + page) * 2048;
            if (page == 0) {
                call(*b, "KesiRTSL_NandErase", {host, 0, addr});
                call(*b, "KesiRTSL_NandWaitInt");
                call(*b, "KesiRTSL_FioWaitCmdInt");
                call(*b, "KesiRTSL_NandReadStatusResult");
            }
            call(*b, "KesiRTSL_NandProgram", {host, 0, addr, buf, 0, 2048, 0, 2});
            for (const char* w : {"KesiRTSL_NandWaitInt", "KesiRTSL_FioWaitCmdInt", "KesiRTSL_FioWaitDmaInt",
                                  "KesiRTSL_FDmaWaitInt"})
                call(*b, w);
            call(*b, "KesiRTSL_NandRead", {host, 0, addr, buf, 0, 2048, 0, 2});
            for (const char* w : {"KesiRTSL_FDmaWaitInt", "KesiRTSL_FioWaitCmdInt", "KesiRTSL_FioWaitDmaInt",
                                  "KesiRTSL_NandWaitInt"})
                call(*b, w);
        }
        double wall = wallSince(t0);
        double modelled = b->clock().seconds() - s0;
        std::printf("%u pages programmed and read back (ECC on): %.1f us wall per page (harness calls included), "
                    "%.1f us modelled per page\n",
                    pages, wall / pages * 1e6, modelled / pages * 1e6);
        std::printf("  a 68 MB image set (about 33300 pages) would take %.0f s modelled for its pages\n",
                    modelled / pages * 33300);
    }
    return 0;
}
