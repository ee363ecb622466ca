// Start-up: vector area, per-mode stacks, VFP, BSS zeroing, parked cores, and the memory map
// the link produces.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <fstream>

#include "FwTest.h"
#include "KesiImgHeader.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

// Nonzero in every byte, so a word that start-up cleared can be told from one it never wrote.
constexpr uint32_t kFill = 0xA5A5A5A5;

// The instruction limit bounds a run that would otherwise not end. Core 0 is the default because
// it is the one expected to reach main.
BoardConfig filled(uint32_t core = 0) {
    BoardConfig c;
    c.dramFill = kFill;
    c.core = core;
    c.maxInstructions = 50000000;
    return c;
}

// The range is half-open and walked a word at a time. An empty range counts as a match, so a
// caller's bounds must be in order for the check to mean anything.
bool allWords(Board& b, uint32_t from, uint32_t to, uint32_t value) {
    for (uint32_t a = from; a < to; a += 4)
        if (b.read32(a) != value) return false;
    return true;
}

}  // namespace

TEST(VectorArea, HoldsBranchesAndTheHostsAddressWords) {
    Board b(fwElf());
    const uint32_t base = 0x00100000;
    // An ARM branch counts in words from its own address plus 8: 0x16 * 4 + 8 = 0x60.
    EXPECT_EQ(b.read32(base + 0x00), 0xEA000016u) << "branch to the reset handler at offset 0x60";
    EXPECT_EQ(b.symbol("_KesiResetHandler"), base + 0x60);
    EXPECT_EQ(b.symbol("__KesiProgramStart"), base + 0x60);
    // The offset field 0xFFFFFE is -2 words, which cancels the 8 bytes that pc runs ahead.
    EXPECT_EQ(b.read32(base + 0x14), 0xEAFFFFFEu) << "reserved slot loops on itself";
    // Slots 0x04-0x10 branch to the four stubs; 0x18 and 0x1C load pc from a word.
    const char* stubs[] = {"Undefined_Addr", "SWI_Addr", "Prefetch_Addr", "Abort_Addr"};
    for (int i = 0; i < 4; i++) {
        uint32_t slot = base + 4 + 4 * static_cast<uint32_t>(i);
        uint32_t insn = b.read32(slot);
        ASSERT_EQ(insn & 0xFF000000u, 0xEA000000u);
        // The left shift drops the opcode byte and puts the sign of the 24-bit offset in bit 31.
        // The arithmetic shift back by 6 rather than 8 leaves the offset sign-extended and already
        // multiplied by 4, so a field of 0x16 gives 0x58.
        int32_t off = static_cast<int32_t>(insn << 8) >> 6;
        EXPECT_EQ(slot + 8 + static_cast<uint32_t>(off), b.symbol(stubs[i])) << stubs[i];
    }
    for (uint32_t slot : {0x18u, 0x1Cu}) {
        uint32_t insn = b.read32(base + slot);
        ASSERT_EQ(insn & 0xFFFFF000u, 0xE59FF000u) << "ldr pc, [pc, #imm]";
        // The low 12 bits are the distance from pc, which reads as the slot's address plus 8. The
        // match above includes the add bit, so the distance is never to be subtracted.
        uint32_t word = b.read32(base + slot + 8 + (insn & 0xFFF));
        EXPECT_EQ(word, b.symbol(slot == 0x18 ? "IRQ_Addr" : "FIQ_Addr"));
    }
    for (uint32_t off = 0x20; off < 0x60; off += 4) {
        // These two words hold addresses instead of nops and are checked after the loop.
        if (off == 0x40 || off == 0x50) continue;
        EXPECT_EQ(b.read32(base + off), 0xE320F000u) << "nop at offset " << off;
    }
    EXPECT_EQ(b.read32(base + 0x40), 0x042B0000u);
    EXPECT_EQ(b.read32(base + 0x50), 0x042C0000u);
    // Twelve breakpoints in stop, one in each exception stub.
    for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(b.read32(b.symbol("stop") + 4 * i), 0xE1200070u);
    for (const char* s : {"Undefined_Addr", "SWI_Addr", "Prefetch_Addr", "Abort_Addr", "IRQ_Addr", "FIQ_Addr"})
        EXPECT_EQ(b.read32(b.symbol(s)), 0xE1200070u) << s;
    EXPECT_EQ(b.read32(b.symbol("RCT_BaseAddr")), 0xEC170000u);
}

