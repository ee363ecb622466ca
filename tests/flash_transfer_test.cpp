// Page transfers through the real controller path: the firmware's drivers, called in the NAND
// manager's order, move pages between DRAM and the emulated NAND chip through the FIO, the
// NAND controller and the flash DMA models; BCH by area code, the derived areas, the ECC and
// DMA outcomes, the register order of a transfer and of an erase, and the coherence check.
#include <random>

#include "Bch.h"
#include "FlashDriverTest.h"
#include "FwOffsets.h"
#include "models/Cache.h"
#include "models/FlashUnit.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::flash;

namespace {

// A page holds four 512-byte sectors and its spare area four 16-byte slices, and slice s belongs
// to sector s. The helpers below index on that pairing, so the sizes must stay in step.
constexpr uint32_t kMain = 2048, kSpare = 64, kPagesPerBlock = 64, kSlice = 16;

// The standard fixes the mt19937 sequence, so a seed gives the same bytes each time and a test can
// rebuild expected data instead of keeping it. The ECC test writes page 1 with seed 30 + 1 and
// later compares against pattern(kMain, 31).
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(gen());
    return v;
}

// The codes start at 0, which is also their success value, so they mean something only when
// run.exit is Returned. A sequence that stops early leaves the later fields at 0.
struct Outcome {
    RunResult run;        // how the last call ended
    int32_t ecc = 0;      // KesiRTSL_FioParseEccRpt
    int32_t fioDma = 0;   // KesiRTSL_FioDmaParseStatus
    int32_t fdma = 0;     // KesiRTSL_FDmaParseStatus
    uint32_t status = 0;  // chip status word of a program or erase
    uint32_t eccRpt = 0;  // the latched ECC report word
};

// A started board with the device configured as NAND initialisation leaves it and the
// write-protect pin routed to the controller.
class FlashPath : public ::testing::Test {
protected:
    void SetUp() override { boot({}); }
    // May run again within a test: the old board is dropped, and with it the guest addresses
    // allocated on it, its chip contents and its armed faults. host and fioBuf are fetched anew
    // because they belong to the new board.
    void boot(BoardConfig config) {
        b = startedBoard(std::move(config));
        b->wires().nandWriteProtectPin = [] { return true; };
        flashStartup(*b);
        configureDevice(*b);
        host = callOk(*b, "KesiRTSL_NandGetHost");
        fioBuf = callOk(*b, "KesiRTSL_FioGetBuf");
    }

    // Reports a call that did not return and gives false, so callers stop before driving the
    // hardware from a broken state. It overwrites o.run each time. b->returnValue() must be read
    // before the next step, since it refers to the last call.
    bool step(Outcome& o, const std::string& fn, const std::vector<uint32_t>& args = {}) {
        o.run = b->call(fn, args);
        EXPECT_EQ(o.run.exit, Exit::Returned) << fn << ": " << describe(o.run);
        return o.run.exit == Exit::Returned;
    }
    // Byte address counting main bytes only; the spare area takes no address space. Block 7, page
    // 5 gives (7 * 64 + 5) * 2048 = 0xE2800. The 32-bit product wraps from block 32768 on.
    static uint32_t addr(uint32_t block, uint32_t page) { return (block * kPagesPerBlock + page) * kMain; }

    // The lengths and buffers the NAND manager hands the service for an area code.
    struct Args {
        uint32_t main, spare, mainLen, spareLen;
    };
    // The part an area code leaves out gets length 0. A left-out spare is also redirected to the
    // bounce buffer at fioBuf + 0x20000, so tests may pass 0 for it. Area 2 with one page gives
    // mainLen 2048, spareLen 0 and the bounce address. A left-out main keeps the caller's pointer,
    // which lets a test check that its buffer stays untouched.
    Args args(uint32_t pages, uint32_t main, uint32_t spare, uint32_t area) const {
        bool hasMain = area == 0 || area == 2 || area == 4, hasSpare = area == 1 || area == 3 || area == 4;
        return {main, hasSpare ? spare : fioBuf + 0x20000, hasMain ? pages * kMain : 0, hasSpare ? pages * kSpare : 0};
    }

