// How the board reports the end of a run and what it hands to a user: halts, hangs,
// faults, the hand-back, the command line and its JSON.
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "CpuBus.h"
#include "FwTest.h"
#include "KesiCSL_NAND.h"
#include "KesiCSL_UART.h"
#include "Report.h"
#include "models/FlashUnit.h"
#include "models/Rct.h"
#include "models/RegisterFile.h"

using namespace kesi::board;
using namespace kesi::test;

// The run ends by a jump to address 0, so the final pc belongs to no function. The report has to
// name main, the function that made the jump, and the two expectations on function and pc hold
// that pair together.
TEST(BoardEnds, HandbackIsReportedWithTheFunctionThatJumped) {
    Board b(fwElf("fwprog-small"));
    RunResult r = b.run();
    EXPECT_EQ(r.exit, Exit::Handback) << describe(r);
    EXPECT_EQ(r.function, "main");
    EXPECT_EQ(r.pc, 0u);
    EXPECT_GT(r.instructions, 0u);
    // Instructions run at most at the Cortex clock main sets; the flash waits come on top.
    EXPECT_GT(r.modelledSeconds, r.instructions / static_cast<double>(b.deviceAs<RctModel>("RCT").cortexClockHz()))
        << "instructions at the Cortex clock and the flash's busy time";
}

// A branch to itself can make no progress, so the board reports Halt at once instead of spending a
// budget and reporting Hang. The test calls such an instruction directly and expects its own
// address back as pc.
TEST(BoardEnds, EndlessLoopIsAHaltInTheRoutineThatLoops) {
    auto b = startedBoard();
    // 0xEAFFFFFE is an unconditional ARM branch with an offset of -2 words. The ARM pc reads 8
    // bytes ahead, so -8 + 8 lands on the branch itself. The all-ones mask asks for exactly this
    // word, which leaves out conditional branches and other offsets.
    auto loops = b->findArmInstructions(0xFFFFFFFF, 0xEAFFFFFE);  // b .
    // main's closing loop (never reached in a run) serves as a precondition-halt stand-in.
    uint32_t inMain = 0;
    // The last match inside main wins. With no match inMain stays 0, and the assertion below stops
    // the test before it would call address 0, which the board treats as a hand-back.
    for (uint32_t a : loops)
        if (b->elf().functionAt(a) == "main") inMain = a;
    ASSERT_NE(inMain, 0u);
    RunResult r = b->callAddress(inMain);
    EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
    EXPECT_EQ(r.function, "main");
    EXPECT_EQ(r.pc, inMain);
}

// Where a run ends and where a guest error happens are told by function name: a C++ name
// without its parameter list, also for a routine in an anonymous namespace.
TEST(BoardEnds, FunctionsAreNamedWithoutTheirParameterLists) {
    auto b = startedBoard();
    for (const char* name : {"main", "KesiUtility_Crc32", "(anonymous namespace)::Crc32WithWordTables"}) {
        SCOPED_TRACE(name);
        const uint32_t address = b->symbol(name);
        EXPECT_EQ(b->elf().functionAt(address), name);
        // Eight bytes in is the third ARM instruction of the routine. The lookup must therefore
        // work on the range a function covers and not only on its start address, since a fault or
        // a loop is usually found in the middle of a body.
        EXPECT_EQ(b->elf().functionAt(address + 8), name);
    }
}

TEST(BoardEnds, BudgetsEndAWaitThatNeverEnds) {
    // Core 1 stays waiting in the reset handler, so neither a hand-back nor a fault ends this run;
    // a budget has to. The first board is stopped by its instruction count, the second by modelled
    // time.
    BoardConfig c;
    c.core = 1;
    c.maxInstructions = 1000000;
    Board b(fwElf(), c);
    b.mapRam(0xDEADB000, 0x1000);
    RunResult r = b.run();
    EXPECT_EQ(r.exit, Exit::Hang) << describe(r);
    EXPECT_EQ(r.function, "_KesiResetHandler");
    EXPECT_LE(r.instructions, 1000000u);
    // Blocks are run whole or not at all, so the count can stop a little short of the budget. Any
    // total from 999901 to 1000000 passes; a lower one would mean the run ended for some other
    // reason.
    EXPECT_GT(r.instructions, 1000000u - 100u) << "stopped at the block that would pass the budget";

    BoardConfig t = c;
    // Lifting the instruction budget to the largest value leaves modelled time as the limit that
    // can be hit. The detail text must then name that limit, since both budgets end in the same
    // Exit::Hang.
    t.maxInstructions = UINT64_MAX;
    t.maxModelledSeconds = 0.001;
    Board b2(fwElf(), t);
    b2.mapRam(0xDEADB000, 0x1000);
    r = b2.run();
    EXPECT_EQ(r.exit, Exit::Hang) << describe(r);
    EXPECT_NE(r.detail.find("modelled-time"), std::string::npos);
    // The time check may also overshoot or stop early by a block, hence the tolerance: 0.9 to 1.1
    // ms passes for a limit of 1 ms.
    EXPECT_NEAR(r.modelledSeconds, 0.001, 0.0001);
}

// Each part takes a board of its own, so the state a fault leaves behind cannot colour the next
// result. Exit::Fault is the same for all four; the detail text is what tells them apart.
TEST(BoardEnds, FaultsNameWhatHappenedAndWhere) {
    auto b = startedBoard();
    RunResult r = b->call("stop");
    EXPECT_EQ(r.exit, Exit::Fault);
    EXPECT_NE(r.detail.find("breakpoint"), std::string::npos) << r.detail;
    EXPECT_EQ(r.function, "stop");

    auto b2 = startedBoard();
    uint32_t code = b2->alloc(8);
    // This encoding is permanently undefined in the ARM instruction set, so the fault does not
    // depend on which CPU features are modelled.
    b2->write32(code, 0xE7F000F0);  // udf
    r = b2->callAddress(code);
    EXPECT_EQ(r.exit, Exit::Fault);
    // The first letter is left out of the search so that the message matches with a capital or a
    // small i.
    EXPECT_NE(r.detail.find("nvalid instruction"), std::string::npos) << r.detail;

    auto b3 = startedBoard();
    uint32_t load = b3->alloc(16);
    b3->write32(load, 0xE5900000);      // ldr r0, [r0]
    b3->write32(load + 4, 0xE12FFF1E);  // bx lr
    // The argument arrives in r0, which the load uses as its address. The address in the fault
    // text must therefore be the very value passed here, 0xC0000000, printed with capital hex
    // digits.
    r = b3->callAddress(load, {0xC0000000});
    EXPECT_EQ(r.exit, Exit::Fault);
    EXPECT_NE(r.detail.find("unmapped read"), std::string::npos) << r.detail;
    EXPECT_NE(r.detail.find("0xC0000000"), std::string::npos) << r.detail;

    // A register page holds blocks in part only: the rest of it is no register.
    auto b4 = startedBoard();
    load = b4->alloc(16);
    b4->write32(load, 0xE5900000);
    b4->write32(load + 4, 0xE12FFF1E);
    // Unlike 0xC0000000 above, this address lies in a page that is mapped for registers, so the
    // engine itself raises no unmapped read. The board has to notice that no block claims the
    // offset and turn the access into a fault.
    r = b4->callAddress(load, {0xE00010F0});  // between the FIO block and the NAND controller
    EXPECT_EQ(r.exit, Exit::Fault);
    EXPECT_NE(r.detail.find("outside every register block"), std::string::npos) << r.detail;
}