TEST(Startup, ReachesMainInSvcModeWithEveryStackAndVfpSetUp) {
    Board b(fwElf(), filled());
    RunResult r = b.runToMain();
    // The registers below are only meaningful if the run got as far as main, so any other ending
    // stops the test here.
    ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
    uint32_t cpsr = b.reg(UC_ARM_REG_CPSR);
    EXPECT_EQ(cpsr & 0x1Fu, 0x13u) << "SVC mode";
    EXPECT_EQ(cpsr & 0xC0u, 0xC0u) << "IRQ and FIQ masked";
    EXPECT_EQ(cpsr & 0x20u, 0u) << "ARM state";
    EXPECT_EQ(b.reg(UC_ARM_REG_SP), b.symbol("__svc_stack_end"));
    struct {
        uint32_t mode;
        const char* end;
    } modes[] = {{0x11, "__fiq_stack_end"}, {0x12, "__irq_stack_end"}, {0x17, "__abt_stack_end"},
                 {0x1B, "__und_stack_end"}, {0x1F, "__sys_stack_end"}, {0x13, "__svc_stack_end"}};
    // Each of these modes has its own banked stack pointer, so reading SP alone would show just
    // the SVC one. The SVC entry repeats the check above through the banked view.
    for (auto m : modes) EXPECT_EQ(b.bankedSp(m.mode), b.symbol(m.end)) << m.end;
    // Bit 30 is the enable bit of the VFP unit.
    EXPECT_EQ(b.reg(UC_ARM_REG_FPEXC), 0x40000000u);
    // Bits 25 and 24 select default NaN and flush-to-zero; the rounding mode, the trap enables and
    // the exception flags are all zero.
    EXPECT_EQ(b.reg(UC_ARM_REG_FPSCR), 0x03000000u);
    // With CP10/CP11 accessible and the unit enabled, a VFP instruction runs.
    uint32_t code = b.alloc(8);
    b.write32(code, 0xEEB70A00);      // vmov.f32 s0, #1.0
    b.write32(code + 4, 0xE12FFF1E);  // bx lr
    EXPECT_EQ(b.callAddress(code).exit, Exit::Returned);
}

TEST(Startup, EntersEachModeInTurnWithInterruptsMasked) {
    Board b(fwElf(), filled());
    // The control byte of every CPSR control-field write of the reset handler (msr cpsr_c,
    // register or immediate form). The operand is what counts: the emulator ignores writes
    // of the F bit.
    std::vector<uint32_t> controls;
    // The handler is ARM code, so each aligned word is decoded as one instruction. Hooks go in
    // before the run, and the order in which they fire gives the order of the mode changes.
    for (uint32_t a = b.symbol("_KesiResetHandler"); a < b.symbol("ContinueCore0Init"); a += 4) {
        uint32_t insn = b.read32(a);
        if ((insn & 0xFFFFFFF0u) == 0xE121F000u) {
            // The instruction names only a register (its low four bits), so the value has to be
            // read when the hook fires and not during the scan.
            b.hookCode(a, [&b, &controls, insn] { controls.push_back(b.reg(UC_ARM_REG_R0 + (insn & 0xF)) & 0xFFu); });
        } else if ((insn & 0xFFFFF000u) == 0xE321F000u) {
            // An ARM immediate is an 8-bit value rotated right by twice a 4-bit count. With
            // 0xE321F0D1 the count is 0 and the value is 0xD1. The zero count is handled apart
            // because a 32-bit shift by 32 is undefined in C++.
            uint32_t rot = 2 * ((insn >> 8) & 0xF), imm = insn & 0xFFu;
            uint32_t value = rot ? (imm >> rot | imm << (32 - rot)) : imm;
            b.hookCode(a, [&controls, value] { controls.push_back(value & 0xFFu); });
        }
    }
    ASSERT_EQ(b.runToMain().exit, Exit::Returned);
    // Each value is the two mask bits 0xC0 plus the mode number, for example 0xC0 + 0x11 = 0xD1
    // for FIQ. SVC has to come last, since main is entered in that mode.
    EXPECT_EQ(controls, (std::vector<uint32_t>{0xD1, 0xD2, 0xD7, 0xDB, 0xDF, 0xD3}))
        << "FIQ, IRQ, ABT, UND, SYS, SVC, each with IRQ and FIQ masked, in ARM state";
}

