// How the board reports the end of a run and what it hands to a user: halts, hangs,
// faults, the hand-back, the command line and its JSON.
#include <unicorn/unicorn.h>

#include <functional>
#include <stdexcept>

#include "CpuBus.h"
#include "FwTest.h"
#include "KesiCSL_NAND.h"
#include "KesiCSL_UART.h"
#include "models/Rct.h"
#include "models/RegisterFile.h"

using namespace kesi::board;
using namespace kesi::test;

TEST(BoardEnds, HandbackIsReportedWithTheFunctionThatJumped) {
    Board b(fwElf());
    RunResult r = b.run();
    EXPECT_EQ(r.exit, Exit::Handback) << describe(r);
    EXPECT_EQ(r.function, "main");
    EXPECT_EQ(r.pc, 0u);
    EXPECT_GT(r.instructions, 0u);
    // main sets no clock yet: the whole run is at the Cortex clock the boot ROM left.
    EXPECT_NEAR(r.modelledSeconds, r.instructions / static_cast<double>(b.deviceAs<RctModel>("RCT").cortexClockHz()), 1e-9)
        << "instructions at the Cortex clock";
}

TEST(BoardEnds, EndlessLoopIsAHaltInTheRoutineThatLoops) {
    auto b = startedBoard();
    auto loops = b->findArmInstructions(0xFFFFFFFF, 0xEAFFFFFE);  // b .
    // main's closing loop (never reached in a run) serves as a precondition-halt stand-in.
    uint32_t inMain = 0;
    for (uint32_t a : loops)
        if (b->elf().functionAt(a) == "main") inMain = a;
    ASSERT_NE(inMain, 0u);
    RunResult r = b->callAddress(inMain);
    EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
    EXPECT_EQ(r.function, "main");
    EXPECT_EQ(r.pc, inMain);
}

TEST(BoardEnds, BudgetsEndAWaitThatNeverEnds) {
    BoardConfig c;
    c.core = 1;
    c.maxInstructions = 1000000;
    Board b(fwElf(), c);
    b.mapRam(0xDEADB000, 0x1000);
    RunResult r = b.run();
    EXPECT_EQ(r.exit, Exit::Hang) << describe(r);
    EXPECT_EQ(r.function, "_KesiResetHandler");
    EXPECT_GE(r.instructions, 1000000u);

    BoardConfig t = c;
    t.maxInstructions = UINT64_MAX;
    t.maxModelledSeconds = 0.001;
    Board b2(fwElf(), t);
    b2.mapRam(0xDEADB000, 0x1000);
    r = b2.run();
    EXPECT_EQ(r.exit, Exit::Hang) << describe(r);
    EXPECT_NE(r.detail.find("modelled-time"), std::string::npos);
    EXPECT_NEAR(r.modelledSeconds, 0.001, 0.0001);
}

TEST(BoardEnds, FaultsNameWhatHappenedAndWhere) {
    auto b = startedBoard();
    RunResult r = b->call("stop");
    EXPECT_EQ(r.exit, Exit::Fault);
    EXPECT_NE(r.detail.find("breakpoint"), std::string::npos) << r.detail;
    EXPECT_EQ(r.function, "stop");

    auto b2 = startedBoard();
    uint32_t code = b2->alloc(8);
    b2->write32(code, 0xE7F000F0);  // udf
    r = b2->callAddress(code);
    EXPECT_EQ(r.exit, Exit::Fault);
    EXPECT_NE(r.detail.find("nvalid instruction"), std::string::npos) << r.detail;

    auto b3 = startedBoard();
    uint32_t load = b3->alloc(16);
    b3->write32(load, 0xE5900000);      // ldr r0, [r0]
    b3->write32(load + 4, 0xE12FFF1E);  // bx lr
    r = b3->callAddress(load, {0xC0000000});
    EXPECT_EQ(r.exit, Exit::Fault);
    EXPECT_NE(r.detail.find("unmapped read"), std::string::npos) << r.detail;
    EXPECT_NE(r.detail.find("0xC0000000"), std::string::npos) << r.detail;

    // A register page holds blocks in part only: the rest of it is no register.
    auto b4 = startedBoard();
    load = b4->alloc(16);
    b4->write32(load, 0xE5900000);
    b4->write32(load + 4, 0xE12FFF1E);
    r = b4->callAddress(load, {0xE00010F0});  // between the FIO block and the NAND controller
    EXPECT_EQ(r.exit, Exit::Fault);
    EXPECT_NE(r.detail.find("outside every register block"), std::string::npos) << r.detail;
}

TEST(BoardEnds, CallHarnessPassesStackArgumentsAndReturnsR0) {
    auto b = startedBoard();
    uint32_t code = b->alloc(16);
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
    GuestErrorObserver saved;
    CollectGuestErrors()
        : saved(setGuestErrorObserver([this](const std::vector<GuestError>& e) { seen.insert(seen.end(), e.begin(), e.end()); })) {}
    ~CollectGuestErrors() { setGuestErrorObserver(std::move(saved)); }
};

}  // namespace