TEST(BoardEnds, CallHarnessPassesStackArgumentsAndReturnsR0) {
    auto b = startedBoard();
    uint32_t code = b->alloc(16);
    // The ARM calling convention puts the first four arguments in r0 to r3 and the rest on the
    // stack: the fifth, 5, at [sp] and the sixth, 0x600D, at [sp, #4]. Loading the sixth shows
    // that both the order and the spacing on the stack are right.
    b->write32(code, 0xE59D0004);      // ldr r0, [sp, #4]   (the sixth argument)
    b->write32(code + 4, 0xE12FFF1E);  // bx lr
    RunResult r = b->callAddress(code, {1, 2, 3, 4, 5, 0x600D});
    ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
    EXPECT_EQ(b->returnValue(), 0x600Du);
}

TEST(BoardRegisters, StandInsLogEveryAccessAndTheTraceRecordsIt) {
    auto b = startedBoard();
    // The UART is modelled: a stand-in takes its place for this test.
    b->addDevice(std::make_unique<RegisterFile>(*b, "UART0", 0xE8005000, 0x1000));
    // The two accesses below are provoked on purpose. Announcing the kind keeps them from the
    // guest-error observer when the board goes, while they still show up in unmodelledAccesses().
    b->expectGuestErrors({GuestErrorKind::Unmodelled});
    uint32_t code = b->alloc(16);
    b->write32(code, 0xE5801000);      // str r1, [r0]
    b->write32(code + 4, 0xE5900000);  // ldr r0, [r0]
    b->write32(code + 8, 0xE12FFF1E);  // bx lr
    b->startTrace();
    RunResult r = b->callAddress(code, {0xE8005004, 0x5A});  // a UART register
    auto trace = b->stopTrace();
    ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
    EXPECT_EQ(b->returnValue(), 0x5Au);
    // The size is asserted, not just expected, because the lines below index the trace. Exactly
    // two entries also shows that instruction fetches and the call itself add nothing to it.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_TRUE(trace[0].write);
    EXPECT_EQ(trace[0].block, "UART0");
    EXPECT_EQ(trace[0].offset, 4u);
    EXPECT_EQ(trace[0].value, 0x5Au);
    EXPECT_FALSE(trace[1].write);
    ASSERT_EQ(b->unmodelledAccesses().size(), 2u);
    EXPECT_EQ(b->unmodelledAccesses()[0].block, "UART0");
}

// ---- guest errors ----------------------------------------------------------------------------

namespace {

constexpr uint32_t kUart0 = KESI_UART0_BASE_ADDR;

// A register block whose read throws a standard exception and whose write throws something else.
class ThrowingBlock : public Device {
public:
    explicit ThrowingBlock(Board& b) : Device(b, "UART0", kUart0, 0x1000) {}
    uint32_t read(uint32_t, unsigned) override { throw std::logic_error("the test block refuses reads"); }
    // An int is not derived from std::exception, so a handler for that class would miss it. The
    // board must also catch everything else, and having no what() to quote it reports an unknown
    // type.
    void write(uint32_t, unsigned, uint32_t) override { throw 42; }
};

// A routine of harness code that only returns.
uint32_t returnOnly(Board& b) {
    uint32_t code = b.alloc(8);
    b.write32(code, 0xE12FFF1E);  // bx lr
    return code;
}

// Swaps the process-wide guest-error observer for one that collects, for one scope.
struct CollectGuestErrors {
    std::vector<GuestError> seen;
    // Declared after seen on purpose: members are built in declaration order, and initialising
    // saved installs the observer, which may append to seen from then on.
    GuestErrorObserver saved;
    CollectGuestErrors()
        : saved(setGuestErrorObserver(
              [this](const std::vector<GuestError>& e) { seen.insert(seen.end(), e.begin(), e.end()); })) {}
    // The destructor body runs before the members are destroyed, so the former observer is back in
    // place before seen goes away.
    ~CollectGuestErrors() { setGuestErrorObserver(std::move(saved)); }
};

}  // namespace