TEST(Startup, ZeroesFortyBytesPerStoreThenSingleWords) {
    // The ten-word store and the single-word store of the zeroing loop.
    Board probe(fwElf());
    // Zero means not found; the assertions after the scan depend on that.
    uint32_t stm = 0, str = 0;
    for (uint32_t a = probe.symbol("BssZeroInit"); a < probe.symbol("BssInitDone"); a += 4) {
        uint32_t insn = probe.read32(a);
        // Matches a block store (load and user-bank bits clear) whose register list has ten bits
        // set, which makes 40 bytes per execution.
        if ((insn & 0x0E500000u) == 0x08000000u && __builtin_popcount(insn & 0xFFFFu) == 10) stm = a;
        // Matches a single store of a word: the load bit and the byte bit must both be clear,
        // while the offset may be an immediate or a register.
        if ((insn & 0x0C500000u) == 0x04000000u) str = a;
    }
    ASSERT_NE(stm, 0u) << "a ten-word store in BssZeroInit";
    ASSERT_NE(str, 0u) << "a word store in BssZeroInitRemain";
    struct {
        const char* what;
        uint32_t extra;  // BSS_END is widened to __bss_start + extra, or left as linked when 0
    } cases[] = {{"as linked", 0}, {"37 runs and 10 bytes", 40 * 37 + 10}, {"exactly 40", 40}, {"4 bytes", 4}};
    // Each case runs on a fresh board, as zeroing can be observed only once per start. 40 * 37 +
    // 10 = 1490 bytes round up to 1492, which is 37 block stores and 12 bytes left, so 3 single
    // stores. Exactly 40 gives 1 and 0, and 4 bytes give 0 and 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(fwElf(), filled());
        uint32_t start = b.symbol("__bss_start");
        uint32_t end = c.extra ? start + c.extra : b.symbol("__bss_end");
        // The reset handler takes its end address from this word in the image, so it must be
        // changed before the run starts.
        b.write32(b.symbol("BSS_END"), end);
        uint32_t stms = 0, strs = 0;
        b.hookCode(stm, [&] { stms++; });
        b.hookCode(str, [&] { strs++; });
        ASSERT_EQ(b.runToMain().exit, Exit::Returned);
        // The end is rounded up to a whole word first, as the zeroing does; the expected counts
        // follow from the rounded length.
        uint32_t bytes = ((end + 3) & ~3u) - start;
        EXPECT_EQ(stms, bytes / 40);
        EXPECT_EQ(strs, bytes % 40 / 4);
    }
}