    // status is filled only if all four calls return; otherwise it stays 0, and a caller's
    // comparison with 0xE0 fails as well.
    Outcome erase(uint32_t block) {
        Outcome o;
        if (step(o, "KesiRTSL_NandErase", {host, 0, addr(block, 0)}) && step(o, "KesiRTSL_NandWaitInt") &&
            step(o, "KesiRTSL_FioWaitCmdInt") && step(o, "KesiRTSL_NandReadStatusResult"))
            o.status = b->returnValue();
        return o;
    }

    // Page program with the NAND manager's waits and checks, in its order.
    Outcome program(uint32_t block, uint32_t page, uint32_t pages, uint32_t main, uint32_t spare, uint32_t area) {
        Outcome o;
        Args a = args(pages, main, spare, area);
        if (!step(o, "KesiRTSL_NandProgram",
                  {host, 0, addr(block, page), a.main, a.spare, a.mainLen, a.spareLen, area}))
            return o;
        // The chip is waited for first here, whereas read() starts with the flash DMA: a program
        // ends at the chip, a read ends in DRAM. The register order test pins this sequence, so
        // reordering the names breaks it.
        for (const char* wait :
             {"KesiRTSL_NandWaitInt", "KesiRTSL_FioWaitCmdInt", "KesiRTSL_FioWaitDmaInt", "KesiRTSL_FDmaWaitInt"})
            if (!step(o, wait)) return o;
        return checks(o, a, pages, true);
    }

    Outcome read(uint32_t block, uint32_t page, uint32_t pages, uint32_t main, uint32_t spare, uint32_t area) {
        Outcome o;
        Args a = args(pages, main, spare, area);
        if (!step(o, "KesiRTSL_NandRead", {host, 0, addr(block, page), a.main, a.spare, a.mainLen, a.spareLen, area}))
            return o;
        for (const char* wait :
             {"KesiRTSL_FDmaWaitInt", "KesiRTSL_FioWaitCmdInt", "KesiRTSL_FioWaitDmaInt", "KesiRTSL_NandWaitInt"})
            if (!step(o, wait)) return o;
        // The DMA wrote DRAM behind the data cache, so stale lines over the buffers must go before
        // the CPU looks at them. That has to precede checks(), where the firmware judges the ECC
        // report with the help of the spare bytes.
        if (!step(o, "KesiRTSL_CacheInvalidateDataCacheRange", {a.main, a.mainLen}) ||
            !step(o, "KesiRTSL_CacheInvalidateDataCacheRange", {a.spare, a.spareLen}))
            return o;
        return checks(o, a, pages, false);
    }

    // Reads the ECC word the driver latched in memory, not the register, which the command wait
    // has already cleared. The parsers return signed codes in an unsigned register, hence the
    // casts: 0xFFFFFFFE becomes -2. The chip status is fetched only for a program, so a read
    // leaves it at 0.
    Outcome checks(Outcome& o, const Args& a, uint32_t pages, bool program) {
        o.eccRpt = b->read32(flashTx(*b) + txOffset("EccRpt"));
        if (!step(o, "KesiRTSL_FioParseEccRpt", {host, a.spare, pages})) return o;
        o.ecc = static_cast<int32_t>(b->returnValue());
        if (!step(o, "KesiRTSL_FioDmaParseStatus")) return o;
        o.fioDma = static_cast<int32_t>(b->returnValue());
        if (!step(o, "KesiRTSL_FDmaParseStatus")) return o;
        o.fdma = static_cast<int32_t>(b->returnValue());
        if (program && step(o, "KesiRTSL_NandReadStatusResult")) o.status = b->returnValue();
        return o;
    }

