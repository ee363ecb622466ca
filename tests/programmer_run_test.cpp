// The programmer's whole run, from the entry to the hand-back: the set-up calls in order, the
// erase pass, every carried image in its partition, the partition table and the meta record,
// the hibernation erase, the report, the result record the host reads, and what flash faults
// during the run leave behind.
#include <unicorn/unicorn.h>

#include <cstdio>

#include "KesiCSL_PLL.h"
#include "ProgRunTest.h"
#include "models/Rct.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::prog;

namespace {

constexpr const char* kLogo =
    "\r\n----------------------------------------------------------------\r\n NAND Flash Programming Utility\r\n"
    "----------------------------------------------------------------\r\n";
constexpr const char* kSuccess = "\r\n\t- Program Terminated: SUCCESS -\r\n";
constexpr const char* kFail = "\r\n\t- Program Terminated: FAIL -\r\n";
constexpr const char* kClosing = "\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n";
constexpr const char* kHibernationErase = "\r\nerase Linux Hibernation Image ...";

// A carried kind, the partition it goes to and its display name.
struct Kind {
    const char* code;
    uint32_t id;
    const char* name;
};
constexpr Kind kKinds[] = {{"bst", 0, "Bootstrap"},    {"bld", 2, "Bootloader"},      {"sys", 4, "System Software"},
                           {"dsp", 5, "DSP uCode"},    {"rom", 6, "System ROM Data"}, {"lnx", 7, "Linux Kernel"},
                           {"rfs", 8, "Linux Root FS"}};

std::string reportName(const char* name) {
    char buf[64];
    snprintf(buf, sizeof buf, "\r%-26s:\t", name);
    return buf;
}

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

class ProgrammerRun : public ProgRunTest {
protected:
    ResultRecord record() { return b->readResult(); }

    // The report: one name line and one outcome per programmed id, in id order.
    void expectReport(const std::vector<std::pair<const char*, bool>>& parts, bool success) {
        long at = indexOf("\r\n------ Report ------\r\n");
        ASSERT_GE(at, 0);
        auto l = lines();
        size_t i = static_cast<size_t>(at) + 1;
        for (const auto& [name, ok] : parts) {
            SCOPED_TRACE(name);
            ASSERT_LT(i + 1, l.size());
            EXPECT_EQ(l[i], reportName(name));
            EXPECT_EQ(l[i + 1], ok ? "success\n" : "FAILED!\n");
            i += 2;
        }
        ASSERT_LT(i + 1, l.size());
        EXPECT_EQ(l[i], success ? kSuccess : kFail);
        EXPECT_EQ(l[i + 1], kClosing);
        EXPECT_EQ(i + 2, l.size()) << "the closing line is the run's last message";
    }

    // Entry `id` of a table on flash: the first six header words of the stretch and the magic.
    void expectEntry(const std::vector<uint8_t>& ptb, uint32_t id, const Stretch& s) {
        SCOPED_TRACE("table entry " + std::to_string(id));
        for (uint32_t w = 0; w < 6; w++) EXPECT_EQ(le32(ptb, 28 * id + 4 * w), s.word(w)) << "word " << w;
        EXPECT_EQ(le32(ptb, 28 * id + 24), kPtbMagic);
    }
    void expectEmptyEntry(const std::vector<uint8_t>& ptb, uint32_t id) {
        SCOPED_TRACE("table entry " + std::to_string(id));
        for (uint32_t w = 0; w < 6; w++) EXPECT_EQ(le32(ptb, 28 * id + 4 * w), 0u) << "word " << w;
        EXPECT_EQ(le32(ptb, 28 * id + 24), kPtbMagic);
    }
};

}  // namespace

