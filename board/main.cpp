// kesi-board: runs the programmer image on the emulated board.
//   kesi-board run fwprog.elf [--console] [--json] [--max-instructions N] [--max-seconds S]
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Board.h"
#include "Report.h"

using namespace kesi::board;

namespace {

int usage() {
    std::cerr << "usage: kesi-board run FIRMWARE.elf [--console] [--json] [--max-instructions N] [--max-seconds S]\n";
    return 2;
}

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "run") return usage();
    std::string elf = argv[2];
    BoardConfig config;
    bool json = false;
    bool console = false;
    for (int i = 3; i < argc; i++) {
        std::string opt = argv[i];
        double v = 0;
        if (opt == "--json") {
            json = true;
        } else if (opt == "--console") {
            console = true;
        } else if (opt == "--max-instructions" && i + 1 < argc && parseNumber(argv[i + 1], v)) {
            config.maxInstructions = static_cast<uint64_t>(v);
            i++;
        } else if (opt == "--max-seconds" && i + 1 < argc && parseNumber(argv[i + 1], v)) {
            config.maxModelledSeconds = v;
            i++;
        } else {
            std::cerr << "kesi-board: bad option " << opt << "\n";
            return usage();
        }
    }
    // With --json the live console would mix with the JSON on stdout: it goes to stderr then.
    config.liveConsole = console && !json;
    try {
        Board board(elf, config);
        RunResult r = board.run();
        if (json) {
            if (console)
                for (const auto& m : board.console()) std::cerr << m;
            std::cout << runJson(board, r) << "\n";
        } else {
            printRun(std::cout, board, r);
        }
        return r.exit == Exit::Handback ? 0 : 1;
    } catch (const ElfError& e) {
        std::cerr << "kesi-board: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "kesi-board: " << e.what() << "\n";
        return 3;
    }
}