    // Each call takes a fresh buffer, so data from an earlier transfer cannot be mistaken for the
    // result of a later one. The 32-byte alignment matches the other buffers these tests hand to
    // the drivers.
    uint32_t put(const std::vector<uint8_t>& bytes) {
        uint32_t a = b->alloc(static_cast<uint32_t>(bytes.size()), 32);
        b->writeMem(a, bytes.data(), bytes.size());
        return a;
    }
    // Looks straight into the chip model, past the controller and the ECC engine, so it shows what
    // was really stored. The result is a copy of 2112 bytes, main first and then spare, and does
    // not follow later changes.
    std::vector<uint8_t> chipPage(uint32_t block, uint32_t page) {
        auto p = b->flash().chip().page(block * kPagesPerBlock + page);
        return {p.begin(), p.end()};
    }
    // The bytes of each spare slice the BCH leaves to the user: 0-5 of every 16.
    static std::vector<uint8_t> userSpare(const std::vector<uint8_t>& spare) {
        std::vector<uint8_t> v;
        // The modulo restarts at each slice, and 64 is a multiple of 16, so spare areas of several
        // pages laid back to back work too: 64 bytes give 24, three pages give 72.
        for (size_t i = 0; i < spare.size(); i++)
            if (i % kSlice < 6) v.push_back(spare[i]);
        return v;
    }
    // Slice bytes 6-15 of a page as 6-bit BCH computes them over each sector and slice bytes 0-5.
    static std::vector<uint8_t> parity(const std::vector<uint8_t>& page) {
        Bch bch(6);
        std::vector<uint8_t> out;
        // One codeword covers 518 bytes. For sector 1 these are page bytes 512-1023 followed by
        // 2064-2069, and its parity belongs at 2070-2079. The order matters: feeding the slice
        // bytes before the sector would give other parity.
        for (uint32_t s = 0; s < kMain / 512; s++) {
            std::vector<uint8_t> data(page.begin() + 512 * s, page.begin() + 512 * (s + 1));
            data.insert(data.end(), page.begin() + kMain + kSlice * s, page.begin() + kMain + kSlice * s + 6);
            std::vector<uint8_t> p(bch.parityBytes());
            bch.encode(data, p);
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    }
    // Cuts out the stored parity in the same sector order as parity() builds it, ten bytes per
    // sector and 40 per page, so that the two vectors compare directly.
    static std::vector<uint8_t> parityOnChip(const std::vector<uint8_t>& page) {
        std::vector<uint8_t> out;
        for (uint32_t s = 0; s < kMain / 512; s++)
            out.insert(out.end(), page.begin() + kMain + kSlice * s + 6, page.begin() + kMain + kSlice * (s + 1));
        return out;
    }

    std::unique_ptr<Board> b;
    uint32_t host = 0, fioBuf = 0;
};

// The chip status is left out because a read never fills it; tests that care about a program's
// status compare it themselves.
void expectClean(const Outcome& o) {
    EXPECT_EQ(o.run.exit, Exit::Returned) << describe(o.run);
    EXPECT_EQ(o.ecc, 0);
    EXPECT_EQ(o.fioDma, 0);
    EXPECT_EQ(o.fdma, 0);
}

}  // namespace

TEST_F(FlashPath, PageWrittenWithEccReadsBackWholeAndInItsDerivedForms) {
    const uint32_t block = 7, page = 5;
    auto main = pattern(kMain, 1), spare = pattern(kSpare, 2);
    // 0xE0 is bits 7, 6 and 5 set with the failure bit 0 clear. Stopping here makes sense, since a
    // page can only be programmed properly after its block was erased.
    ASSERT_EQ(erase(block).status & 0xFFu, 0xE0u);
    Outcome p = program(block, page, 1, put(main), put(spare), 4);
    expectClean(p);
    EXPECT_EQ(p.status & 0xFFu, 0xE0u) << "ready, not write-protected, no failure";

    auto onChip = chipPage(block, page);
    EXPECT_TRUE(std::equal(main.begin(), main.end(), onChip.begin())) << "main bytes on the chip";
    // From here on the expected spare is what the chip holds, not what was sent: the controller
    // replaced slice bytes 6-15 with parity, so a read never returns those sent bytes.
    std::vector<uint8_t> chipSpare(onChip.begin() + kMain, onChip.end());
    EXPECT_EQ(userSpare(chipSpare), userSpare(spare)) << "slice bytes 0-5 as given";
    EXPECT_EQ(parityOnChip(onChip), parity(onChip)) << "6-bit BCH parity in slice bytes 6-15";

    struct Form {
        const char* what;
        uint32_t area;
    } forms[] = {{"main and spare, ECC", 4},
                 {"main only, ECC", 2},
                 {"spare only, ECC", 3},
                 {"main only, raw", 0},
                 {"spare only, raw", 1}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.what);
        // Covers the bounce buffer from the main part to the end of the spare part at 0x20000. All
        // forms read the same page, so without this refill the bytes left by an earlier form would
        // satisfy the comparison even if nothing had been transferred.
        std::vector<uint8_t> junk(kMain + 0x20000 + kSpare, 0xA5);
        b->writeMem(fioBuf, junk.data(), junk.size());
        // Two different fill values, neither used for the bounce buffer, show whether the caller's
        // buffer was written when its part was not requested.
        uint32_t mainBuf = put(std::vector<uint8_t>(kMain, 0x11)), spareBuf = put(std::vector<uint8_t>(kSpare, 0x22));
        Outcome r = read(block, page, 1, mainBuf, spareBuf, f.area);
        expectClean(r);
        EXPECT_EQ(r.eccRpt, 0u) << "no ECC event";
        // Same split as in args(): main is requested by areas 0, 2 and 4, spare by 1, 3 and 4.
        bool hasMain = f.area != 1 && f.area != 3, hasSpare = f.area == 1 || f.area >= 3;
        // A derived area lands in the bounce buffer: the main part, or the spare part.
        auto gotMain = b->readBytes(hasMain ? mainBuf : fioBuf, kMain);
        auto gotSpare = b->readBytes(hasSpare ? spareBuf : fioBuf + 0x20000, kSpare);
        EXPECT_EQ(gotMain, main);
        EXPECT_EQ(gotSpare, chipSpare) << "the spare area with its parity";
        if (!hasMain) {
            EXPECT_EQ(b->readBytes(mainBuf, 4), std::vector<uint8_t>(4, 0x11)) << "caller's main untouched";
        }
        if (!hasSpare) {
            EXPECT_EQ(b->readBytes(spareBuf, 4), std::vector<uint8_t>(4, 0x22)) << "caller's spare untouched";
        }
    }
}