TEST(BoardGuestErrors, AnExceptionInsideABoardCallbackEndsTheRunAsAModelError) {
    struct Case {
        const char* what;
        BoardConfig config;
        // Gets a fresh board and a bus on it, causes one exception inside a callback and returns
        // the run's result. The cases reach the callbacks by different ways: a code hook, a
        // register read, a register write and the NAND controller's command register.
        std::function<RunResult(Board&, CpuBus&)> provoke;
        const char* message;
    };
    BoardConfig faultPastTheChip;
    // The chip has blocks 0 to 2047, so 5000 cannot be honoured. The bad number is accepted with
    // the configuration and is objected to when the chip is built.
    faultPastTheChip.nandFaults.failErase = {5000};
    const Case cases[] = {
        {"code hook",
         {},
         [](Board& b, CpuBus&) {
             uint32_t code = returnOnly(b);
             // The hook sits on the first instruction of the routine, so the exception is thrown
             // while the engine is running guest code. It must not travel through the engine's C
             // frames; the board has to hold it, stop the engine and report it.
             b.hookCode(code, [] { throw std::runtime_error("the test hook gives up"); });
             return b.callAddress(code);
         },
         "the test hook gives up"},
        {"register read",
         {},
         [](Board& b, CpuBus& bus) {
             b.addDevice(std::make_unique<ThrowingBlock>(b));
             return bus.tryRead(kUart0 + 4);
         },
         "the test block refuses reads"},
        {"register write, not a standard exception",
         {},
         [](Board& b, CpuBus& bus) {
             b.addDevice(std::make_unique<ThrowingBlock>(b));
             return bus.tryWrite(kUart0 + 4, 1);
         },
         "unknown type"},
        // The chip is built at the first command: its fault list names a block it lacks.
        {"NAND chip inside the controller model", faultPastTheChip,
         [](Board&, CpuBus& bus) {
             return bus.tryWrite(KESI_NAND_BASE_ADDR + offsetof(KESI_NAND_REG_s, Command), KESI_NAND_CMD_RESET);
         },
         "nand: block 5000 is past the chip (2048 blocks)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start-up has to succeed with the faulty NAND configuration too, because the error
        // belongs to the access made by provoke and not to the building of the board.
        auto b = startedBoard(c.config);
        b->expectGuestErrors({GuestErrorKind::Model});
        CpuBus bus(*b);
        RunResult r = c.provoke(*b, bus);
        EXPECT_EQ(r.exit, Exit::ModelError) << describe(r);
        EXPECT_NE(r.detail.find(c.message), std::string::npos) << r.detail;
        // One exception must give one record. A second entry would mean that the error was noted
        // both in the callback and again when the run ended.
        ASSERT_EQ(b->guestErrors().size(), 1u);
        EXPECT_EQ(b->guestErrors()[0].kind, GuestErrorKind::Model);
        EXPECT_EQ(b->guestErrors()[0].what, r.detail);
        // The engine stopped cleanly: the board runs the next call as before.
        EXPECT_EQ(b->callAddress(returnOnly(*b)).exit, Exit::Returned);
    }
}

TEST(BoardGuestErrors, ABoardHandsItsUnexpectedGuestErrorsToTheObserverWhenItGoes) {
    // Declared outside the scope of the boards, so that it is still alive and installed when their
    // destructors report.
    CollectGuestErrors collect;
    {
        auto b = startedBoard();
        // A stand-in for the UART: the firmware's read-modify-write of the line control word.
        b->addDevice(std::make_unique<RegisterFile>(*b, "UART0", kUart0, 0x1000));
        callOk(*b, "KesiCSL_UartSetDataBits", {kUart0, KESI_UART_DATA_8_BIT});
        EXPECT_TRUE(collect.seen.empty()) << "told when the board goes, not before";
    }
    // Asserted because seen[0] and seen.back() are used further down and would be undefined on an
    // empty vector.
    ASSERT_FALSE(collect.seen.empty());
    for (const GuestError& e : collect.seen) {
        EXPECT_EQ(e.kind, GuestErrorKind::Unmodelled);
        EXPECT_EQ(e.function, "KesiCSL_UartSetDataBits");
        EXPECT_NE(e.what.find("UART0+0x00C"), std::string::npos) << e.what;
        EXPECT_NE(describe(e).find("unmodelled access in KesiCSL_UartSetDataBits"), std::string::npos) << describe(e);
    }
    // The errors must come in the order they happened. A read-modify-write reads first and writes
    // last, so the read is at the front and the write of the new value at the back.
    EXPECT_NE(collect.seen[0].what.find("read of 4 bytes"), std::string::npos) << collect.seen[0].what;
    EXPECT_NE(collect.seen.back().what.find("write of 0x00000003"), std::string::npos) << collect.seen.back().what;

    // Expected kinds are kept back; the others still reach the observer.
    collect.seen.clear();
    {
        auto b = startedBoard();
        b->expectGuestErrors({GuestErrorKind::Unmodelled});
        b->addDevice(std::make_unique<RegisterFile>(*b, "UART0", kUart0, 0x1000));
        // Causes an unmodelled access, the kind just announced. The DMA read that follows causes a
        // coherence error, which was not. One error of each kind shows that the filter goes by
        // kind and does not silence the whole board.
        CpuBus(*b).write(kUart0 + 4, 1);
        std::vector<uint8_t> bytes(4);
        b->dmaRead(b->symbol("g_FioBuf"), bytes.data(), bytes.size());  // no clean before a device reads
    }
    ASSERT_EQ(collect.seen.size(), 1u);
    EXPECT_EQ(collect.seen[0].kind, GuestErrorKind::Coherence);
    EXPECT_NE(collect.seen[0].what.find("not cleaned"), std::string::npos) << collect.seen[0].what;
}

TEST(BoardCommand, JsonReportAndBadInput) {
    std::string out;
    // Standard error is not merged in here, so out holds what a program reading the JSON from
    // standard output would get.
    ASSERT_EQ(runCommand(boardExe() + " run " + fwElf("fwprog-small") + " --json", &out), 0);
    for (const char* key : {"\"exit\":\"handback\"", "\"function\":\"main\"",
                            "\"result\":{\"address\":\"0x042B0000\",\"magic\":\"0xB0329AC3\"",
                            "\"instructions\":", "\"modelled_seconds\":", "\"console\":[\"\\u001b[4l\",\"\\r\\n\","})
        EXPECT_NE(out.find(key), std::string::npos) << key << " in " << out;

    struct {
        const char* why;
        // The cases fail at different stages: opening the file, recognising its format, finding
        // something to load, and reading the options. The object file is a valid ELF but was never
        // linked, so it offers no segment at the load address.
        std::string args;
    } bad[] = {{"no such file", "run /nonexistent.elf"},
               {"not an ARM ELF", "run " + boardExe()},
               {"no loadable segment at 0x00100000",
                "run " + std::string(KESI_FW_DIR) + "/CMakeFiles/fw_comsvc.dir/comsvc/KesiSys/KesiUtility.cpp.obj"},
               {"bad option", "run " + fwElf() + " --frobnicate"}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.why);
        // Errors go to standard error, so it is merged into the captured text. Status 2 stands for
        // bad input, as opposed to 1 for a run that ended with problems.
        EXPECT_EQ(runCommand(boardExe() + " " + c.args + " 2>&1", &out), 2);
        EXPECT_NE(out.find("kesi-board"), std::string::npos) << out;
    }
}

TEST(BoardTime, CountsArmAndThumbInstructionsExactly) {
    auto b = startedBoard();
    uint32_t arm = b->alloc(16);
    b->write32(arm, 0xE3A00005);      // mov r0, #5
    b->write32(arm + 4, 0xE2800001);  // add r0, r0, #1
    b->write32(arm + 8, 0xE12FFF1E);  // bx lr
    // The clock has already counted the start-up, so only the difference across the call is
    // compared. The closing bx lr is counted as well, which makes it 3.
    uint64_t before = b->clock().instructions();
    ASSERT_EQ(b->callAddress(arm).exit, Exit::Returned);
    EXPECT_EQ(b->clock().instructions() - before, 3u);
    EXPECT_EQ(b->returnValue(), 6u);

    // Thumb-2 mixes 16- and 32-bit instructions: movs, adds, mov.w, bx.
    uint32_t thumb = b->alloc(16);
    // Five halfwords but four instructions, since 0xF04F 0x0100 together form mov.w r1, #0.
    // Dividing the block's 10 bytes by 2 would give 5 and dividing by 4 would give 2; the expected
    // 4 needs the instructions themselves to be told apart.
    const uint16_t code[] = {0x2005, 0x3001, 0xF04F, 0x0100, 0x4770};
    b->writeMem(thumb, code, sizeof code);
    before = b->clock().instructions();
    // Bit 0 of the address selects Thumb state, as for a bx instruction. It is not part of the
    // location, so the code was written to the even address.
    ASSERT_EQ(b->callAddress(thumb | 1).exit, Exit::Returned);
    EXPECT_EQ(b->clock().instructions() - before, 4u);
    EXPECT_EQ(b->returnValue(), 6u);
}

