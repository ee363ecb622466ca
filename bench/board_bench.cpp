// board_bench: how fast the emulated board runs the firmware, what it costs in memory, and
// what the firmware's work costs in modelled time. Reports figures; passes or fails nothing.
//   board_bench [--pages N] [--repeat R] [--json FILE]
// Wall-clock figures are taken R times (default 5) and reported as minimum and median;
// modelled figures and counts are the same every time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FlashDriverTest.h"
#include "models/FlashUnit.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::flash;
using kesi::bench::Spread;
using kesi::bench::spread;

namespace {

double wallSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ends the whole benchmark if the routine does not return, so no figure comes from a broken run.
// The routine's own result is not looked at here; a caller that wants it reads returnValue()
// afterwards.
void call(Board& b, const char* fn, const std::vector<uint32_t>& args = {}) {
    RunResult r = b.call(fn, args);
    if (r.exit != Exit::Returned) {
        std::fprintf(stderr, "%s: %s\n", fn, describe(r).c_str());
        std::exit(1);
    }
}

// Runs `body` `repeat` times; each run returns the figure it measured.
Spread measure(int repeat, const std::function<double()>& body) {
    // repeat must be at least 1, since spread() reads the first element; the option's range sees
    // to that. With an even count the median is the upper of the middle two: 4 runs give the third
    // smallest.
    std::vector<double> v;
    for (int i = 0; i < repeat; i++) v.push_back(body());
    return spread(v);
}

// One reported figure: a table row and a JSON member.
struct Figure {
    // Empty for a heading, which the table prints and the JSON leaves out.
    std::string key;
    std::string text;  // as the table shows it
    std::string json;  // as the JSON holds it
};

// Filled in the order of the measurements and put out only at the end of main, so the table and
// the JSON keep the same order.
std::vector<Figure> figures;

// digits shapes the table's text alone; the JSON value keeps up to nine significant digits
// whatever the table rounds to.
void add(const std::string& key, const std::string& label, double value, const char* unit, int digits = 3) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %-58s %14.*f %s", label.c_str(), digits, value, unit);
    char js[64];
    std::snprintf(js, sizeof js, "%.9g", value);
    figures.push_back({key, buf, js});
}

// In the JSON a repeated figure becomes an object with min and median, where a single figure is a
// bare number. A reader of the file has to expect both forms.
void add(const std::string& key, const std::string& label, Spread s, const char* unit, int digits = 3) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "  %-58s %14.*f %s (median %.*f)", label.c_str(), digits, s.min, unit, digits,
                  s.median);
    char js[96];
    std::snprintf(js, sizeof js, "{\"min\":%.9g,\"median\":%.9g}", s.min, s.median);
    figures.push_back({key, buf, js});
}

void heading(const char* text) { figures.push_back({"", text, ""}); }

}  // namespace