TEST_F(FlashPath, SeveralPagesMoveAsOneTransfer) {
    const uint32_t block = 9, pages = 3;
    auto main = pattern(pages * kMain, 3), spare = pattern(pages * kSpare, 4);
    ASSERT_EQ(erase(block).status & 0xFFu, 0xE0u);
    // The page count travels only as lengths: 3 pages give 6144 main and 192 spare bytes. Starting
    // at page 2 makes the transfer cover pages 2 to 4, so a start offset lost on the way would
    // show.
    expectClean(program(block, 2, pages, put(main), put(spare), 4));
    uint32_t mainBuf = b->alloc(pages * kMain, 32), spareBuf = b->alloc(pages * kSpare, 32);
    Outcome r = read(block, 2, pages, mainBuf, spareBuf, 4);
    expectClean(r);
    EXPECT_EQ(b->readBytes(mainBuf, pages * kMain), main);
    auto got = b->readBytes(spareBuf, pages * kSpare);
    EXPECT_EQ(userSpare(got), userSpare(spare)) << "spare bytes of consecutive pages back to back";
    // Checks the chip page by page, because a write and a read that misplace pages in the same way
    // would still agree in the comparison above.
    for (uint32_t p = 0; p < pages; p++) {
        auto onChip = chipPage(block, 2 + p);
        EXPECT_TRUE(std::equal(main.begin() + p * kMain, main.begin() + (p + 1) * kMain, onChip.begin()))
            << "page " << p;
    }
}

TEST_F(FlashPath, AreaCodeDecidesWhetherTheControllerWritesBchParity) {
    struct Case {
        const char* what;
        uint32_t area;
        bool bch;
    } cases[] = {{"area 0: main raw", 0, false},
                 {"area 1: spare raw", 1, false},
                 {"area 2: main, ECC", 2, true},
                 {"area 3: spare, ECC", 3, true},
                 {"area 4: both, ECC", 4, true}};
    // Each case takes the next page of the block, since programming can only clear bits and a
    // second program of a page would mix with the first. The page number also shifts the seeds,
    // 10-14 for main and 20-24 for spare, so no case can pass on another's data.
    uint32_t page = 0;
    ASSERT_EQ(erase(11).status & 0xFFu, 0xE0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto main = pattern(kMain, 10 + page), spare = pattern(kSpare, 20 + page);
        expectClean(program(11, page, 1, put(main), put(spare), c.area));
        auto onChip = chipPage(11, page);
        bool hasMain = c.area != 1 && c.area != 3, hasSpare = c.area == 1 || c.area >= 3;
        // A part that was not requested still goes to the chip, as 0xFF, which leaves the cells in
        // their erased state.
        std::vector<uint8_t> expectMain = hasMain ? main : std::vector<uint8_t>(kMain, 0xFF);
        std::vector<uint8_t> sent = hasSpare ? spare : std::vector<uint8_t>(kSpare, 0xFF);
        EXPECT_TRUE(std::equal(expectMain.begin(), expectMain.end(), onChip.begin())) << "main: data or the 0xFF fill";
        std::vector<uint8_t> chipSpare(onChip.begin() + kMain, onChip.end());
        if (c.bch) {
            EXPECT_EQ(userSpare(chipSpare), userSpare(sent));
            // The parity is recomputed from the bytes on the chip, so it also holds for areas 2
            // and 3, where one part of the codeword is the 0xFF fill.
            EXPECT_EQ(parityOnChip(onChip), parity(onChip));
        } else {
            EXPECT_EQ(chipSpare, sent) << "raw: the spare bytes exactly as sent";
        }
        page++;
    }
}

