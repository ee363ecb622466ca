// kesi-board: runs the programmer image on the emulated board.
//   kesi-board run fwprog.elf [--console] [--json] [--max-instructions N] [--max-seconds S]
//              [--nand-in FILE] [--nand-out FILE] [flash fault options, see usage()]
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Board.h"
#include "Report.h"
#include "models/FlashUnit.h"

using namespace kesi::board;

namespace {

int usage() {
    std::cerr << "usage: kesi-board run FIRMWARE.elf [--console] [--json] [--max-instructions N] [--max-seconds S]\n"
                 "         [--nand-in FILE] [--nand-out FILE] [--factory-bad B,...] [--fail-erase B,...]\n"
                 "         [--fail-program B[:P],...] [--lose-program B[:P],...] [--flip B:P:S:N,...]\n"
                 "         [--stuck-busy OP[:B[:P]],...] [--dma-error KIND[:B[:P]],...] [--program-ecc-fail B[:P],...]\n"
                 "         [--write-protect]\n";
    return 2;
}

// The flash fault options, each parsed into the run's NandFaults.
struct FaultOption {
    const char* name;
    FaultParse (*parse)(std::string_view, NandFaults&);
};
constexpr FaultOption kFaultOptions[] = {
    {"--factory-bad", parseFactoryBad},          {"--fail-erase", parseFailErase},
    {"--fail-program", parseFailProgram},        {"--lose-program", parseLostProgram},
    {"--flip", parseFlip},                       {"--stuck-busy", parseStuckBusy},
    {"--dma-error", parseDmaError},              {"--program-ecc-fail", parseProgramEccFail},
};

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
    std::string nandIn, nandOut;
    for (int i = 3; i < argc; i++) {
        std::string opt = argv[i];
        double v = 0;
        const FaultOption* fault = nullptr;
        for (const FaultOption& f : kFaultOptions)
            if (opt == f.name) fault = &f;
        if (fault && i + 1 < argc) {
            FaultParse p = fault->parse(argv[++i], config.nandFaults);
            if (!p.ok()) {
                std::cerr << "kesi-board: " << opt << ": " << p.error << "\n";
                return usage();
            }
        } else if (opt == "--write-protect") {
            config.nandFaults.writeProtected = true;
        } else if ((opt == "--nand-in" || opt == "--nand-out") && i + 1 < argc) {
            (opt == "--nand-in" ? nandIn : nandOut) = argv[++i];
        } else if (opt == "--json") {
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
        try {
            // The chip is built here so that a fault outside it or a bad dump is bad input.
            NandChip& chip = board.flash().chip();
            if (!nandIn.empty()) chip.loadDump(nandIn);
        } catch (const ModelError& e) {
            std::cerr << "kesi-board: " << e.what() << "\n";
            return 2;
        }
        RunResult r = board.run();
        if (!nandOut.empty()) board.flash().chip().saveDump(nandOut);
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