// The instruction budget is a count of instructions that run: a block that would pass it does
// not run, and the count stays at what ran.
TEST(BoardTime, TheInstructionBudgetIsTheMostThatRun) {
    // The budget covers everything since reset, start-up included. The count at main is measured
    // first so that the cases can state what is left for the call alone.
    const uint64_t atMain = startedBoard()->clock().instructions();
    // The routine is one block of three instructions. With 2 left it would end at 3, so nothing of
    // it runs and r0 keeps its 0; with 3 left it fits exactly and r0 becomes 5 + 1 = 6; with 4
    // left it still runs 3.
    const struct {
        uint64_t budget;  // beyond main
        Exit exit;
        uint32_t r0;
        uint64_t ran;
    } cases[] = {{0, Exit::Hang, 0, 0}, {2, Exit::Hang, 0, 0}, {3, Exit::Returned, 6, 3}, {4, Exit::Returned, 6, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        BoardConfig config;
        config.maxInstructions = atMain + c.budget;
        auto b = startedBoard(config);
        // The cases rest on start-up taking the same number of instructions in each run. If that
        // ever varied, the sums below would mean nothing, so the test stops here.
        ASSERT_EQ(b->clock().instructions(), atMain);
        const uint32_t arm = b->alloc(16);
        b->write32(arm, 0xE3A00005);      // mov r0, #5
        b->write32(arm + 4, 0xE2800001);  // add r0, r0, #1
        b->write32(arm + 8, 0xE12FFF1E);  // bx lr
        // The explicit 0 gives r0 a known value, which lets the check below tell a block that did
        // not run from one that did.
        const RunResult r = b->callAddress(arm, {0});
        EXPECT_EQ(r.exit, c.exit) << describe(r);
        // The result's count is the total since reset, like the budget, and not the count of this
        // call. That is why atMain is added.
        EXPECT_EQ(r.instructions, atMain + c.ran);
        EXPECT_EQ(b->returnValue(), c.r0) << "the block past the budget did not run";
    }
}

namespace {

// kesi-board's stdout and stderr together, and its exit status.
struct Command {
    int status;
    std::string out;
};
// Any exit status is passed on without a check, so callers can examine failures too. The merged
// output suits searches for messages but not the parsing of JSON, for which parsedRun keeps to
// standard output.
Command board(const std::string& args) {
    Command c;
    c.status = runCommand(boardExe() + " " + args + " 2>&1", &c.out);
    return c;
}

// Expects status 0 and then parses the whole of standard output as a single JSON document. Any
// stray text there makes the parser throw, which fails the calling test.
nlohmann::json parsedRun(const std::string& args) {
    std::string out;
    EXPECT_EQ(runCommand(boardExe() + " " + args, &out), 0) << args;
    nlohmann::json j = nlohmann::json::parse(out);
    j.erase("wall_seconds");  // host time differs from run to run
    return j;
}

}  // namespace

TEST(BoardCommand, OptionsGoInAnyOrderAroundTheImage) {
    const std::string elf = fwElf("fwprog-small");
    const nlohmann::json first = parsedRun("run --json " + elf);
    // The two limits lie far beyond what the small image needs, so giving them must not alter the
    // result. Comparing whole documents catches an option that is swallowed or taken for the image
    // path in one of the orders.
    for (const std::string& args :
         {"run " + elf + " --json", "run --max-seconds 3600 " + elf + " --json --max-instructions 40000000000",
          "run --json --max-instructions=40000000000 " + elf + " --max-seconds=3600"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(parsedRun(args), first);
    }
    const nlohmann::json faults = parsedRun("run --json --factory-bad 5,700 " + elf);
    // Shows that bad blocks do change the report. Without this the comparison below would also
    // pass if the option were ignored.
    EXPECT_NE(faults, first);
    EXPECT_EQ(parsedRun("run --factory-bad 5 --json " + elf + " --factory-bad 700"), faults)
        << "repeated options add up";
}

TEST(BoardCommand, HelpExplainsEveryOptionAndVersionNamesTheTool) {
    for (const char* help : {"run --help", "run -h"}) {
        SCOPED_TRACE(help);
        const Command c = board(help);
        EXPECT_EQ(c.status, 0);
        for (const char* opt : {"FIRMWARE",
                                "--console",
                                "--json",
                                "--verify",
                                "--max-instructions N",
                                "--max-seconds S",
                                "--nand-in FILE",
                                "--nand-out FILE",
                                "--factory-bad B,...",
                                "--fail-erase B[:N],...",
                                "--fail-program B[:P],...",
                                "--flip B[:P[:S]]:N[:seeded],...",
                                "--weak-page B[:P[:S]]:N[:seeded],...",
                                "--stuck-busy OP[:B[:P]],...",
                                "--dma-error KIND[:B[:P]],...",
                                "--program-ecc-fail B[:P],...",
                                "--lose-program B[:P],...",
                                "--power-cut T",
                                "--power-cut-op N",
                                "--seed N",
                                "--write-protect",
                                "Exit status"}) {
            // The first occurrence is used, and the name is searched with its value form, so a
            // change to the documented form fails here even when the option itself still works.
            const size_t at = c.out.find(opt);
            ASSERT_NE(at, std::string::npos) << opt << " in\n" << c.out;
            // Every option has its explanation on its line (or the next, after a long value form).
            const std::string rest = c.out.substr(at + strlen(opt), 200);
            // More than three blanks in the 200 characters after the option stand for at least a
            // few words of explanation; the wording itself is left open.
            EXPECT_GT(std::count_if(rest.begin(), rest.end(), [](char ch) { return ch == ' '; }), 3) << opt;
        }
    }
    const Command top = board("--help");
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("run"), std::string::npos) << top.out;
    const Command v = board("--version");
    EXPECT_EQ(v.status, 0);
    // rfind with position 0 can match only at the very start, so this is a starts-with test. The
    // same idiom is used for error messages and problems further down.
    EXPECT_EQ(v.out.rfind("kesi-board ", 0), 0u) << v.out;
    EXPECT_NE(v.out.find("Unicorn 2.0.1"), std::string::npos) << v.out;
}

TEST(BoardCommand, UsageErrorsExitTwoNamingTheOptionAndTheForm) {
    const std::string elf = fwElf();
    struct {
        std::string args;
        // Every fragment has to appear, usually the option's name together with the accepted form
        // or the rejected value, so that the user can correct the command from the message alone.
        std::vector<std::string> said;  // in the message
    } cases[] = {
        {"", {"subcommand"}},
        {"run", {"FIRMWARE"}},
        {"run " + elf + " --max-instructions", {"--max-instructions", "N"}},
        {"run " + elf + " --max-instructions -5", {"--max-instructions", "not a whole number", "'-5'"}},
        {"run " + elf + " --max-instructions 12x", {"--max-instructions", "not a whole number"}},
        {"run " + elf + " --max-seconds abc", {"--max-seconds", "not a number of seconds"}},
        {"run " + elf + " --max-seconds -1", {"--max-seconds", "not a number of seconds"}},
        {"run " + elf + " --flip 1", {"--flip", "B:P:S:N, B:P:N or B:N, optionally :seeded"}},
        {"run " + elf + " --weak-page 1:2:0", {"--weak-page", "N must be at least 1"}},
        {"run " + elf + " --fail-erase 1:2:3", {"--fail-erase", "B or B:N"}},
        {"run " + elf + " --power-cut -1", {"--power-cut", "not a number of seconds"}},
        {"run " + elf + " --power-cut 1 --power-cut 2", {"--power-cut"}},
        {"run " + elf + " --power-cut-op 0", {"--power-cut-op", "expected 1 to"}},
        {"run " + elf + " --seed 010", {"--seed", "'010'", "without leading zeros"}},
        {"run " + elf + " --weak-page 2048:1", {"block 2048 is past the chip"}},
        {"run " + elf + " --flip 1:0:0:300", {"cannot flip 300 distinct bits"}},
        {"run " + elf + " --factory-bad x", {"--factory-bad", "\"x\""}},
        {"run " + elf + " --dma-error", {"--dma-error", "KIND[:B[:P]]"}},
        {"run " + elf + " --nand-in", {"--nand-in", "FILE"}},
        {"run " + elf + " --nand-in /nonexistent/dump.bin", {"--nand-in", "/nonexistent/dump.bin"}},
        {"run " + elf + " --frobnicate", {"--frobnicate"}},
        {"run " + elf + " " + elf, {elf}},
    };
    // The cases cover missing arguments, values of the wrong form, values out of range and surplus
    // arguments. Block 2048 is the first one past a chip whose blocks are numbered 0 to 2047.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Command r = board(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out.rfind("kesi-board: ", 0), 0u) << r.out;
        for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << " in " << r.out;
        // Status 2 alone would not show when the error was found. The missing end line shows that
        // the arguments were refused before any firmware ran.
        EXPECT_EQ(r.out.find("=== run ended"), std::string::npos) << "no run";
    }
}