// The default set: every image in its partition byte for byte, the device tree in the kernel
// partition's last block, the table and the meta record, the hibernation partition erased, and
// the record the host reads, with the two stretches of 16 MiB and more cut to 24 bits.
TEST_F(ProgrammerRun, DefaultSetProgramsEveryImageAndReportsSuccess) {
    load("");
    runMain();

    ResultRecord rec = record();
    EXPECT_EQ(rec.address, 0x042B0000u);
    EXPECT_EQ(rec.magic, kResultMagic);
    EXPECT_EQ(rec.badBlockInfo, 0u);
    const uint32_t flags[15] = {0x00001100, 0,          0x00012900, 0,         0x00507900,
                                0x004D7900, 0x009BD900, 0x00529900, 0x00820900};
    for (int id = 0; id < 15; id++) EXPECT_EQ(rec.flag[id], flags[id]) << "Flag[" << id << "]";

    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, true});
    expectReport(report, true);
    EXPECT_EQ(count("success\n"), 7u);
    EXPECT_EQ(count("\r\nprogram ok\n\n"), 7u);

    auto ptb = table();
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.code);
        Stretch s = stretch(k.code);
        EXPECT_TRUE(holds(kFwPart[k.id].start, s.body()));
        uint32_t used = (s.imgLen() + kBlockBytes - 1) / kBlockBytes;
        uint32_t usable = kFwPart[k.id].blocks - (k.id == 7 ? 1 : 0);
        for (uint32_t blk = kFwPart[k.id].start + used; blk < kFwPart[k.id].start + usable; blk++)
            ASSERT_TRUE(blockErased(blk)) << "block " << blk << " after the image";
        expectEntry(ptb, k.id, s);
    }
    Stretch dtb = stretch("dtb");
    EXPECT_TRUE(holds(kFwPart[7].start + 79, dtb.body())) << "the device tree in the kernel partition's last block";
    for (uint32_t id : {1u, 3u, 9u}) expectEmptyEntry(ptb, id);
    for (size_t i = 28 * 10; i < 420; i++) ASSERT_EQ(ptb[i], 0) << "entries 10 to 14, byte " << i;
    for (size_t i = 420; i < 1524; i++) ASSERT_EQ(ptb[i], 0) << "parameter block, byte " << i;
    EXPECT_EQ(le32(ptb, 1524), kPtbMagic);

    auto m = meta();
    EXPECT_EQ(le32(m, 600), kMetaMagic);
    EXPECT_TRUE(metaCrcChecks(m));
    EXPECT_EQ(le32(m, 40 * 9), 1093u);
    EXPECT_EQ(le32(m, 40 * 9 + 4), 240u);

    for (uint32_t blk = 1093; blk <= 1332; blk++) ASSERT_TRUE(blockErased(blk)) << "hibernation block " << blk;
    EXPECT_EQ(count(kHibernationErase), 2u) << "after the system software and after the kernel";
    expectVerified({0, 2, 4, 5, 6, 7, 8});
}

// Messages in the run's order: the terminal reset, the banner, the erase pass, then per image
// its announcement (snprintf into 64 characters), its header lines, the writer's lines and the
// outcome; the hibernation erase inside the system software's and the kernel's steps.
TEST_F(ProgrammerRun, ConsoleFollowsTheRunsSteps) {
    load("small");
    runMain();
    auto l = lines();
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "\x1b[4l");
    EXPECT_EQ(l[1], "\r\n");
    EXPECT_EQ(l[2], kLogo);
    long erased = indexOf("\r\nErase done!!");
    ASSERT_GT(erased, 2);
    EXPECT_EQ(count("\r\nErase done!!"), 1u);
    for (const auto& line : l) EXPECT_EQ(line.find("Erase failed!!"), std::string::npos) << line;

    long at = erased;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.code);
        Stretch s = stretch(k.code);
        std::string announce = std::string(k.id == 0 ? "\r\n " : "\r ") + k.name + " code found in firmware!\n";
        long a = indexOf(announce, at);
        ASSERT_GT(a, at);
        const std::vector<std::string> header = {
            "\r\tCrc32  :\t" + hex(s.word(0)) + "\n",
            "\r\tVersion:\t" + std::to_string(s.word(1) >> 24) + "." + std::to_string((s.word(1) >> 16) & 0xFF) + "." +
                std::to_string(s.word(1) & 0xFFFF) + "\n",
            "\r\tVerDate:\t" + std::to_string(s.word(2) >> 16) + "/" + std::to_string((s.word(2) >> 8) & 0xFF) + "/" +
                std::to_string(s.word(2) & 0xFF) + "\n",
            "\r\tImgLen :\t" + std::to_string(s.word(3)) + "\n",
            "\r\tMemAddr:\t" + hex(s.word(4)) + "\n",
            "\r\tFlag   :\t" + hex(s.word(5) & 0xF) + "\n",
            "\r\tMagic  :\t0xa324eb90\n",
            std::string("\r\nProgram ") + k.name + " to NAND flash ...",
            "\r\nverifying image crc ...",
            " Done\n"};
        for (size_t i = 0; i < header.size(); i++) EXPECT_EQ(l[static_cast<size_t>(a) + 1 + i], header[i]);
        long ok = indexOf("\r\nprogram ok\n\n", a);
        ASSERT_GT(ok, a);
        long done = indexOf("\rprogress: 100", a);
        EXPECT_GT(done, a);
        EXPECT_LT(done, ok);
        if (k.id == 4 || k.id == 7) {
            EXPECT_EQ(l[static_cast<size_t>(ok) - 2], kHibernationErase);
            EXPECT_EQ(l[static_cast<size_t>(ok) - 1], "Done");
        }
        at = ok;
    }
    // The production header values: version 1.1.0, dates as stored, flag bits 0-3 only.
    EXPECT_TRUE(has("\r\tVerDate:\t83/66/249\n"));
    EXPECT_TRUE(has("\r\tVerDate:\t83/50/229\n"));
    EXPECT_EQ(count("\r\tVersion:\t1.1.0\n"), 7u);
    EXPECT_EQ(count("\r\tFlag   :\t0x0\n"), 7u) << "0x0506F400 and the other flags print bits 0-3";
    EXPECT_TRUE(has("\r\nDTB found in firmware!"));
    EXPECT_EQ(count("\r\nPTB on flash is outdated, sanitizing ..."), 1u) << "only the first table update";

    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, true});
    expectReport(report, true);
}