// Exit status 2 means a refused argument, found before anything is measured; 1 means a failed run
// or call, or a JSON file that could not be composed or written.
int main(int argc, char** argv) {
    uint32_t pages = 256;
    int repeat = 5;
    std::string jsonPath;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Tested ahead of the branches below, so that an option at the end of the line is told it
        // lacks a value instead of being called unknown.
        if ((a == "--pages" || a == "--repeat" || a == "--json") && i + 1 == argc) {
            std::fprintf(stderr, "board_bench: %s needs a value\n", argv[i]);
            return 2;
        }
        if (a == "--pages" && i + 1 < argc) {
            // From block 100 on, 64 pages to a block, below the chip's top.
            if (!kesi::bench::numberOption("board_bench", "--pages", argv[++i], 1, 65536, pages)) return 2;
        } else if (a == "--repeat" && i + 1 < argc) {
            if (!kesi::bench::numberOption("board_bench", "--repeat", argv[++i], 1, 1000, repeat)) return 2;
        } else if (a == "--json" && i + 1 < argc) {
            jsonPath = argv[++i];
            // This object serves the check alone and is gone after the statement; a second one
            // composes the file once the figures exist.
            if (!kesi::bench::JsonFigures("board_bench", jsonPath).usable()) return 2;
        } else {
            std::fprintf(stderr,
                         "board_bench: '%s' is not an option: usage: board_bench [--pages N (1 to 65536)] "
                         "[--repeat R (1 to 1000)] [--json FILE]\n",
                         argv[i]);
            return 2;
        }
    }

    heading("board");
    {
        Board first(fwElf());  // the parsed image is shared by later boards of the process
        add("board.construction_s", "board construction, image already parsed",
            measure(repeat,
                    [] {
                        auto t0 = std::chrono::steady_clock::now();
                        Board b(fwElf());
                        // Called inside the timed part, so that what it costs counts as
                        // construction.
                        b.flash().chip();
                        return wallSince(t0);
                    }),
            "s", 4);
        std::vector<double> walls, rss;
        for (int i = 0; i < repeat; i++) {
            // One child run yields both figures. Its wall time includes starting the process and
            // waiting for its end, which the construction figure above does not.
            auto [wall, maxRss] = kesi::bench::kesiBoardRun(fwElf());
            walls.push_back(wall);
            rss.push_back(maxRss);
        }
        add("board.run_wall_s", "kesi-board run of the current image: wall", spread(walls), "s", 4);
        add("board.run_peak_rss_mb", "kesi-board run of the current image: peak resident memory", spread(rss), "MB", 1);
    }

    // CPU-bound firmware code: the CRC-32 over the largest carried image.
    heading("firmware CRC-32 over the largest carried image");
    {
        auto b = startedBoard();
        // The symbol names a variable that holds the image's address, hence the read through it.
        // The length is the word at offset 12, and the bytes summed start at offset 256.
        uint32_t begin = b->read32(b->symbol("begin_rom_image"));
        uint32_t len = b->read32(begin + 12);
        uint64_t instructions = 0;
        double modelled = 0;
        Spread wall = measure(repeat, [&] {
            // Board counters are read before the wall clock starts and again after it has stopped,
            // so reading them adds nothing to the wall figure. The same board serves every repeat,
            // so only differences count; the last repeat's instructions and modelled time are the
            // ones reported.
            uint64_t i0 = b->clock().instructions();
            double s0 = b->clock().seconds();
            auto t0 = std::chrono::steady_clock::now();
            call(*b, "KesiUtility_Crc32", {begin + 256, len});
            double w = wallSince(t0);
            instructions = b->clock().instructions() - i0;
            modelled = b->clock().seconds() - s0;
            return w;
        });
        add("crc.bytes", "bytes", len, "", 0);
        add("crc.instructions_per_byte", "instructions per byte", double(instructions) / len, "", 3);
        add("crc.modelled_s", "modelled time", modelled, "s", 4);
        add("crc.wall_s", "wall time", wall, "s", 4);
        // Taken from the shortest wall time, so this is the best speed seen: 50 million
        // instructions in 0.5 s give 100.
        add("crc.minstructions_per_s", "emulation speed", instructions / wall.min / 1e6, "M instructions/s", 1);
        add("crc.wall_per_modelled", "wall / modelled", wall.min / modelled, "", 3);
    }

    // The cost of a harness call of itself: a routine that returns at once.
    heading("call harness");
    {
        auto b = startedBoard();
        // Here the symbol's address itself is the argument, unlike the image pointer above, which
        // is read from memory first.
        uint32_t sem = b->symbol("_KesiNewlibSemaphore");
        const int calls = 20000;
        add("harness.call_us", "a call of a routine that returns at once",
            measure(repeat,
                    [&] {
                        auto t0 = std::chrono::steady_clock::now();
                        for (int i = 0; i < calls; i++) call(*b, "KesiKAL_SemGive", {sem});
                        // Seconds for the batch become microseconds per call: 0.1 s over 20000
                        // calls is 5 us.
                        return wallSince(t0) / calls * 1e6;
                    }),
            "us", 2);
    }

    // Page program and read-back through the drivers and the flash models, one harness call per step.
    char title[96];
    std::snprintf(title, sizeof title, "%u pages programmed and read back through the drivers (ECC on), per page",
                  pages);
    heading(title);
    {
        // Declared outside the lambda so they outlive it. Each repeat overwrites them, and the
        // last one's values are reported beside the spread of the wall times.
        double modelled = 0, busy = 0, bus = 0, own = 0;
        NandCounters counts;
        uint64_t instructions = 0;
        Spread wall = measure(repeat, [&] {
            // A new board for each repeat, so that every one programs the same blocks from the
            // same starting state. Its set-up lies before the clock and counter readings below and
            // is not counted.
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
            const NandCounters c0 = b->flash().counters();
            const uint64_t ps0 = b->clock().nowPs(), own0 = b->clock().firmwarePs(), i0 = b->clock().instructions();
            auto t0 = std::chrono::steady_clock::now();
            for (uint32_t p = 0; p < pages; p++) {
                // Page 0 goes to block 100; page 70 goes to page 6 of block 101, at byte address
                // (101 * 64 + 6) * 2048 = 13250560. The largest --pages, 65536, ends in block
                // 1123, and its addresses still fit 32 bits.
                uint32_t block = 100 + p / 64, page = p % 64;
                uint32_t addr = (block * 64 + page) * 2048;
                // NAND pages can be programmed only after their block is erased, so the first page
                // of each block pays for the erase. 256 pages take 4 erases, 65 pages take 2.
                if (page == 0) {
                    call(*b, "KesiRTSL_NandErase", {host, 0, addr});
                    call(*b, "KesiRTSL_NandWaitInt");
                    call(*b, "KesiRTSL_FioWaitCmdInt");
                    call(*b, "KesiRTSL_NandReadStatusResult");
                }
                // Every page makes ten harness calls: program, four waits, read, four waits. The
                // erase adds four per block, so 256 pages make 2576 calls, all of them inside the
                // wall figure.
                call(*b, "KesiRTSL_NandProgram", {host, 0, addr, buf, 0, 2048, 0, 2});
                for (const char* w : {"KesiRTSL_NandWaitInt", "KesiRTSL_FioWaitCmdInt", "KesiRTSL_FioWaitDmaInt",
                                      "KesiRTSL_FDmaWaitInt"})
                    call(*b, w);
                // The read is given the same buffer as the program; nothing here compares the
                // bytes.
                call(*b, "KesiRTSL_NandRead", {host, 0, addr, buf, 0, 2048, 0, 2});
                for (const char* w : {"KesiRTSL_FDmaWaitInt", "KesiRTSL_FioWaitCmdInt", "KesiRTSL_FioWaitDmaInt",
                                      "KesiRTSL_NandWaitInt"})
                    call(*b, w);
            }
            double w = wallSince(t0);
            const NandCounters c = b->flash().counters();
            // The clocks count picoseconds and the chip's busy time nanoseconds; all four become
            // seconds here so that they can be added and divided below.
            modelled = (b->clock().nowPs() - ps0) * 1e-12;
            own = (b->clock().firmwarePs() - own0) * 1e-12;
            busy = (c.busyNs - c0.busyNs) * 1e-9;
            bus = (c.busPs - c0.busPs) * 1e-12;
            instructions = b->clock().instructions() - i0;
            counts.erases = c.erases - c0.erases;
            counts.programs = c.programs - c0.programs;
            counts.reads = c.reads - c0.reads;
            return w;
        });
        const double n = pages;
        // Both ends of the spread are scaled to one page: 0.512 s for 256 pages is 2000 us.
        add("pages.wall_us", "wall (harness calls included)", Spread{wall.min / n * 1e6, wall.median / n * 1e6}, "us",
            1);
        add("pages.modelled_us", "modelled", modelled / n * 1e6, "us", 1);
        add("pages.busy_us", "chip busy (erase, program, read)", busy / n * 1e6, "us", 1);
        add("pages.bus_us", "bus cycles at the programmed timing", bus / n * 1e6, "us", 1);
        add("pages.firmware_us", "firmware's own time (instructions at the Cortex clock)", own / n * 1e6, "us", 1);
        add("pages.instructions", "instructions", instructions / n, "", 0);
        // What lies above 1 is modelled time that chip and bus time together do not account for.
        add("pages.modelled_per_busy_bus", "modelled / (busy + bus)", modelled / (busy + bus), "", 4);
        add("pages.wall_per_modelled", "wall / modelled", wall.min / modelled, "", 3);
        add("pages.erases", "erases in all", static_cast<double>(counts.erases), "", 0);
        add("pages.programs", "programs in all", static_cast<double>(counts.programs), "", 0);
        add("pages.reads", "reads in all", static_cast<double>(counts.reads), "", 0);
    }

    // The table is printed first, so it is there even if the JSON file then fails.
    for (const Figure& f : figures) std::printf("%s\n", f.text.c_str());
    if (!jsonPath.empty()) {
        kesi::bench::JsonFigures json("board_bench", jsonPath);
        FILE* out = json.file();
        if (!out) return 1;
        std::fprintf(out, "{");
        bool firstMember = true;
        for (const Figure& f : figures) {
            if (f.key.empty()) continue;
            // The comma goes before every member but the first, which leaves none trailing. The
            // value goes in unquoted because it is already a JSON number or object.
            std::fprintf(out, "%s\n  \"%s\": %s", firstMember ? "" : ",", f.key.c_str(), f.json.c_str());
            firstMember = false;
        }
        std::fprintf(out, "\n}\n");
        if (!json.write()) return 1;
    }
    return 0;
}