TEST(BoardCommand, AnUnwritableDumpIsRefusedBeforeTheRun) {
    const TempDir dir;  // removed with the whole-chip dump however the test ends
    // Two ways for a target to be unwritable: its directory does not exist, or the path is itself
    // a directory. Both have to be found before the run, or its result would be lost at the very
    // end.
    for (const std::string& target : {std::string("/nonexistent/dir/dump.bin"), dir.path.string()}) {
        SCOPED_TRACE(target);
        const Command r = board("run " + fwElf() + " --json --nand-out " + target);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("--nand-out"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(target), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\"exit\""), std::string::npos) << "no run";
    }
    // A writable one leaves no trace of the check beside the dump.
    const std::string dump = dir.file("dump.bin");
    EXPECT_EQ(board("run " + fwElf() + " --nand-out " + dump).status, 0);
    // A default-made iterator marks the end, so the distance is the number of entries in the
    // directory. One entry means that the early check for writing cleaned up after itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1)
        << "the dump alone, no temporary file";
    EXPECT_TRUE(std::filesystem::exists(dump));
}

// The keys and types the README's "JSON output" section documents.
TEST(BoardCommand, JsonFollowsTheDocumentedSchema) {
    std::string out;
    ASSERT_EQ(runCommand(boardExe() + " run " + fwElf() + " --json --verify", &out), 0);
    // ordered_json keeps the members as they stand in the text. The plain json type sorts them by
    // name, which would make the comparison of the order below worthless.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(out);
    using V = nlohmann::json::value_t;
    // The list gives both the expected order and the allowed types. The parser picks the number
    // type from the text: 3 is unsigned and 3.0 is a float, so a time printed without a fraction
    // or an exponent would fail here.
    const std::pair<const char*, std::vector<V>> top[] = {{"exit", {V::string}},
                                                          {"function", {V::string}},
                                                          {"pc", {V::string}},
                                                          {"detail", {V::string}},
                                                          {"power_cut", {V::null, V::object}},
                                                          {"result", {V::null, V::object}},
                                                          {"instructions", {V::number_unsigned}},
                                                          {"modelled_seconds", {V::number_float}},
                                                          {"wall_seconds", {V::number_float}},
                                                          {"nand", {V::object}},
                                                          {"console", {V::array}},
                                                          {"last_accesses", {V::array}},
                                                          {"unmodelled_accesses", {V::array}},
                                                          {"coherence_violations", {V::array}},
                                                          {"guest_errors", {V::array}},
                                                          {"uart0", {V::null, V::object}},
                                                          {"verify", {V::null, V::object}},
                                                          {"status", {V::number_unsigned}},
                                                          {"problems", {V::array}}};
    std::vector<std::string> keys;
    for (const auto& [key, types] : top) {
        SCOPED_TRACE(key);
        keys.push_back(key);
        // Must stop the loop: reading a missing key through operator[] on a const document is
        // undefined, and the next line does just that.
        ASSERT_TRUE(j.contains(key));
        EXPECT_NE(std::find(types.begin(), types.end(), j[key].type()), types.end()) << j[key].type_name();
    }
    std::vector<std::string> order;
    for (const auto& [k, v] : j.items()) order.push_back(k);
    EXPECT_EQ(order, keys) << "the members in the documented order";
    std::vector<std::string> nandKeys;
    for (const auto& [k, v] : j["nand"].items()) nandKeys.push_back(k);
    EXPECT_EQ(nandKeys, (std::vector<std::string>{"erases", "programs", "reads", "resets", "erase_failures",
                                                  "program_failures", "bits_corrected", "sectors_failed",
                                                  "sectors_failed_erased", "sectors_failed_programmed", "busy_seconds",
                                                  "bus_seconds", "firmware_seconds"}));
    EXPECT_EQ(j["exit"], "handback");
    EXPECT_EQ(j["status"], 0);
    for (const char* k : {"address", "magic", "bad_block_info", "flag", "partitions"})
        EXPECT_TRUE(j["result"].contains(k)) << k;
    ASSERT_EQ(j["result"]["partitions"].size(), 7u);
    // The array holds the carried partitions and not all 15 ids of the record, so positions and
    // ids differ. With ids 0, 2, 4, 5, 6, 7 and 8, id 4 stands at index 2.
    for (const nlohmann::ordered_json& p : j["result"]["partitions"]) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : p.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "length", "carried_length", "length_cut", "result",
                                                  "meaning", "zero_flag"}));
        EXPECT_EQ(p["zero_flag"], false) << "no stretch of the default set is a multiple of 2^24";
        // The record's 24-bit field: the carried length modulo 2^24, cut for the two largest images.
        EXPECT_EQ(p["length"], p["carried_length"].get<uint32_t>() % (1u << 24)) << p.dump();
        // The ids 6 and 8 are the images longer than 16777216 bytes, so their length field loses
        // the upper bits; the others fit into 24 bits unchanged.
        EXPECT_EQ(p["length_cut"], p["id"] == 6 || p["id"] == 8) << p.dump();
    }
    const nlohmann::ordered_json& v = j["verify"];
    for (const char* k : {"ok", "table_block", "bbt_main_block", "bbt_mirror_block", "table_problems", "partitions"})
        EXPECT_TRUE(v.contains(k)) << k;
    EXPECT_EQ(v["ok"], true);
    ASSERT_EQ(v["partitions"].size(), 7u);
    for (const nlohmann::ordered_json& p : v["partitions"])
        for (const char* k : {"id", "name", "image", "first_block", "blocks", "image_bytes", "blocks_used",
                              "bad_blocks", "reported", "verified", "problems"})
            EXPECT_TRUE(p.contains(k)) << k << " in " << p.dump();
    EXPECT_EQ(v["partitions"][2]["name"], "System Software");
    EXPECT_EQ(v["partitions"][2]["first_block"], 21);
    EXPECT_EQ(v["partitions"][2]["image_bytes"], 0x506F40);
}