// The set-up calls of main in order with their arguments, then the erase pass, the first
// header and the first image; the clocks they leave; the address words' run-time copies.
TEST_F(ProgrammerRun, SetUpCallsComeInOrderWithTheirArguments) {
    load("small");
    struct Call {
        std::string fn;
        uint32_t r0, r1, r2;
    };
    std::vector<Call> calls;
    const char* watched[] = {"KesiRTSL_CacheInvalidateEntireDataCache",
                             "KesiRTSL_PllInit",
                             "KesiRTSL_PllSetCoreClk",
                             "KesiRTSL_PllSetIdspClk",
                             "KesiRTSL_PllSetCortexClk",
                             "KesiRTSL_GpioInit",
                             "KesiRTSL_I2sEnableFdma",
                             "KesiRTSL_FioResetAll",
                             "KesiRTSL_FioExitRandomMode",
                             "KesiNonOS_UartInit",
                             "KesiNonOS_NandInit",
                             "KesiNonOS_NandErase",
                             "OutputHeader",
                             "KesiFWPROG_NandPart"};
    for (const char* fn : watched) {
        std::string name = fn;
        b->hookCode(b->symbol(fn), [&, name] {
            std::string caller = b->elf().functionAt(b->reg(UC_ARM_REG_LR));
            if (caller != "main" && caller != "KesiNonOS_NandForceEraseAll" && caller != "KesiFWPROG_ProgPart") return;
            for (const auto& c : calls)
                if (c.fn == name) return;
            calls.push_back({name, b->reg(UC_ARM_REG_R0), b->reg(UC_ARM_REG_R1), b->reg(UC_ARM_REG_R2)});
        });
    }
    runMain();
    Stretch bst = stretch("bst");
    const std::vector<Call> want = {{"KesiRTSL_CacheInvalidateEntireDataCache", 0, 0, 0},
                                    {"KesiRTSL_PllInit", 24000000, 0, 0},
                                    {"KesiRTSL_PllSetCoreClk", 216000000, 0, 0},
                                    {"KesiRTSL_PllSetIdspClk", 264000000, 0, 0},
                                    {"KesiRTSL_PllSetCortexClk", 504000000, 0, 0},
                                    {"KesiRTSL_GpioInit", b->symbol("GpioPinGrpConfig"), 0, 0},
                                    {"KesiRTSL_I2sEnableFdma", 0, 0, 0},
                                    {"KesiRTSL_FioResetAll", 0, 0, 0},
                                    {"KesiRTSL_FioExitRandomMode", 0, 0, 0},
                                    {"KesiNonOS_UartInit", 0, 0, 0},
                                    {"KesiNonOS_NandInit", b->symbol("KesiNAND_DevInfo"), 0, 0},
                                    {"KesiNonOS_NandErase", 0, 0, 0},
                                    {"OutputHeader", bst.begin, 0, 0},
                                    {"KesiFWPROG_NandPart", 0, bst.begin, bst.end - bst.begin}};
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(want[i].fn);
        EXPECT_EQ(calls[i].fn, want[i].fn);
        bool args = want[i].fn == "KesiRTSL_PllInit" || want[i].fn.find("Clk") != std::string::npos ||
                    want[i].fn == "KesiRTSL_GpioInit" || want[i].fn == "KesiNonOS_NandInit" ||
                    want[i].fn == "KesiNonOS_NandErase" || want[i].fn == "OutputHeader";
        if (args) {
            EXPECT_EQ(calls[i].r0, want[i].r0);
        }
        if (want[i].fn == "KesiRTSL_PllInit") {
            EXPECT_EQ(calls[i].r1, 0u) << "no external clock configuration";
        }
        if (want[i].fn == "KesiFWPROG_NandPart") {
            EXPECT_EQ(calls[i].r0, 0u);
            EXPECT_EQ(calls[i].r1, want[i].r1);
            EXPECT_EQ(calls[i].r2, want[i].r2) << "the stretch length";
        }
    }
    auto& rct = b->deviceAs<RctModel>("RCT");
    EXPECT_EQ(rct.coreClockHz(), 216000000u);
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_IDSP), 264000000u);
    EXPECT_EQ(rct.cortexClockHz(), 504000000u);

    for (const char* code : {"bst", "bld", "pba", "sys", "rom", "dsp", "lnx", "dtb", "rfs"}) {
        std::string c = code;
        std::string var = std::string(1, static_cast<char>(toupper(c[0]))) + c.substr(1);
        EXPECT_EQ(b->read32(b->symbol(var + "ImageBegin")), b->read32(b->symbol("begin_" + c + "_image"))) << c;
        EXPECT_EQ(b->read32(b->symbol(var + "ImageEnd")), b->read32(b->symbol("end_" + c + "_image"))) << c;
    }
}