TEST_F(FlashPath, EccOutcomesOfErasedCorrectedAndUncorrectablePages) {
    BoardConfig config;
    config.nandFaults.flips = {{13, 1, 2, 3}, {13, 2, 0, 7}};  // 3 bits: corrected; 7 bits: beyond 6-bit BCH
    boot(config);
    ASSERT_EQ(erase(13).status & 0xFFu, 0xE0u);
    // Data chosen so that no sector's first parity byte reads 0xFF (that page would count as erased).
    for (uint32_t page : {1u, 2u}) {
        // The zero spare bytes and the seed both enter the parity, so changing either can trip the
        // assertion below. Seeds are 31 for page 1 and 32 for page 2.
        auto main = pattern(kMain, 30 + page), spare = std::vector<uint8_t>(kSpare, 0x00);
        expectClean(program(13, page, 1, put(main), put(spare), 4));
        auto onChip = chipPage(13, page);
        for (uint32_t s = 0; s < 4; s++) ASSERT_NE(onChip[kMain + kSlice * s + 6], 0xFF);
    }
    uint32_t buf = b->alloc(kMain, 32);

    // Never programmed: every sector fails, but the spare bytes read 0xFF, so it is success.
    Outcome erased = read(13, 0, 1, buf, 0, 2);
    // The top two bits of the report hold the verdict: 1 for uncorrectable, 2 for corrected. Here
    // the raw report and the parsed code differ on purpose, as the parser overrides the verdict
    // for a blank page.
    EXPECT_EQ(erased.eccRpt >> 30, 1u) << "uncorrectable reported";
    EXPECT_EQ(erased.ecc, 0) << "forgiven: the page looks erased";
    EXPECT_EQ(b->readBytes(buf, kMain), std::vector<uint8_t>(kMain, 0xFF));

    Outcome corrected = read(13, 1, 1, buf, 0, 2);
    EXPECT_EQ(corrected.eccRpt >> 30, 2u) << "corrected reported";
    EXPECT_EQ(corrected.ecc, 0);
    EXPECT_EQ(b->readBytes(buf, kMain), pattern(kMain, 31)) << "corrected data";

    Outcome failed = read(13, 2, 1, buf, 0, 2);
    EXPECT_EQ(failed.eccRpt >> 30, 1u);
    // The first parity byte of every slice was asserted not to be 0xFF, so the erased-page
    // exception does not apply and the error reaches the caller as -2, while both DMA results stay
    // 0.
    EXPECT_EQ(failed.ecc, -2) << "a programmed page is not forgiven";
    EXPECT_EQ(failed.fioDma, 0);
    EXPECT_EQ(failed.fdma, 0);

    // A raw read of the same page reports nothing: BCH is off.
    Outcome raw = read(13, 2, 1, buf, 0, 0);
    EXPECT_EQ(raw.eccRpt, 0u);
}