// After a run of the small set every carried partition is read back, reported programmed and
// verified, and the status stays 0.
TEST(BoardCommand, VerifyShowsEveryCarriedPartitionOnTheCurrentImage) {
    const Command c = board("run " + fwElf("fwprog-small") + " --verify --console");
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("=== result record at 0x042B0000: magic 0xB0329AC3, bad-block info 0x00000000"),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("=== flash read back: partition table in block 1"), std::string::npos) << c.out;
    // The id is part of each searched row, so a name printed beside the wrong number fails. The
    // ids skip 1 and 3, for which the image carries nothing.
    for (const char* row : {"0  Bootstrap", "2  Bootloader", "4  System Software", "5  DSP uCode", "6  System ROM Data",
                            "7  Linux Kernel", "8  Linux Root FS"})
        EXPECT_NE(c.out.find(row), std::string::npos) << row;
    // The second half of this line depends on --verify. A report without a read-back ends after
    // "programmed", as the record test below expects.
    EXPECT_NE(c.out.find("=== status 0: handed back; the result record reports every carried image programmed, and "
                         "each holds its image"),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find(" s modelled, "), std::string::npos);
    EXPECT_NE(c.out.find(" s wall"), std::string::npos);
}

namespace {

// Writes a result record where the board's image keeps it: `magic`, and per partition its
// flag word; by default every image of the default set reported programmed, its flag word the
// length of its file (the stretch the build carries) modulo 2^24.
void writeRecord(Board& b, const std::function<void(uint32_t (&)[15])>& change = {},
                 uint32_t magic = ResultRecord::kMagic) {
    const std::pair<const char*, int> kinds[] = {{"bst", 0}, {"bld", 2}, {"sys", 4}, {"dsp", 5},
                                                 {"rom", 6}, {"lnx", 7}, {"rfs", 8}};
    // Starts from all zeros, which is what the record shows for an id without an image. The loop
    // fills in the carried ones; the result byte in bits 24 to 31 stays 0, meaning success.
    uint32_t flag[15] = {};
    for (const auto& [code, id] : kinds)
        flag[id] = static_cast<uint32_t>(std::filesystem::file_size(imageDir() + "/" + code + ".fw") % (1u << 24));
    // Runs after the defaults are in place, so a test can alter a single word and leave the rest
    // as a successful run would. An empty function is skipped.
    if (change) change(flag);
    // The address is asked from the board and not written down here, so the record lands where the
    // report will look for it.
    const uint32_t at = b.readResult().address;
    b.write32(at, magic);
    b.write32(at + 4, 0);
    // The flag words follow the magic and one further word, so id 4 is at offset 8 + 16 = 24 and
    // the 15 words end at offset 68.
    for (uint32_t id = 0; id < 15; id++) b.write32(at + 8 + 4 * id, flag[id]);
}

// A report of a run that handed back, judged by the image's own table.
RunReport handedBack(Board& b) {
    RunReport report;
    report.table = readImageTable(b.elf());
    report.run.exit = Exit::Handback;
    return report;
}

// 16777216, the smallest length above 0 whose low 24 bits are all zero.
constexpr uint32_t k16MiB = 1u << 24;

// A copy of the default image whose system software stretch is exactly 16 MiB: its end word
// moved to 2^24 bytes past its begin word. The stretch then reaches into the images after it,
// whose bytes the programmer never reads as system software: it writes the header's ImgLen
// body bytes and records the stretch length, which packs to a flag word of 0 on success.
std::string imageWith16MiBSystemSoftware(const TempDir& t) {
    const ElfImage image(fwElf());
    // The symbol gives an address in guest memory. Its distance from the load address, added to
    // where the loaded segment starts in the file, gives the place to patch.
    auto fileOffset = [&](const char* symbol) {
        return image.loadFileOffset() + (*image.symbol(symbol) - image.loadAddress());
    };
    uint32_t begin;
    // The symbol marks a word that holds the address of the image's first byte, so the word is
    // read out instead of using the symbol's own address. memcpy avoids any demand on alignment.
    std::memcpy(&begin, image.loadBytes().data() + (*image.symbol("begin_sys_image") - image.loadAddress()), 4);
    const std::string copy = t.file("sys-16mib.elf");
    std::filesystem::copy_file(fwElf(), copy);
    // Opening with both in and out keeps the existing content. With out alone the stream would
    // empty the copied ELF before the patch.
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t end = begin + k16MiB;
    // The word is laid out byte by byte, lowest first, to match the little-endian guest whatever
    // the byte order of the host.
    const uint8_t word[4] = {static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(end >> 16),
                             static_cast<uint8_t>(end >> 24)};
    f.seekp(static_cast<std::streamoff>(fileOffset("end_sys_image")));
    f.write(reinterpret_cast<const char*>(word), 4);
    // The file belongs to the TempDir, so the returned path is good only as long as the caller
    // keeps that object.
    return copy;
}

}  // namespace