// The record reaches the result area after the verdict and before the closing line, and only
// then: a run that has not got there leaves the area as it was.
TEST_F(ProgrammerRun, RecordIsStoredOnceBetweenTheVerdictAndTheClosingLine) {
    BoardConfig c;
    c.dramFill = 0x5EEDF00D;
    load("small", c);
    std::vector<uint32_t> magicAtPrint;
    b->hookCode(b->symbol("KesiNonOS_UartPrintf"), [&] {
        std::string fmt = b->readString(b->reg(UC_ARM_REG_R0));
        if (fmt == kSuccess || fmt == kClosing) magicAtPrint.push_back(b->read32(0x042B0000));
    });
    runMain();
    ASSERT_EQ(magicAtPrint.size(), 2u);
    EXPECT_EQ(magicAtPrint[0], 0x5EEDF00Du) << "at the verdict the area holds what it held";
    EXPECT_EQ(magicAtPrint[1], kResultMagic) << "stored before the closing line";
    EXPECT_EQ(b->read32(0x042B0000 + 68), 0x5EEDF00Du) << "68 bytes, nothing after them";
}

// A set without the bootstrap, the SD update code, the device tree and the root file system:
// nothing announced, reported or recorded for them; the kernel is told it cannot boot.
TEST_F(ProgrammerRun, AbsentKindsAreNeitherAnnouncedNorReported) {
    load("partial");
    runMain();
    ResultRecord rec = record();
    EXPECT_EQ(rec.magic, kResultMagic);
    for (int id : {0, 1, 3, 8, 9, 10, 11, 12, 13, 14}) EXPECT_EQ(rec.flag[id], 0u) << "Flag[" << id << "]";
    for (int id : {2, 4, 5, 6, 7}) EXPECT_NE(rec.flag[id], 0u) << "Flag[" << id << "]";
    long erased = indexOf("\r\nErase done!!");
    EXPECT_EQ(lines()[static_cast<size_t>(erased) + 1], "\r Bootloader code found in firmware!\n")
        << "programming starts with id 2";
    for (const auto& line : lines()) {
        EXPECT_EQ(line.find("Bootstrap"), std::string::npos) << line;
        EXPECT_EQ(line.find("Linux Root FS"), std::string::npos) << line;
        EXPECT_EQ(line.find("SD Firmware"), std::string::npos) << line;
    }
    EXPECT_TRUE(has("\r\nDTB is not found in firmware!"));
    EXPECT_TRUE(has("\r\nLinux can't be booted!\r\n"));
    expectReport({{"Bootloader", true},
                  {"System Software", true},
                  {"DSP uCode", true},
                  {"System ROM Data", true},
                  {"Linux Kernel", true}},
                 true);
    expectVerified({2, 4, 5, 6, 7});
}