TEST(Startup, ZeroesExactlyTheBssAndLeavesBounceBufferStacksAndResultAreaAlone) {
    Board b(fwElf(), filled());
    uint32_t start = b.symbol("__bss_start");
    // The table words bound the zeroing; widen them to an odd length so that both the
    // 40-byte run and the single-word tail (with the end rounded up) take part.
    uint32_t testEnd = start + 40 * 37 + 10;
    b.write32(b.symbol("BSS_END"), testEnd);
    RunResult r = b.runToMain();
    ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
    // 1490 bytes past the start becomes 1492, so the two bytes after the odd end are cleared too.
    uint32_t zeroEnd = (testEnd + 3) & ~3u;
    EXPECT_TRUE(allWords(b, start, zeroEnd, 0)) << "BSS zeroed";
    EXPECT_TRUE(allWords(b, zeroEnd, zeroEnd + 64, kFill)) << "nothing past the rounded-up end";
    EXPECT_TRUE(allWords(b, start - 64, start, kFill)) << "nothing below the BSS";
    EXPECT_TRUE(allWords(b, b.symbol("__noinit_start"), b.symbol("__noinit_end"), kFill)) << "bounce buffer";
    // The widened end can reach into the first stack, and words cleared there are expected, so the
    // check begins at whichever address is higher. The stacks lie back to back from SVC to SYS,
    // which lets one range cover all six.
    EXPECT_TRUE(allWords(b, std::max(zeroEnd, b.symbol("__svc_stack_start")), b.symbol("__sys_stack_end"), kFill))
        << "stacks";
    EXPECT_TRUE(allWords(b, b.symbol("end"), Board::kProgramEnd, kFill)) << "result area";
}

TEST(Startup, RealBssBoundsAreZeroedUpToTheWordAtTheirEnd) {
    Board b(fwElf(), filled());
    uint32_t start = b.symbol("__bss_start");
    uint32_t end = b.symbol("__bss_end");
    // Confirms that the table words carry the linked bounds, so that this run, unlike the widened
    // ones, shows what the real image clears.
    ASSERT_EQ(b.read32(b.symbol("BSS_START")), start);
    ASSERT_EQ(b.read32(b.symbol("BSS_END")), end);
    ASSERT_EQ(b.runToMain().exit, Exit::Returned);
    EXPECT_TRUE(allWords(b, start, end, 0));
    // The end is exclusive. If it already lies on a 32-byte boundary there is no gap, and this
    // word is the first of the SVC stack.
    EXPECT_EQ(b.read32(end), kFill) << "the word at __bss_end keeps its contents";
    EXPECT_TRUE(allWords(b, end, b.symbol("__svc_stack_start"), kFill)) << "the gap up to the stacks";
    EXPECT_TRUE(allWords(b, b.symbol("__svc_stack_start"), b.symbol("__sys_stack_end"), kFill)) << "the stacks";
}

TEST(Startup, OtherCoresParkWithoutTouchingMemoryOrReachingMain) {
    for (uint32_t core : {1u, 2u, 3u}) {
        SCOPED_TRACE("core " + std::to_string(core));
        Board b(fwElf(), filled(core));
        bool mainReached = false;
        b.hookCode(b.symbol("main"), [&] { mainReached = true; });
        uint32_t start = b.symbol("__bss_start");
        // Widened to 400 bytes so that a core that wrongly went through the zeroing would leave a
        // clear mark, however small the linked BSS is.
        b.write32(b.symbol("BSS_END"), start + 400);
        // The release word's address (0xDEADBEAF) is outside the program's memory: the
        // parked core's first poll stops the run there.
        RunResult r = b.run();
        EXPECT_EQ(r.exit, Exit::Fault) << describe(r);
        EXPECT_NE(r.detail.find("0xDEADBEAF"), std::string::npos) << r.detail;
        EXPECT_EQ(r.function, "_KesiResetHandler");
        EXPECT_FALSE(mainReached);
        EXPECT_TRUE(allWords(b, start, start + 400, kFill)) << "BSS untouched";
        // The mode shows that the core got through the switch to SVC before it began to poll.
        EXPECT_EQ(b.reg(UC_ARM_REG_CPSR) & 0x1Fu, 0x13u) << "parked in SVC mode";
    }
}