// A stretch of exactly 16 MiB programmed leaves a flag word of 0, as an id without an image
// does: the record's success for that length. The run passes, the row shows in the table and
// the JSON with the record's doubt, and the read-back decides.
TEST(BoardCommand, AProgrammedStretchOf16MiBIsTheRecordsSuccess) {
    TempDir t;
    const std::string elf = imageWith16MiBSystemSoftware(t);
    std::string out;
    ASSERT_EQ(runCommand(boardExe() + " run " + elf + " --verify --json", &out), 0) << out;
    const nlohmann::json j = nlohmann::json::parse(out);
    EXPECT_EQ(j["problems"], nlohmann::json::array());
    // The flag array is indexed by partition id, unlike the partitions array, which has to be
    // searched for the id.
    EXPECT_EQ(j["result"]["flag"][4], "0x00000000");
    const auto& parts = j["result"]["partitions"];
    const auto sys = std::find_if(parts.begin(), parts.end(), [](const auto& p) { return p["id"] == 4; });
    ASSERT_NE(sys, parts.end()) << parts.dump(1);
    // The whole object is compared, so an extra or missing member fails as well. The length is
    // 2^24 modulo 2^24 = 0 and so marked as cut, and the result byte is 0, which reads as success;
    // zero_flag records that the same word could also mean nothing was written.
    EXPECT_EQ(*sys, (nlohmann::json{{"id", 4},
                                    {"name", "System Software"},
                                    {"length", 0},
                                    {"carried_length", k16MiB},
                                    {"length_cut", true},
                                    {"result", 0},
                                    {"meaning", "success"},
                                    {"zero_flag", true}}));
    for (const auto& p : parts) {
        if (p["id"] != 4) {
            EXPECT_EQ(p["zero_flag"], false) << p.dump();
        }
    }
    const auto& verified = j["verify"]["partitions"];
    const auto v = std::find_if(verified.begin(), verified.end(), [](const auto& p) { return p["id"] == 4; });
    ASSERT_NE(v, verified.end());
    EXPECT_EQ((*v)["reported"], 0);
    // This is what settles the doubt: the flash was read back and holds the image, so the 0 in the
    // record did mean success.
    EXPECT_EQ((*v)["verified"], true) << v->dump();
    const auto console = j["console"].get<std::vector<std::string>>();
    // Console output is kept as separate pieces, and this compares a whole element, line ends
    // included, not a part of the joined text.
    EXPECT_NE(std::find(console.begin(), console.end(), "\r\n\t- Program Terminated: SUCCESS -\r\n"), console.end());

    // Runs again without --verify to see the text form. The doubtful word is still no problem and
    // the status is 0, but the row carries two marks: * for the cut length and ? for the zero flag
    // word.
    ASSERT_EQ(runCommand(boardExe() + " run " + elf, &out), 0) << out;
    EXPECT_NE(out.find("     4  System Software                     0*    16777216  0 success?\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("    ? flag word 0: a stretch of k x 2^24 bytes programmed packs to 0, which the record cannot "
                       "tell from a word never written; --verify's read-back decides\n"),
              std::string::npos)
        << out;
}

// A partition reported programmed whose flash no longer holds its image fails the run: exit
// status 1, the partition named in the report and in the JSON's problems. Whatever the record
// says (a flag word of 0 for a 16 MiB stretch included), the read-back decides.
TEST(BoardReport, APartitionReportedProgrammedThatDoesNotHoldItsImageFailsTheRun) {
    TempDir t;
    const struct {
        std::string elf;
        int id;
        const char* name;
        uint32_t block;  // the partition's first block
    } cases[] = {
        {fwElf("fwprog-small"), 2, "Bootloader", 3},
        {imageWith16MiBSystemSoftware(t), 4, "System Software", 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b(c.elf);
        // Supplies the image table; the made-up exit it also sets is replaced on the next line by
        // the result of a real run.
        RunReport report = handedBack(b);
        report.run = b.run();
        ASSERT_EQ(report.run.exit, Exit::Handback) << describe(report.run);
        report.verify = verifyFlash(b);
        // The flash must verify before it is damaged. Only then can the problem found later be put
        // down to the one byte cleared below.
        ASSERT_TRUE(runProblems(b, report).empty()) << runProblems(b, report).front();

        // One programmed byte of the partition's first page cleared, as a later program would.
        NandChip& chip = b.flash().chip();
        const uint32_t row = chip.geometry().row(c.block, 0);
        const auto page = chip.page(row);
        // Programming can turn ones into zeros but not back, so a byte that is already 0 would
        // stay the same and the damage would go unseen. The first non-zero byte of the page is
        // taken instead.
        const auto at = std::find_if(page.begin(), page.end(), [](uint8_t x) { return x != 0; }) - page.begin();
        // After the hand-back the firmware no longer drives the write-protect line, so the test
        // reports it as released itself before programming the chip directly.
        chip.connectWriteProtectPin([] { return true; });
        chip.setWriteProtectReleased(true);
        chip.program(row, static_cast<uint32_t>(at), std::vector<uint8_t>{0});
        // The earlier result describes the undamaged flash and is not updated by the chip, so the
        // read-back has to be done again.
        report.verify = verifyFlash(b);

        // The beginning of the message is built from the case: partition, block, page and the
        // byte's position in the page. Only a prefix is compared, so the text may go on with
        // further detail.
        const std::string problem = "partition " + std::to_string(c.id) + " (" + c.name +
                                    ") is reported programmed but does not hold its image: block " +
                                    std::to_string(c.block) + " page 0 byte " + std::to_string(at) + " reads 0x00";
        const auto problems = runProblems(b, report);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].rfind(problem, 0), 0u) << problems[0];
        const nlohmann::ordered_json j = runJson(b, report);
        EXPECT_EQ(j["status"], 1);
        EXPECT_EQ(j["problems"], nlohmann::ordered_json::array({problems[0]}));
        std::ostringstream text;
        printRun(text, b, report);
        EXPECT_NE(text.str().find("=== status 1:\n    " + problems[0] + "\n"), std::string::npos) << text.str();
    }
}