// A stretch of exactly 2^24 bytes (the bootloader's end word moved in the loaded image) gives a
// flag word of 0 after a success; the report still lists it, as it looks at the length.
TEST_F(ProgrammerRun, StretchOfAMultipleOf16MiBStillGetsItsReportLine) {
    load("small");
    b->write32(b->symbol("end_bld_image"), b->read32(b->symbol("begin_bld_image")) + 0x01000000);
    runMain();
    EXPECT_EQ(record().flag[2], 0u);
    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, true});
    expectReport(report, true);
}

// A bootstrap one byte longer than its 2 KiB: refused before anything is written, recorded as
// its length OR 0x02000000, reported FAILED!, and the images after it are still programmed.
TEST_F(ProgrammerRun, ImageRefusedAsTooLongFailsOnlyItsOwnPartition) {
    load("bst-long");
    runMain();
    Stretch bst = stretch("bst");
    ASSERT_EQ(bst.imgLen(), 2049u);
    ResultRecord rec = record();
    EXPECT_EQ(rec.flag[0], (bst.end - bst.begin) | 0x02000000u);
    EXPECT_EQ(rec.badBlockInfo, 0u);
    long refused = indexOf("BST length is bigger than 2KB");
    ASSERT_GT(refused, 0);
    EXPECT_EQ(lines()[static_cast<size_t>(refused) + 1], "\r\nfailed\n");
    EXPECT_TRUE(blockErased(0)) << "nothing written";
    expectEmptyEntry(table(), 0);
    for (const Kind& k : kKinds) {
        if (k.id == 0) continue;
        SCOPED_TRACE(k.code);
        Stretch s = stretch(k.code);
        EXPECT_EQ(rec.flag[k.id], (s.end - s.begin) % (1u << 24));
        EXPECT_TRUE(holds(kFwPart[k.id].start, s.body()));
    }
    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, k.id != 0});
    expectReport(report, false);
    expectVerified({2, 4, 5, 6, 7, 8});
}

// Validation failures of the partition writer reach the host as their codes: a DSP image of
// version 0 (-4), a ROM image of date 0 (-5) and a root file system whose body does not match
// its CRC (-3), each the stretch length with the code's absolute value in bits 24-31; nothing
// of them is written or entered, and the other images are programmed.
TEST_F(ProgrammerRun, ValidationCodesArePackedIntoTheFlagWords) {
    load("small");
    struct {
        const char* code;
        uint32_t id, offset;  // the byte of the loaded stretch that is spoilt
        uint32_t result;
        std::string message;
    } cases[] = {
        {"dsp", 5, 4, 4, "\r\ninvalid version!"}, {"rom", 6, 8, 5, "\r\ninvalid date!"}, {"rfs", 8, 256 + 100, 3, ""}};
    for (auto& c : cases) {
        Stretch s = stretch(c.code);
        if (c.offset < 256) {
            b->write32(s.begin + c.offset, 0);  // VerNum or VerDate
            continue;
        }
        s.bytes[c.offset] ^= 0x01;
        b->writeMem(s.begin + c.offset, &s.bytes[c.offset], 1);
        auto body = s.body();
        char m[64];
        snprintf(m, sizeof m, "0x%08x != 0x%08x failed!", kesi::tools::crc32(body.data(), body.size()), s.word(0));
        c.message = m;
    }
    runMain();
    ResultRecord rec = record();
    EXPECT_EQ(rec.badBlockInfo, 0u);
    auto ptb = table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Stretch s = stretch(c.code);
        EXPECT_EQ(rec.flag[c.id], ((s.end - s.begin) % (1u << 24)) | c.result << 24);
        EXPECT_EQ(count(c.message), 1u);
        EXPECT_TRUE(blockErased(kFwPart[c.id].start)) << "nothing written";
        expectEmptyEntry(ptb, c.id);
    }
    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, k.id != 5 && k.id != 6 && k.id != 8});
    expectReport(report, false);
    expectVerified({0, 2, 4, 7});
}

