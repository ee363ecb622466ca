// kesi-board: runs the programmer image on the emulated board as the boot ROM starts it, and
// reads the result record and the flash back as the host download tool does.
//   kesi-board run FIRMWARE.elf [options]     (kesi-board run --help lists them)
// Exit status: 0 for a good run, 1 for a run that failed (see runProblems), 2 for a usage
// error or bad input, found before the run; 3 for an internal error.
#include <unicorn/unicorn.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "Board.h"
#include "Cleanup.h"
#include "ConsoleView.h"
#include "File.h"
#include "NandFaultOptions.h"
#include "Report.h"
#include "ToolOptions.h"
#include "Verify.h"
#include "models/FlashUnit.h"

using namespace kesi::board;

namespace {

constexpr int kUsageError = 2;

// The flash fault options: the parsers of board/nand take each value and add to the run's
// faults. One line per option; its value form and help text show in --help. A list option
// may be repeated (the lists add up); a single value may be given once.
struct FaultOption {
    const char* name;
    FaultParse (*parse)(std::string_view, NandFaults&);
    const char* form = "LIST";
    const char* help = "a flash fault (README, \"Running\")";
    bool list = true;
};
constexpr FaultOption kFaultOptions[] = {
    {"--factory-bad", parseFactoryBad, "B,...",
     "blocks a fresh chip has marked bad (0x00 in spare byte 0 of pages 0 and 1)"},
    {"--fail-erase", parseFailErase, "B[:N],...",
     "erases of block B report failure (status 0xE1): B erases nothing; B:N erases the block but for N cells of "
     "each page that stay programmed (places drawn from --seed)"},
    {"--fail-program", parseFailProgram, "B[:P],...", "programs of block B, or of its page P, report failure"},
    {"--flip", parseFlip, "B[:P[:S]]:N[:seeded],...",
     "defective cells: N bits of sector S of page P of block B (every sector of the page without S, of every page "
     "without P) read flipped on every read, erased or not, after any erase; spread evenly, or with :seeded at "
     "places drawn from --seed"},
    {"--weak-page", parseWeakPage, "B[:P[:S]]:N[:seeded],...",
     "weak pages: as --flip, but the flips show only while the page is programmed, and the block's next erase that "
     "passes heals the page"},
    {"--stuck-busy", parseStuckBusy, "OP[:B[:P]],...",
     "the chip never becomes ready for OP: all, reset, erase[:B], program[:B[:P]] or read[:B[:P]]"},
    {"--dma-error", parseDmaError, "KIND[:B[:P]],...",
     "transfers covering block B (page P) end with a DMA error of KIND and move nothing: fio-read, fio-addr (FIO "
     "ReadError, AddrError); main- or spare- with bus, mem, addr (flash DMA BusError, MemError, AddrError) or "
     "desc-addr, desc-dma, desc-mem (DescAddrError, DescDmaError, DescMemError)"},
    {"--program-ecc-fail", parseProgramEccFail, "B[:P],...",
     "programs with BCH on that cover block B (page P) end with the FIO ECC report saying uncorrectable; the pages "
     "are programmed"},
    {"--lose-program", parseLostProgram, "B[:P],...",
     "programs of block B, or of its page P, report success but leave the page as it was"},
    {"--power-cut", parsePowerCut, "T",
     "the power fails T seconds of modelled time into the run (0.25, 2e-3; at most 10000000): the chip operation "
     "in flight is left part done, the run ends with exit power_cut",
     false},
    {"--power-cut-op", parsePowerCutOp, "N",
     "the power fails during the Nth chip operation of the run (erases, programs, reads and resets count, from 1; "
     "read ID does not), part of the way through as --seed draws it",
     false},
    {"--seed", parseSeed, "N",
     "the seed of every choice left to chance (seeded flip places, erase residues, what a power cut leaves); "
     "default 0",
     false},
};

struct Options {
    std::string elf;
    bool console = false;
    bool json = false;
    bool verify = false;
    std::string nandIn, nandOut;
    BoardConfig config;
};

std::string versionText() {
    const unsigned v = uc_version(nullptr, nullptr);  // major, minor, patch, extra: one byte each
    return std::string("kesi-board ") + KESI_BOARD_VERSION + " (Unicorn " + std::to_string(v >> 24) + "." +
           std::to_string(v >> 16 & 0xFF) + "." + std::to_string(v >> 8 & 0xFF) + ")";
}

void addOptions(CLI::App& run, Options& o) {
    run.add_option("FIRMWARE", o.elf, "the programmer image (fwprog.elf) to load at 0x00100000 and start")
        ->required()
        ->type_name("FIRMWARE.elf");
    run.add_flag("--console", o.console,
                 "show the firmware's console messages as they are composed (on stderr with --json); progress lines "
                 "update in place on a terminal");
    run.add_flag("--json", o.json, "print one JSON object instead of the tables (schema: README, \"JSON output\")");
    run.add_flag("--verify", o.verify,
                 "read the flash back after the hand-back and check every partition that carries an image; exit "
                 "status 1 when one reported programmed does not hold its image");
    run.add_option("--max-instructions", o.config.maxInstructions,
                   "end the run as a hang after N instructions (default 40000000000)")
        ->type_name("N")
        ->transform(kesi::tools::wholeNumber(0, UINT64_MAX));
    run.add_option("--max-seconds", o.config.maxModelledSeconds,
                   "end the run as a hang after S seconds of modelled time (default 3600; at most 10000000)")
        ->type_name("S")
        ->transform(kesi::tools::seconds());
    run.add_option("--nand-in", o.nandIn,
                   "load the chip from a raw dump: 2048 x 64 x 2112 bytes, each page's main bytes then its spare bytes")
        ->type_name("FILE")
        ->check(kesi::tools::inputFile());
    // Refused now, so that a run is not spent on a dump that cannot be kept.
    run.add_option("--nand-out", o.nandOut, "save the chip's contents in the same layout at the end of the run")
        ->type_name("FILE")
        ->check(kesi::tools::outputFile());
    for (const FaultOption& f : kFaultOptions)
        run.add_option(
               f.name,
               [&o, &f](const CLI::results_t& values) {
                   for (const std::string& v : values)
                       if (FaultParse p = f.parse(v, o.config.nandFaults); !p.ok())
                           throw CLI::ValidationError(f.name, p.error);
                   // The faults of the options before this one fit: a misfit is this option's.
                   if (FaultParse p = checkFaultsFit(o.config.nandFaults, o.config.nand); !p.ok())
                       throw CLI::ValidationError(f.name, p.error);
                   return true;
               },
               std::string(f.help) + (f.list ? "; repeated options add up" : ""))
            ->type_name(f.form)
            ->type_size(1)
            ->expected(1)
            ->multi_option_policy(f.list ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::Throw);
    run.add_flag("--write-protect", o.config.nandFaults.writeProtected,
                 "the chip stays write-protected: erases and programs report status 0x60");
    run.footer(
        "Numbers: N is a whole number, decimal without leading zeros or 0x hexadecimal; S and T are seconds, decimal "
        "(2.5, .25, 2e-3).\n"
        "Exit status: 0 when the run handed back with no access the board does not model, no cache coherence "
        "violation, a result record that reports every carried image programmed (with --verify, each verified) and "
        "no power cut asked for that never came; 1 otherwise; 2 for a usage error or bad input, found before the run; "
        "3 for an internal error.");
}

int runBoard(Options& o) {
    // A dump saved back over the dump the run started from is fine; over the image, it is lost.
    if (!o.nandOut.empty() && kesi::hostio::sameFile(o.nandOut, o.elf)) {
        std::cerr << "kesi-board: --nand-out: " << o.nandOut << " is the run's image " << o.elf
                  << "; the image would be lost\n";
        return kUsageError;
    }
    BoardConfig config = o.config;
    std::unique_ptr<ConsoleView> view;
    if (o.console) {
        // With --json, stdout carries the JSON alone.
        view = std::make_unique<ConsoleView>(o.json ? std::cerr : std::cout, isatty(o.json ? 2 : 1));
        config.consoleSink = [&view](const std::string& m) { view->write(m); };
    }
    std::optional<Board> board;
    std::optional<VerifyInput> verifyInput;
    RunReport report;
    try {
        board.emplace(o.elf, config);
        // The chip is built before the run: a fault it refuses is bad input.
        board->flash().chip();
        // The report judges the result record by the image table; the read-back needs its data
        // and a chip it can read.
        checkImageUses(board->elf(), {imageTableUse(), verifierUse()});
        report.table = readImageTable(board->elf());
        if (o.verify) {
            verifyInput = verifyInputFromElf(board->elf(), report.table);
            checkReadable(board->flash().chip().geometry(), verifyInput->eccBits);
        }
    } catch (const ElfError& e) {
        std::cerr << "kesi-board: " << e.what() << "\n";
        return kUsageError;
    } catch (const ModelError& e) {
        std::cerr << "kesi-board: " << e.what() << "\n";
        return kUsageError;
    } catch (const VerifyError& e) {
        std::cerr << "kesi-board: --verify: " << e.what() << "\n";
        return kUsageError;
    }
    try {
        if (!o.nandIn.empty()) board->flash().chip().loadDump(o.nandIn);
    } catch (const ModelError& e) {
        std::cerr << "kesi-board: --nand-in: " << optionMessage(e) << "\n";
        return kUsageError;
    }

    const auto start = std::chrono::steady_clock::now();
    report.run = board->run();
    report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (view) view->finish();
    // The run happened: a dump that cannot be saved is one of its problems, and the report stays whole.
    if (!o.nandOut.empty()) {
        try {
            board->flash().chip().saveDump(o.nandOut);
        } catch (const kesi::hostio::FileError& e) {
            report.failedSaves.push_back(std::string("--nand-out: ") + e.what());
        }
    }
    if (verifyInput) report.verify = verifyFlash(board->flash().chip(), *verifyInput, board->readResult());

    if (o.json)
        std::cout << runJson(*board, report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    else
        printRun(std::cout, *board, report);
    return runProblems(*board, report).empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    kesi::hostio::installCleanup();
    CLI::App app("Runs the NAND flash programmer image on the emulated board and reads back what a host sees.",
                 "kesi-board");
    app.set_version_flag("--version", versionText, "print the version and exit");
    app.require_subcommand(1);
    CLI::App* run = app.add_subcommand("run", "run FIRMWARE.elf from its entry point to the hand-back");
    Options o;
    addOptions(*run, o);
    // CLI11 calls any word that is not a subcommand a missing subcommand.
    if (argc == 1 || (argv[1][0] != '-' && std::string_view(argv[1]) != "run")) {
        std::cerr << "kesi-board: "
                  << (argc == 1 ? "no subcommand" : "'" + std::string(argv[1]) + "' is not a subcommand")
                  << ": expected run FIRMWARE.elf [options] (kesi-board run --help)\n";
        return kUsageError;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::cerr << "kesi-board: " << e.what() << "\nRun 'kesi-board run --help' for the options.\n";
        return kUsageError;
    }
    try {
        return runBoard(o);
    } catch (const std::exception& e) {
        std::cerr << "kesi-board: " << e.what() << "\n";
        return 3;
    }
}
