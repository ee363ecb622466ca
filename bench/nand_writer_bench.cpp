// nand_writer_bench: the verified block writer on the board. One call of the real
// KesiNonOS_NandProgBlock writes an image over good blocks (erase, then per page a program and
// a read-back with ECC and a compare); reported are the modelled time per page written and
// verified, the chip's busy and bus time for the same work, their ratio, and the board's wall time
// per modelled second. Reports figures; passes or fails nothing.
//   nand_writer_bench [blocks]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchSupport.h"
#include "FlashDriverTest.h"
#include "models/FlashUnit.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::flash;

namespace {

constexpr uint32_t kPageBytes = 2048, kPagesPerBlock = 64, kFirstBlock = 21;  // partition 4

uint32_t call(Board& b, const char* fn, const std::vector<uint32_t>& args = {}) {
    RunResult r = b.call(fn, args);
    if (r.exit != Exit::Returned) {
        std::fprintf(stderr, "%s: %s\n", fn, describe(r).c_str());
        std::exit(1);
    }
    return b.returnValue();
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t blocks = 32;
    if (argc > 2) {
        std::fprintf(stderr,
                     "nand_writer_bench: '%s' is one argument too many: usage: nand_writer_bench [blocks, 1 "
                     "to 256]\n",
                     argv[2]);
        return 2;
    }
    if (argc == 2 && !kesi::bench::numberOption("nand_writer_bench", "blocks", argv[1], 1, 256, blocks)) return 2;
    const uint32_t pages = blocks * kPagesPerBlock;
    const uint32_t size = pages * kPageBytes;

    // The board as main leaves it before the programming starts.
    auto b = startedBoard();
    flashStartup(*b);
    setCorePllHz(*b, 432000000);
    if (call(*b, "KesiNonOS_NandInit", {b->symbol("KesiNAND_DevInfo")}) != 0) {
        std::fprintf(stderr, "KesiNonOS_NandInit failed\n");
        return 1;
    }
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; i++) image[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    const uint32_t raw = b->alloc(size, 32);
    b->writeMem(raw, image.data(), image.size());

    const NandCounters c0 = b->flash().counters();
    const double s0 = b->clock().seconds();
    const uint64_t i0 = b->clock().instructions();
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t result = call(*b, "KesiNonOS_NandProgBlock", {raw, size, kFirstBlock, blocks, 0, 0});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double modelled = b->clock().seconds() - s0;
    const uint64_t instructions = b->clock().instructions() - i0;
    const NandCounters c1 = b->flash().counters();
    if (result != 0) {
        std::fprintf(stderr, "KesiNonOS_NandProgBlock returned %d\n", static_cast<int32_t>(result));
        return 1;
    }

    const double busy = static_cast<double>(c1.busyNs - c0.busyNs) * 1e-9;
    // Command, address and data cycles on the NAND bus at the timing the firmware programmed.
    const double bus = static_cast<double>(c1.busPs - c0.busPs) * 1e-12;
    std::printf(
        "%u blocks, %u pages written and verified through KesiNonOS_NandProgBlock "
        "(%llu erases, %llu programs, %llu reads)\n",
        blocks, pages, static_cast<unsigned long long>(c1.erases - c0.erases),
        static_cast<unsigned long long>(c1.programs - c0.programs),
        static_cast<unsigned long long>(c1.reads - c0.reads));
    std::printf("  modelled time per page:        %8.1f us (block erase share included)\n", modelled / pages * 1e6);
    std::printf("  chip busy time per page:       %8.1f us (tBERS/64 + tPROG + tR)\n", busy / pages * 1e6);
    std::printf("  bus time per page:             %8.1f us\n", bus / pages * 1e6);
    std::printf("  modelled / (busy + bus):       %8.3f\n", modelled / (busy + bus));
    std::printf("  firmware instructions per page: %7.0f\n", static_cast<double>(instructions) / pages);
    std::printf("  board wall time per modelled s: %7.3f s (%.3f s wall for %.3f s modelled)\n", wall / modelled, wall,
                modelled);
    return 0;
}