// A page program that fails and a page that reads back uncorrectable, both in the system
// software partition: each block is marked late-bad (pages 2 and 3), both table copies are
// rewritten with it, the image goes on in the next block and the partition is programmed.
TEST_F(ProgrammerRun, FailedProgramAndUnreadablePageAreSkippedAndMarked) {
    BoardConfig c;
    c.nandFaults.failProgram = {{21, 5}};
    c.nandFaults.flips = {{22, 0, 1, 8}};  // eight bits in one sector: beyond the 6-bit BCH
    load("small", c);
    runMain();
    ResultRecord rec = record();
    Stretch sys = stretch("sys");
    EXPECT_EQ(rec.flag[4], sys.end - sys.begin) << "programmed";
    EXPECT_TRUE(has("\r\nprogram failed. <block 21, page 5>"));
    EXPECT_TRUE(has("\r\nread failed. <block 22, page 0>"));
    EXPECT_TRUE(has("\r\nlate developed bad block found. <block 21>"));
    EXPECT_TRUE(has("\r\nlate developed bad block found. <block 22>"));
    for (uint32_t blk : {21u, 22u}) {
        SCOPED_TRACE("block " + std::to_string(blk));
        EXPECT_EQ(marker(blk, 0), 0xFF);
        EXPECT_EQ(marker(blk, 1), 0xFF);
        EXPECT_EQ(marker(blk, 2), 0x00);
        EXPECT_EQ(marker(blk, 3), 0x00);
        EXPECT_EQ(codeOnFlash(2047, blk), 2u) << "late bad in the main copy";
        EXPECT_EQ(codeOnFlash(2046, blk), 2u) << "late bad in the mirror copy";
    }
    EXPECT_EQ(copyPattern(2047), "Bbt2");
    EXPECT_EQ(copyPattern(2046), "3tbB");
    EXPECT_EQ(codeOnFlash(2047, 23), 3u) << "the block the image moved to is good";
    EXPECT_TRUE(holds(23, sys.body()));
    expectEntry(table(), 4, sys);
    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, true});
    expectReport(report, true);
    expectVerified({0, 2, 4, 5, 6, 7, 8});
}

// The erase pass erases every block, a factory-bad one too (its marks and its table entry go),
// and a block whose erase fails gets one message with its number: the pass goes on, and the
// block is neither retried nor marked.
TEST_F(ProgrammerRun, ErasePassErasesEveryBlockAndReportsAFailedOne) {
    BoardConfig c;
    c.nandFaults.failErase = {1500};
    c.nandFaults.factoryBad = {700};
    load("small", c);
    beforeErasePass([&] {
        for (uint32_t blk : {1499u, 1500u, 1501u}) scribble(blk);
    });
    runMain();
    EXPECT_EQ(count("\r\nErase failed!! (1500)"), 1u);
    size_t failed = 0;
    for (const auto& line : lines()) failed += line.rfind("\r\nErase failed!!", 0) == 0;
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(indexOf("\r\nErase done!!"), indexOf("\r\nErase failed!! (1500)") + 1);
    EXPECT_TRUE(blockErased(1499));
    EXPECT_TRUE(blockErased(1501)) << "the blocks after it are still erased";
    EXPECT_TRUE(scribbled(1500)) << "a failed erase leaves the block as it was";
    EXPECT_EQ(code(1500), 0u) << "not marked by the pass";
    EXPECT_EQ(marker(1500, 2), 0xFF);
    EXPECT_EQ(marker(1500, 3), 0xFF);
    EXPECT_TRUE(has("\r\nInitial bad block found at 700."));
    EXPECT_TRUE(blockErased(700)) << "factory marks erased";
    EXPECT_EQ(code(700), 0u) << "and the block good in the table";
    EXPECT_EQ(record().flag[4] >> 24, 0u);
}