TEST_F(FlashPath, DmaPathErrorsDecodeToTheirCodes) {
    struct Case {
        const char* what;
        DmaErrorKind kind;
        int32_t fioDma, fdma;
        uint32_t mainBits, spareBits;  // error bits in the latched channel status words
    } cases[] = {
        {"FIO read error", DmaErrorKind::FioRead, -1, 0, 0, 0},
        {"FIO address error", DmaErrorKind::FioAddr, -2, 0, 0, 0},
        {"main bus error", DmaErrorKind::MainBus, 0, -1, 1u << 25, 0},
        {"main memory error", DmaErrorKind::MainMem, 0, -1, 1u << 26, 0},
        {"main address error", DmaErrorKind::MainAddr, 0, -1, 1u << 23, 0},
        {"spare bus error", DmaErrorKind::SpareBus, 0, -1, 0, 1u << 25},
        {"spare memory error", DmaErrorKind::SpareMem, 0, -1, 0, 1u << 26},
        {"spare address error", DmaErrorKind::SpareAddr, 0, -1, 0, 1u << 23},
        // A descriptor that could not be fetched moved nothing: an error as well.
        {"main descriptor address error", DmaErrorKind::MainDescAddr, 0, -1, 1u << 29, 0},
        {"main descriptor DMA error", DmaErrorKind::MainDescDma, 0, -1, 1u << 30, 0},
        {"main descriptor memory error", DmaErrorKind::MainDescMem, 0, -1, 1u << 31, 0},
        {"spare descriptor address error", DmaErrorKind::SpareDescAddr, 0, -1, 0, 1u << 29},
        {"spare descriptor DMA error", DmaErrorKind::SpareDescDma, 0, -1, 0, 1u << 30},
        {"spare descriptor memory error", DmaErrorKind::SpareDescMem, 0, -1, 0, 1u << 31},
    };
    // The mask keeps bits 31-29 and 26-23 and drops the other status bits, which may vary. Bit 24
    // is in the mask but in no case's expectation, so it must stay clear throughout.
    constexpr uint32_t kErrorBits = 0xE7800000u;  // AddrError to MemError, DescAddrError to DescMemError
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        config.nandFaults.dmaErrors = {{c.kind, 3, std::nullopt}};
        // A new board per case keeps an armed fault or a latched status from leaking into the next
        // one.
        boot(config);
        // A raw main read is enough for the spare channel cases too, since the spare part is
        // transferred in any event and lands in the bounce buffer. Even with a fault the waits
        // return; the error shows only in the parsed codes.
        Outcome r = read(3, 0, 1, b->alloc(kMain, 32), 0, 0);
        EXPECT_EQ(r.run.exit, Exit::Returned) << describe(r.run);
        EXPECT_EQ(r.fioDma, c.fioDma);
        EXPECT_EQ(r.fdma, c.fdma);
        // This is the driver's copy in memory, taken while the interrupt was handled; the wait has
        // cleared the channel state in the engine by then.
        const uint32_t latched = b->symbol("KesiRTSL_DmaCtrl");
        EXPECT_EQ(
            b->read32(latched + fwOffset("KESI_RTSL_DMA_CTRL_s.DmaChan[KESI_DMA_CHANNEL_FDMA].Status")) & kErrorBits,
            c.mainBits);
        EXPECT_EQ(b->read32(latched + fwOffset("KESI_RTSL_DMA_CTRL_s.DmaChan[KESI_DMA_CHANNEL_FDMA].SpareStatus")) &
                      kErrorBits,
                  c.spareBits);
    }
}