TEST(Startup, ParkedCoreWaitsForExactlyA5ThenJumpsToTheAddressAtZero) {
    // Below the image: an ARM and a Thumb "b ." for the word at address 0 to name.
    constexpr uint32_t kArmLoop = 0x3000, kThumbLoop = 0x3010;
    // 0x1A5 has the right low byte and 0xA4 differs in one bit, so together they show that the
    // whole word is compared. The pc and thumb fields matter only for the Halt cases.
    struct Case {
        uint32_t release;
        uint32_t atZero;
        Exit exit;
        uint32_t pc;
        bool thumb;
    } cases[] = {{0, kArmLoop, Exit::Hang, 0, false},
                 {0x1A5, kArmLoop, Exit::Hang, 0, false},
                 {0xA4, kArmLoop, Exit::Hang, 0, false},
                 {0xA5, kArmLoop, Exit::Halt, kArmLoop, false},
                 {0xA5, kThumbLoop | 1, Exit::Halt, kThumbLoop, true},
                 {0xA5, 0, Exit::Handback, 0, false}};
    for (auto c : cases) {
        SCOPED_TRACE("release word " + std::to_string(c.release) + ", word at 0 " + std::to_string(c.atZero));
        BoardConfig cfg = filled(1);
        // Three of the cases are never released, so a smaller limit than the one from filled()
        // keeps their polling short.
        cfg.maxInstructions = 2000000;
        Board b(fwElf(), cfg);
        // With this page mapped the poll reads a value, where in the test above it faults.
        b.mapRam(0xDEADB000, 0x1000);
        // The address is not a multiple of 4, so the word goes in as four bytes, all inside the
        // mapped page.
        b.writeMem(0xDEADBEAF, &c.release, 4);
        b.write32(kArmLoop, 0xEAFFFFFE);
        // The Thumb loop is the low halfword, which little-endian order puts at 0x3010 itself; the
        // zero halfword after it is not reached.
        b.write32(kThumbLoop, 0xE7FE);
        b.write32(0, c.atZero);  // the boot ROM's address word
        bool mainReached = false;
        b.hookCode(b.symbol("main"), [&] { mainReached = true; });
        RunResult r = b.run();
        // A released core that finds 0 at address 0 jumps to address 0, which the run reports as
        // Handback.
        EXPECT_EQ(r.exit, c.exit) << describe(r);
        EXPECT_FALSE(mainReached);
        if (c.exit == Exit::Hang) {
            EXPECT_EQ(r.function, "_KesiResetHandler");
        }
        if (c.exit == Exit::Halt) {
            // Bit 0 chooses the instruction set and is not part of the target: the word 0x3011
            // leaves pc at 0x3010.
            EXPECT_EQ(r.pc, c.pc);
            EXPECT_EQ((b.reg(UC_ARM_REG_CPSR) >> 5) & 1u, c.thumb ? 1u : 0u) << "bit 0 of the address selects Thumb";
        }
    }
}