// A factory-bad block whose erase fails in the pass but wipes its marker all the same (a
// defective block partly erased): the table keeps it bad and the writer skips it, and since
// the pass erased the table's copies, they are stored again after it, so the flash still
// tells a reader that the image skips that block.
TEST_F(ProgrammerRun, BadBlockWhoseFailedEraseWipedItsMarkerIsStillRecordedOnFlash) {
    BoardConfig c;
    c.nandFaults.factoryBad = {22};
    c.nandFaults.failEraseResidue = {{22, 2}};
    load("small", c);
    runMain();
    EXPECT_TRUE(has("\r\nErase failed!! (22)"));
    EXPECT_EQ(marker(22, 0), 0xFF) << "the failed erase wiped the factory marker";
    EXPECT_TRUE(has("\r\ninitial bad block found. <block 22>")) << "the writer skips it";
    EXPECT_EQ(copyPattern(2047), "Bbt2");
    EXPECT_EQ(copyPattern(2046), "3tbB");
    EXPECT_EQ(codeOnFlash(2047, 22), 0u) << "factory bad in the main copy";
    EXPECT_EQ(codeOnFlash(2046, 22), 0u) << "and in the mirror";
    expectVerified({0, 2, 4, 5, 6, 7, 8});
}

// A device without blocks: the erase pass erases nothing and says it is done.
TEST_F(ProgrammerRun, ErasePassOfADeviceWithoutBlocks) {
    startInitialised();
    uint16_t zero = 0;
    b->writeMem(flash::devRecord(*b) + flash::devOffset("DevLogicInfo.TotalBlocks"), &zero, 2);
    uint64_t erases = b->flash().counters().erases;
    call("KesiNonOS_NandForceEraseAll");
    EXPECT_EQ(lines(), std::vector<std::string>{"\r\nErase done!!"});
    EXPECT_EQ(b->flash().counters().erases, erases);
}

// A write-protected chip: every erase fails, and so does the table's store after the pass;
// every image fails (the writer's -1), the record is still stored, and the verdict is FAIL. No
// image result is -6, so BadBlockInfo stays 0.
TEST_F(ProgrammerRun, WriteProtectedChipFailsEveryImage) {
    BoardConfig c;
    c.nandFaults.writeProtected = true;
    load("small", c);
    runMain();
    size_t failed = 0;
    for (const auto& line : lines()) failed += line.rfind("\r\nErase failed!! (", 0) == 0;
    EXPECT_EQ(failed, 2048u);
    const long done = indexOf("\r\nErase done!!");
    ASSERT_GT(done, 0);
    const long stored = indexOf("\r\nUpdate BBT failed!", done);
    ASSERT_GT(stored, done) << "the table could not be stored after the pass";
    for (long i = done + 1; i < stored; i++)
        EXPECT_EQ(lines()[static_cast<size_t>(i)].rfind("Erase failed. <block ", 0), 0u) << "the store's own erases";
    ResultRecord rec = record();
    EXPECT_EQ(rec.magic, kResultMagic);
    EXPECT_EQ(rec.badBlockInfo, 0u);
    for (const Kind& k : kKinds) {
        Stretch s = stretch(k.code);
        EXPECT_EQ(rec.flag[k.id], (s.end - s.begin) | 0x01000000u) << k.code;
    }
    EXPECT_EQ(count("\r\nfailed\n"), 7u);
    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, false});
    expectReport(report, false);
}

// The kernel partition's last block fails to take the device tree: the kernel itself is
// written and entered in the table, but a board whose device tree is not on flash cannot boot
// Linux, so the kernel's result is -1 (1 in bits 24-31) and the verdict FAIL.
TEST_F(ProgrammerRun, DeviceTreeThatDoesNotReachTheFlashFailsTheKernel) {
    BoardConfig c;
    c.nandFaults.failProgram = {{620, 0}};
    load("small", c);
    runMain();
    Stretch lnx = stretch("lnx");
    ResultRecord rec = record();
    EXPECT_EQ(rec.flag[7], (lnx.end - lnx.begin) | 0x01000000u);
    long dtb = indexOf("\r\nProgram DTB to the last block of Linux partition!\r\n");
    long failed = indexOf("\r\nProgram DTB failed! Linux can't be booted!\r\n", dtb);
    ASSERT_GT(failed, dtb);
    EXPECT_GT(indexOf("\r\nfailed\n", failed), failed);
    EXPECT_TRUE(holds(kFwPart[7].start, lnx.body()));
    expectEntry(table(), 7, lnx);
    EXPECT_EQ(count(kHibernationErase), 2u);
    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, k.id != 7});
    expectReport(report, false);
    expectVerified({0, 2, 4, 5, 6, 8});
}