TEST(BoardGuestErrors, AnExceptionInsideABoardCallbackEndsTheRunAsAModelError) {
    struct Case {
        const char* what;
        BoardConfig config;
        std::function<RunResult(Board&, CpuBus&)> provoke;
        const char* message;
    };
    BoardConfig faultPastTheChip;
    faultPastTheChip.nandFaults.failErase = {5000};
    const Case cases[] = {
        {"code hook", {}, [](Board& b, CpuBus&) {
             uint32_t code = returnOnly(b);
             b.hookCode(code, [] { throw std::runtime_error("the test hook gives up"); });
             return b.callAddress(code);
         }, "the test hook gives up"},
        {"register read", {}, [](Board& b, CpuBus& bus) {
             b.addDevice(std::make_unique<ThrowingBlock>(b));
             return bus.tryRead(kUart0 + 4);
         }, "the test block refuses reads"},
        {"register write, not a standard exception", {}, [](Board& b, CpuBus& bus) {
             b.addDevice(std::make_unique<ThrowingBlock>(b));
             return bus.tryWrite(kUart0 + 4, 1);
         }, "unknown type"},
        // The chip is built at the first command: its fault list names a block it lacks.
        {"NAND chip inside the controller model", faultPastTheChip, [](Board&, CpuBus& bus) {
             return bus.tryWrite(KESI_NAND_BASE_ADDR + offsetof(KESI_NAND_REG_s, Command), KESI_NAND_CMD_RESET);
         }, "nand: block 5000 is past the chip (2048 blocks)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = startedBoard(c.config);
        b->expectGuestErrors({GuestErrorKind::Model});
        CpuBus bus(*b);
        RunResult r = c.provoke(*b, bus);
        EXPECT_EQ(r.exit, Exit::ModelError) << describe(r);
        EXPECT_NE(r.detail.find(c.message), std::string::npos) << r.detail;
        ASSERT_EQ(b->guestErrors().size(), 1u);
        EXPECT_EQ(b->guestErrors()[0].kind, GuestErrorKind::Model);
        EXPECT_EQ(b->guestErrors()[0].what, r.detail);
        // The engine stopped cleanly: the board runs the next call as before.
        EXPECT_EQ(b->callAddress(returnOnly(*b)).exit, Exit::Returned);
    }
}

TEST(BoardGuestErrors, ABoardHandsItsUnexpectedGuestErrorsToTheObserverWhenItGoes) {
    CollectGuestErrors collect;
    {
        auto b = startedBoard();
        // A stand-in for the UART: the firmware's read-modify-write of the line control word.
        b->addDevice(std::make_unique<RegisterFile>(*b, "UART0", kUart0, 0x1000));
        callOk(*b, "KesiCSL_UartSetDataBits", {kUart0, KESI_UART_DATA_8_BIT});
        EXPECT_TRUE(collect.seen.empty()) << "told when the board goes, not before";
    }
    ASSERT_FALSE(collect.seen.empty());
    for (const GuestError& e : collect.seen) {
        EXPECT_EQ(e.kind, GuestErrorKind::Unmodelled);
        EXPECT_EQ(e.function, "KesiCSL_UartSetDataBits");
        EXPECT_NE(e.what.find("UART0+0x00C"), std::string::npos) << e.what;
        EXPECT_NE(describe(e).find("unmodelled access in KesiCSL_UartSetDataBits"), std::string::npos) << describe(e);
    }
    EXPECT_NE(collect.seen[0].what.find("read of 4 bytes"), std::string::npos) << collect.seen[0].what;
    EXPECT_NE(collect.seen.back().what.find("write of 0x00000003"), std::string::npos) << collect.seen.back().what;

    // Expected kinds are kept back; the others still reach the observer.
    collect.seen.clear();
    {
        auto b = startedBoard();
        b->expectGuestErrors({GuestErrorKind::Unmodelled});
        b->addDevice(std::make_unique<RegisterFile>(*b, "UART0", kUart0, 0x1000));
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
    ASSERT_EQ(runCommand(boardExe() + " run " + fwElf() + " --json", &out), 0);
    for (const char* key : {"\"exit\":\"handback\"", "\"function\":\"main\"", "\"result\":null", "\"instructions\":",
                            "\"modelled_seconds\":", "\"console\":[]"})
        EXPECT_NE(out.find(key), std::string::npos) << key << " in " << out;

    struct {
        const char* why;
        std::string args;
    } bad[] = {{"no such file", "run /nonexistent.elf"},
               {"not an ARM ELF", "run " + boardExe()},
               {"no loadable segment at 0x00100000", "run " + std::string(KESI_FW_DIR) + "/CMakeFiles/fwcore.dir/comsvc/KesiSys/KesiUtility.cpp.obj"},
               {"bad option", "run " + fwElf() + " --frobnicate"}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.why);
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
    uint64_t before = b->clock().instructions();
    ASSERT_EQ(b->callAddress(arm).exit, Exit::Returned);
    EXPECT_EQ(b->clock().instructions() - before, 3u);
    EXPECT_EQ(b->returnValue(), 6u);

    // Thumb-2 mixes 16- and 32-bit instructions: movs, adds, mov.w, bx.
    uint32_t thumb = b->alloc(16);
    const uint16_t code[] = {0x2005, 0x3001, 0xF04F, 0x0100, 0x4770};
    b->writeMem(thumb, code, sizeof code);
    before = b->clock().instructions();
    ASSERT_EQ(b->callAddress(thumb | 1).exit, Exit::Returned);
    EXPECT_EQ(b->clock().instructions() - before, 4u);
    EXPECT_EQ(b->returnValue(), 6u);
}