TEST(MemoryMap, SectionsAndSymbolsFollowTheLayout) {
    Board b(fwElf());
    const ElfImage& e = b.elf();
    auto sym = [&](const char* n) { return b.symbol(n); };
    EXPECT_EQ(sym("__vector"), 0x00100000u);
    EXPECT_EQ(sym("__BEGIN_FIRMWARE_IMAGE__"), 0x00100000u);
    EXPECT_EQ(e.entry(), 0x00100000u);
    ASSERT_NE(e.section(".text"), nullptr);
    EXPECT_EQ(e.section(".text")->address, 0x00100000u);
    // .data follows .text, .fwdata follows .data, all loaded; the loaded bytes end on 2 KiB.
    const auto* text = e.section(".text");
    const auto* fw = e.section(".fwdata");
    ASSERT_NE(fw, nullptr);
    uint32_t imageEnd = sym("__END_FIRMWARE_IMAGE__");
    EXPECT_EQ(imageEnd % 2048, 0u);
    EXPECT_EQ(fw->address + fw->size, imageEnd);
    // Not an equality, because .data lies between the two sections.
    EXPECT_GE(fw->address, text->address + text->size);
    EXPECT_EQ(e.loadBytes().size(), imageEnd - 0x00100000u) << "one loadable segment up to the end of .fwdata";
    // The bounce buffer: 512 KiB, 8 KiB aligned, right after the loaded bytes.
    EXPECT_EQ(sym("g_FioBuf"), sym("__noinit_start"));
    EXPECT_EQ(sym("__noinit_start") % 8192, 0u);
    // Aligning up to 8 KiB adds at most 8191 bytes. The subtraction is unsigned, so a buffer
    // placed below the image end would wrap to a huge value and fail as well.
    EXPECT_LT(sym("__noinit_start") - imageEnd, 8192u);
    EXPECT_EQ(sym("__noinit_end") - sym("__noinit_start"), 0x80000u);
    EXPECT_EQ(sym("__bss_start"), sym("__noinit_end"));
    EXPECT_EQ(sym("__bss_end") % 4, 0u);
    // Six stacks in order and size, the heap from end, the result area at fixed addresses.
    struct {
        const char* start;
        const char* end;
        uint32_t size;
    } stacks[] = {{"__svc_stack_start", "__svc_stack_end", 0x8000}, {"__irq_stack_start", "__irq_stack_end", 0x100},
                  {"__fiq_stack_start", "__fiq_stack_end", 0x100},  {"__und_stack_start", "__und_stack_end", 0x100},
                  {"__abt_stack_start", "__abt_stack_end", 0x100},  {"__sys_stack_start", "__sys_stack_end", 0x8000}};
    // Rounds up to 32 bytes: an end of 0x104 gives 0x120, while 0x120 stays as it is.
    uint32_t expectStart = (sym("__bss_end") + 31) & ~31u;
    for (auto s : stacks) {
        EXPECT_EQ(sym(s.start), expectStart) << s.start;
        EXPECT_EQ(sym(s.end) - sym(s.start), s.size) << s.end;
        // The next stack must begin exactly where this one ends, so any padding between two stacks
        // fails the test.
        expectStart = sym(s.end);
    }
    EXPECT_EQ(sym("end"), sym("__sys_stack_end"));
    EXPECT_LE(sym("end"), 0x042B0000u) << "everything loaded, zeroed or stacked ends below the result record";
    EXPECT_EQ(sym("__talven_result"), 0x042B0000u);
    EXPECT_EQ(sym("__talven_command"), 0x042C0000u);
    EXPECT_EQ(b.read32(0x00100040), sym("__talven_result"));
    EXPECT_EQ(b.read32(0x00100050), sym("__talven_command"));
    // Nothing loaded or zeroed lies beyond the section table's end of the program's memory.
    const auto* talven = e.section(".talven");
    ASSERT_NE(talven, nullptr);
    EXPECT_EQ(talven->address, sym("end"));
    EXPECT_EQ(talven->address + talven->size, 0x042D0000u);
    // Without file contents, the section reserves its addresses but adds nothing to the loaded
    // bytes.
    EXPECT_TRUE(talven->nobits);
}

TEST(MemoryMap, BinaryIsExactlyTheLoadedBytes) {
    Board b(fwElf());
    std::ifstream bin(std::string(KESI_FW_DIR) + "/fwprog.bin", std::ios::binary);
    // A file that cannot be opened stops the test here, before its absence could be taken for an
    // empty image.
    ASSERT_TRUE(bin);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    // Comparing the sizes first gives a readable failure, as the comparison of contents reports
    // only true or false.
    EXPECT_EQ(bytes.size(), b.elf().loadBytes().size());
    EXPECT_TRUE(std::ranges::equal(bytes, b.elf().loadBytes()));
}