// A writer result of -6 (chip not ready or write-protected), which the partition writer itself
// never returns: main sets the partition's bit in BadBlockInfo, keeps 6 in bits 24-31 of its
// flag word and reports the image failed. The writer is stood in for by a routine of the
// harness that returns -6 for the system software.
TEST_F(ProgrammerRun, WriterResultMinusSixSetsTheBadBlockBit) {
    load("small");
    uint32_t stub = b->alloc(8, 4);
    b->write32(stub, 0xE3E00005);      // mvn r0, #5
    b->write32(stub + 4, 0xE12FFF1E);  // bx lr
    b->hookCode(b->symbol("KesiFWPROG_NandPart"), [&] {
        if (b->reg(UC_ARM_REG_R0) == 4) b->setReg(UC_ARM_REG_PC, stub);
    });
    runMain();
    Stretch sys = stretch("sys");
    ResultRecord rec = record();
    EXPECT_EQ(rec.badBlockInfo, 0x10u);
    EXPECT_EQ(rec.flag[4], (sys.end - sys.begin) | 0x06000000u);
    long announced = indexOf("\r System Software code found in firmware!\n");
    ASSERT_GT(announced, 0);
    EXPECT_EQ(lines()[static_cast<size_t>(announced) + 8], "\r\nfailed\n") << "right after the header lines";
    std::vector<std::pair<const char*, bool>> report;
    for (const Kind& k : kKinds) report.push_back({k.name, k.id != 4});
    expectReport(report, false);
}

// The header print-out splits each field with shifts and masks of the unsigned word and
// prints whatever the header holds; the progress callback prints one line and returns 0.
TEST_F(ProgrammerRun, HeaderLinesAndProgressLine) {
    start();
    struct Case {
        const char* what;
        uint32_t words[7];  // Crc32 to Magic
        std::vector<std::string> lines;
    } cases[] = {
        {"every field's top bits set",
         {0xDEADBEEF, 0xFFFEABCD, 0xFFFF80FE, 0x80000000, 0xA0001000, 0x0506F40F, 0x12345678},
         {"\r\tCrc32  :\t0xdeadbeef\n", "\r\tVersion:\t255.254.43981\n", "\r\tVerDate:\t65535/128/254\n",
          "\r\tImgLen :\t-2147483648\n", "\r\tMemAddr:\t0xa0001000\n", "\r\tFlag   :\t0xf\n",
          "\r\tMagic  :\t0x12345678\n"}},
        {"flag bits 4-7 set: bits 0-3 alone are printed",
         {0, 0x01010000, 0x005342F9, 0x800, 0xFFFF0000, 0x000000F3, 0xA324EB90},
         {"\r\tCrc32  :\t0x0\n", "\r\tVersion:\t1.1.0\n", "\r\tVerDate:\t83/66/249\n", "\r\tImgLen :\t2048\n",
          "\r\tMemAddr:\t0xffff0000\n", "\r\tFlag   :\t0x3\n", "\r\tMagic  :\t0xa324eb90\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> h(256, 0);
        for (int i = 0; i < 7; i++) putLe32(h, 4 * i, c.words[i]);
        uint32_t a = put(h);
        mark();
        call("OutputHeader", {a});
        EXPECT_EQ(lines(), c.lines);
    }
    for (int32_t p : {0, 57, 100}) {
        mark();
        EXPECT_EQ(call("NandOutputProgress", {static_cast<uint32_t>(p), 0x1234}), 0);
        EXPECT_EQ(lines(), std::vector<std::string>{"\rprogress: " + std::to_string(p)});
    }
}