TEST_F(FlashPath, ProgramWhoseEccReportSaysUncorrectable) {
    BoardConfig config;
    config.nandFaults.programEccFail = {{6, std::nullopt}};
    boot(config);
    // Spare bytes whose byte 6 of every 16-byte slice is not 0xFF: nothing looks erased.
    std::vector<uint8_t> spare(kSpare, 0xFF);
    // Sets bytes 6, 22, 38 and 54. The parser is given the buffer that was sent, not the bytes on
    // the chip, so these source bytes decide whether the report is forgiven.
    for (uint32_t s = 0; s < kSpare / kSlice; s++) spare[s * kSlice + 6] = 0x00;
    const auto main = pattern(kMain, 41);
    struct Case {
        const char* what;
        uint32_t block, page, area;
        bool withSpare;
        uint32_t eccRpt;
        int32_t ecc;
    } cases[] = {
        {"main and spare with ECC", 6, 0, 4, true, 0x40000000u, -2},
        // The bounce buffer's 0xFF spare bytes look erased: the report is forgiven.
        {"main with ECC", 6, 1, 2, false, 0x40000000u, 0},
        {"spare with ECC", 6, 2, 3, true, 0x40000000u, -2},
        {"main without ECC: the engine is off", 6, 3, 0, false, 0, 0},
        {"another block", 7, 0, 4, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With 0 here, args() substitutes the bounce buffer, which is how the area 2 case gets its
        // 0xFF bytes.
        const uint32_t spareBuf = c.withSpare ? put(spare) : 0;
        Outcome p = program(c.block, c.page, 1, put(main), spareBuf, c.area);
        // The mask keeps the verdict in bits 31-30 and the low 15 bits; 0x40000000 is verdict 1,
        // uncorrectable, with those low bits clear.
        EXPECT_EQ(p.eccRpt & 0xC0007FFFu, c.eccRpt);
        EXPECT_EQ(p.ecc, c.ecc);
        EXPECT_EQ(p.fioDma, 0);
        EXPECT_EQ(p.fdma, 0);
        EXPECT_EQ(p.status & 0xFFu, 0xE0u) << "the chip reports success";
    }
}

TEST_F(FlashPath, ChipStatusOfFailedEraseAndProgram) {
    BoardConfig config;
    config.nandFaults.failErase = {20};
    config.nandFaults.failProgram = {{21, 4}};
    boot(config);
    // Bit 0 is the chip's failure flag; comparing two bits also requires bit 1 to be clear.
    EXPECT_EQ(erase(20).status & 0x03u, 0x01u) << "erase failed";
    ASSERT_EQ(erase(21).status & 0xFFu, 0xE0u);
    // Block 21 must erase cleanly first, so that the failure seen here comes from the program
    // fault armed for page 4 and not from the erase.
    Outcome p = program(21, 4, 1, put(pattern(kMain, 5)), 0, 2);
    EXPECT_EQ(p.status & 0x03u, 0x01u) << "program failed";
}

TEST_F(FlashPath, RegisterOrderOfAnEraseAndOfADescriptorProgram) {
    constexpr uint32_t kFioCtrl = 0x00, kFioDmaCtrl = 0x80, kFioDmaAddr = 0x84, kFioDmaStatus = 0x8C, kFioDsm = 0xA0,
                       kFioEccRpt = 0xA4;
    constexpr uint32_t kCtrl = 0x20, kCmd = 0x24, kStatus = 0x40, kInt = 0x50;
    // Block 30 starts at 0x3C0000. The low bits are zero, so the command code can be ORed in: a |
    // 9 is 0x3C0009.
    const uint32_t a = addr(30, 0);
    b->startTrace();
    Outcome e = erase(30);
    auto t = b->stopTrace();
    EXPECT_EQ(e.status & 0xFFu, 0xE0u);
    // The whole sequence is compared, reads included, so an added, dropped or swapped access fails
    // the test even when the erase itself still works.
    std::vector<Access> expected = {W("FIO", kFioDmaAddr, a),
                                    R("FIO", kFioDmaAddr),  // the address, read back
                                    R("NAND", kInt),
                                    W("NAND", kInt, 0),
                                    R("NAND", kInt),  // done flag cleared, read back
                                    W("NAND", kCtrl, 0x03E00550),
                                    R("NAND", kCtrl),        // control word, read back
                                    W("NAND", kCmd, a | 9),  // the erase starts
                                    R("NAND", kInt),
                                    R("NAND", kInt),
                                    W("NAND", kInt, 0),  // command-done wait
                                    R("FIO", kFioEccRpt),
                                    W("FIO", kFioEccRpt, 0),  // ECC report latch
                                    R("NAND", kCmd),
                                    R("NAND", kStatus)};  // status once idle
    EXPECT_EQ(accesses(t, {"FIO", "NAND", "FDMA"}), expected);

    // The buffers are filled before the trace starts, and the page lies in the block erased above.
    uint32_t main = put(pattern(kMain, 6)), spare = put(pattern(kSpare, 7));
    uint32_t mainDesc = b->symbol("g_MainDmaReq"), spareDesc = b->symbol("g_SpareDmaReq");
    b->startTrace();
    Outcome p = program(30, 0, 1, main, spare, 4);
    t = b->stopTrace();
    expectClean(p);
    // Setup comes before start: both descriptor addresses are written before 0x300, and the write
    // to kFioDmaCtrl is the last one before the waits. Unlike the erase, a program never writes
    // kCmd; it only reads it for the status.
    expected = {R("FIO", kFioCtrl), W("FIO", kFioDsm, 0x80000094), W("FIO", kFioCtrl, 0x54),
                W("FDMA", 0x3A0, 0x80000094), R("NAND", kInt), W("NAND", kInt, 0), W("NAND", kCtrl, 0x07E00550),
                W("FDMA", 0x30C, 0), W("FDMA", 0x20C, 0), W("FDMA", 0x380, mainDesc), W("FDMA", 0x280, spareDesc),
                W("FDMA", 0x300, 0xC0000000), W("FIO", kFioDmaAddr, a), W("FIO", kFioDmaCtrl, 0xC6C00840),
                // the NAND manager's waits after a program
                R("NAND", kInt), R("NAND", kInt), W("NAND", kInt, 0), R("FIO", kFioEccRpt), W("FIO", kFioEccRpt, 0),
                R("FIO", kFioDmaStatus), W("FIO", kFioDmaStatus, 0), R("FDMA", 0x3F0), W("FDMA", 0x30C, 0),
                R("FDMA", 0x30C), W("FDMA", 0x30C, 0), R("FDMA", 0x20C), W("FDMA", 0x20C, 0), R("NAND", kCmd),
                R("NAND", kStatus)};
    EXPECT_EQ(accesses(t, {"FIO", "NAND", "FDMA"}), expected);
    for (const auto& u : b->unmodelledAccesses())
        ADD_FAILURE() << "unmodelled access to " << u.block << "+" << u.offset;
}

TEST_F(FlashPath, CoherenceCheckCatchesAMissingCleanOrFlush) {
    // A clean that does nothing: the engine would read the descriptors from stale memory.
    uint32_t ret = 0xE12FFF1E;  // bx lr
    // Patched before the routine first runs, so no translated copy of it exists yet.
    auto fresh = startedBoard();
    fresh->expectGuestErrors({GuestErrorKind::Coherence});
    // Overwriting the first instruction makes the routine return at once, so its callers carry on
    // as if the cache had been cleaned.
    fresh->write32(fresh->symbol("KesiRTSL_CacheCleanDataCacheRange"), ret);
    // The steps of boot() are repeated by hand because the patch has to go in between starting the
    // board and the flash startup.
    fresh->wires().nandWriteProtectPin = [] { return true; };
    flashStartup(*fresh);
    configureDevice(*fresh);
    uint32_t h = callOk(*fresh, "KesiRTSL_NandGetHost");
    uint32_t main = fresh->alloc(kMain, 32);
    // Called directly, without the waits: the model stops the run inside the program call, when
    // the engine fetches memory whose newer contents are still in the cache.
    RunResult r = fresh->call("KesiRTSL_NandProgram", {h, 0, addr(40, 0), main, 0, kMain, 0, 2});
    EXPECT_EQ(r.exit, Exit::ModelError) << describe(r);
    EXPECT_NE(r.detail.find("not cleaned"), std::string::npos) << r.detail;
    ASSERT_FALSE(fresh->caches().violations().empty());

    // A flush that does nothing: the engine would write the derived spare bytes under live lines.
    auto noFlush = startedBoard();
    noFlush->expectGuestErrors({GuestErrorKind::Coherence});
    noFlush->write32(noFlush->symbol("KesiRTSL_CacheFlushDataCacheRange"), ret);
    noFlush->wires().nandWriteProtectPin = [] { return true; };
    flashStartup(*noFlush);
    configureDevice(*noFlush);
    h = callOk(*noFlush, "KesiRTSL_NandGetHost");
    main = noFlush->alloc(kMain, 32);
    // Block 40 was never written on this board. That does not matter, as the run ends before its
    // data would be looked at.
    r = noFlush->call("KesiRTSL_NandRead", {h, 0, addr(40, 0), main, 0, kMain, 0, 2});
    EXPECT_EQ(r.exit, Exit::ModelError) << describe(r);
    EXPECT_NE(r.detail.find("not flushed"), std::string::npos) << r.detail;

    // The drivers as built keep every transfer coherent.
    ASSERT_EQ(erase(40).status & 0xFFu, 0xE0u);
    expectClean(program(40, 0, 1, put(pattern(kMain, 8)), 0, 2));
    expectClean(read(40, 0, 1, b->alloc(kMain, 32), 0, 2));
    EXPECT_TRUE(b->caches().violations().empty());
}