// A run that handed back passes only when its result record reports every image the ELF
// carries programmed (result bits 24-31 zero); each departure is a problem naming the partition.
TEST(BoardReport, TheResultRecordMustReportEveryCarriedImageProgrammed) {
    const struct {
        const char* what;
        // Edits the flag words of an otherwise successful record, indexed by partition id. Setting
        // f[4] |= 1u << 24 turns 0x00507900 into 0x01507900: the length stays and the result byte
        // becomes 1.
        std::function<void(uint32_t (&)[15])> change;
        uint32_t magic;
        const char* problem;  // the only one; null: none
    } cases[] = {
        {"every carried image programmed", {}, ResultRecord::kMagic, nullptr},
        {"one failed", [](uint32_t(&f)[15]) { f[4] |= 1u << 24; }, ResultRecord::kMagic,
         "partition 4 (System Software) failed: the result record reports 1 (bad image magic, or the block write "
         "failed)"},
        {"one with result 6", [](uint32_t(&f)[15]) { f[8] |= 6u << 24; }, ResultRecord::kMagic,
         "partition 8 (Linux Root FS) failed: the result record reports 6 (chip not ready or write-protected)"},
        {"one never written", [](uint32_t(&f)[15]) { f[6] = 0; }, ResultRecord::kMagic,
         "partition 6 (System ROM Data) carries an image the result record does not report (flag word 0)"},
        {"one the image does not carry", [](uint32_t(&f)[15]) { f[3] = 0x100; }, ResultRecord::kMagic,
         "the result record reports partition 3 (SD Firmware Update Code), for which the image carries no image (flag "
         "word 0x00000100)"},
        {"no record", {}, 0x12345678, "no result record at 0x042B0000: its magic reads 0x12345678, not 0xB0329AC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = startedBoard();
        writeRecord(*b, c.change, c.magic);
        RunReport report = handedBack(*b);
        const auto problems = runProblems(*b, report);
        const nlohmann::ordered_json j = runJson(*b, report);
        std::ostringstream text;
        printRun(text, *b, report);
        // The faultless case comes first and ends here, with its own status line. It shows that
        // the problems in the other cases come from their changes and not from the record the
        // helper writes.
        if (!c.problem) {
            EXPECT_TRUE(problems.empty()) << problems.front();
            EXPECT_EQ(j["status"], 0);
            EXPECT_NE(text.str().find("=== status 0: handed back; the result record reports every carried image "
                                      "programmed\n"),
                      std::string::npos)
                << text.str();
            continue;
        }
        // Exactly one problem is wanted: a single departure must not set off further complaints
        // about the same or another partition. With no valid magic, for instance, the flag words
        // are not judged one by one.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], c.problem);
        EXPECT_EQ(j["status"], 1);
        EXPECT_EQ(j["problems"], nlohmann::ordered_json::array({c.problem}));
        EXPECT_NE(text.str().find("=== status 1:\n    " + problems[0]), std::string::npos) << text.str();
    }
}

// The record's length field keeps the low 24 bits of the carried length: the table and the
// JSON show the carried length beside it and mark a field that was cut.
TEST(BoardReport, ARecordLengthCutTo24BitsIsShownBesideTheCarriedLength) {
    auto b = startedBoard();
    writeRecord(*b);
    RunReport report = handedBack(*b);
    std::ostringstream text;
    printRun(text, *b, report);
    const std::string out = text.str();
    EXPECT_NE(out.find("id  partition                      length      carried  result\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 6  System ROM Data              10213632*    26990848  0 success\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(" 4  System Software               5273856      5273856  0 success\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("    * cut: the record's 24-bit length field holds the carried length modulo 2^24\n"),
              std::string::npos)
        << out;
    const nlohmann::ordered_json j = runJson(*b, report);
    // The cut lengths can be checked by hand: 26990848 - 16777216 = 10213632 and 25299200 -
    // 16777216 = 8521984. The 5273856 bytes of id 4 are below 2^24 and stay whole.
    const struct {
        int id;
        uint32_t length, carried;
        bool cut;
    } rows[] = {{4, 5273856, 5273856, false}, {6, 10213632, 26990848, true}, {8, 8521984, 25299200, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        const auto& parts = j["result"]["partitions"];
        const auto p = std::find_if(parts.begin(), parts.end(), [&](const auto& x) { return x["id"] == r.id; });
        ASSERT_NE(p, parts.end());
        EXPECT_EQ((*p)["length"], r.length);
        EXPECT_EQ((*p)["carried_length"], r.carried);
        EXPECT_EQ((*p)["length_cut"], r.cut);
    }
    // Replaces the record in the board's memory while report stays as it is. The next runJson
    // shows the change because it reads the record from the board again.
    writeRecord(*b, [](uint32_t(&f)[15]) { f[3] = 0x100; });
    const nlohmann::ordered_json other = runJson(*b, report);
    const auto& parts = other["result"]["partitions"];
    const auto p = std::find_if(parts.begin(), parts.end(), [](const auto& x) { return x["id"] == 3; });
    ASSERT_NE(p, parts.end());
    // Null and not 0, so that "nothing carried" differs from a carried length of 0. With nothing
    // to compare against, the length cannot count as cut either.
    EXPECT_EQ((*p)["carried_length"], nullptr) << "the image carries nothing for partition 3";
    EXPECT_EQ((*p)["length_cut"], false);
}

// Guest errors fail a run that handed back: exit status 1, said in the report and the JSON.
TEST(BoardReport, UnmodelledAccessesAndCoherenceViolationsFailTheRun) {
    struct Case {
        const char* what;
        // Causes exactly one guest error of one kind, after the record has been written. The
        // outcome of the guest call is of no interest here, only the trace it leaves in the board.
        std::function<void(Board&)> cause;
        const char* said;
        const char* jsonKey;
    } cases[] = {
        {"an access to a stand-in block",
         [](Board& b) {
             b.addDevice(std::make_unique<RegisterFile>(b, "UART0", 0xE8005000, 0x1000));
             const uint32_t code = b.alloc(16);
             b.write32(code, 0xE5801000);      // str r1, [r0]
             b.write32(code + 4, 0xE12FFF1E);  // bx lr
             b.callAddress(code, {0xE8005004, 0x5A});
         },
         "1 accesses the board does not model, the first: unmodelled access", "unmodelled_accesses"},
        {"a DMA read of a line never cleaned",
         [](Board& b) {
             uint8_t bytes[32];
             // The board is asked as a device would ask, while the data cache has not been cleaned
             // for this range. The single request counts as one violation.
             b.dmaRead(b.symbol("g_FioBuf") + 0x1000, bytes, sizeof bytes);
         },
         "1 DMA accesses that broke cache coherence, the first: cache-coherence violation", "coherence_violations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = startedBoard();
        b->expectGuestErrors();
        writeRecord(*b);
        RunReport report = handedBack(*b);
        // Judged once before the cause and once after it. The report object does not change in
        // between, so the new problem must come from the errors the board itself has kept.
        EXPECT_TRUE(runProblems(*b, report).empty());
        c.cause(*b);
        const auto problems = runProblems(*b, report);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].rfind(c.said, 0), 0u) << problems[0];
        const nlohmann::ordered_json j = runJson(*b, report);
        EXPECT_EQ(j["status"], 1);
        EXPECT_EQ(j[c.jsonKey].size(), 1u);
        // The same error is listed twice on purpose: under the key of its kind, and in
        // guest_errors, which takes both kinds. One entry there shows that the cause had no side
        // effect of another kind.
        EXPECT_EQ(j["guest_errors"].size(), 1u);
        EXPECT_EQ(j["problems"][0], problems[0]);
        std::ostringstream text;
        printRun(text, *b, report);
        EXPECT_NE(text.str().find("=== status 1:\n    " + problems[0]), std::string::npos) << text.str();
    }
}
