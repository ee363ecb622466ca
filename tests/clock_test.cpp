// Clock state, frequency readout and PLL programming on the clock and reset controller, and
// the board's view of the clocks the firmware sets.
#include <cmath>
#include <cstring>

#include "FwOffsets.h"
#include "FwTest.h"
#include "KesiCSL_PLL.h"
#include "RegTrace.h"
#include "models/Rct.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

// The reference passed to PllInit and the base of the expected frequencies. A PLL with IntProg 17
// multiplies it by 18, giving 432 MHz, so changing this value means recomputing the literal Hz
// values in the case tables.
constexpr uint32_t kRef = 24000000;
constexpr uint32_t kRct = KESI_RCT_BASE_ADDR;

// Yields the register's offset from the controller base, which is what peek and poke take here.
// Accesses made as the CPU add kRct to it.
#define RCT_REG(Name) static_cast<uint32_t>(offsetof(KESI_RCT_REG_s, Name))

// KesiClkDomainCtrl, read from the firmware's memory; its tables are UINT32 and float words.
struct ClockState {
    // The accessors go straight to the board's memory, not through the firmware's getters, so a
    // test can read or plant an entry without triggering the refresh that a getter performs.
    Board& b;
    uint32_t base;
    explicit ClockState(Board& board) : b(board), base(board.symbol("KesiClkDomainCtrl")) {}
    // The index counts 32-bit words, so it suits scalar members and arrays of UINT32 or float
    // only. For example, index 3 lies 12 bytes past the start of the member.
    uint32_t field(const char* name, int index = 0) {
        return base + fwOffset(std::string("KESI_CLK_DOMAIN_CTRL_s.") + name) + 4 * static_cast<uint32_t>(index);
    }
    uint32_t clkRef() { return b.read32(field("ClkRefFreq")); }
    uint32_t pllRef(int pll) { return b.read32(field("PllRefFreq", pll)); }
    void setPllRef(int pll, uint32_t v) { b.write32(field("PllRefFreq", pll), v); }
    uint32_t out(int pll) { return b.read32(field("PllOutClkFreq", pll)); }
    void setOut(int pll, uint32_t v) { b.write32(field("PllOutClkFreq", pll), v); }
    void setVaSrc(int i, uint32_t hz) { b.write32(field("ExtClkConfig.VaSrcClkFreq", i), hz); }
    // The entry is a float held in a 32-bit word, so its bits are copied across. A numeric
    // conversion would turn the bit pattern into a meaningless value.
    float vco(int pll) {
        uint32_t w = b.read32(field("fPllVcoFreq", pll));
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    void setVco(int pll, float f) {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        b.write32(field("fPllVcoFreq", pll), w);
    }
};

// The PLL register table: Ctrl, Ctrl2, Ctrl3, Fraction, Prescaler, Postscaler (0: none).
constexpr uint32_t kPllTable[KESI_NUM_PLL][6] = {
    {0x0C0, 0x13C, 0x140, 0x0C4, 0x0C8, 0x0CC},  // LCD
    {0x4AC, 0x4B4, 0x4B8, 0x4B0, 0, 0},          // SD
    {0x024, 0x11C, 0x120, 0x028, 0x04C, 0x030},  // sensor
    {0x0E4, 0x108, 0x10C, 0x0E8, 0, 0x1F4},      // image DSP
    {0x0DC, 0x110, 0x114, 0x0E0, 0, 0},          // DDR I/O
    {0x000, 0x100, 0x104, 0x004, 0, 0},          // core
    {0x054, 0x124, 0x12C, 0x058, 0x060, 0x05C},  // audio
    {0x164, 0x150, 0x154, 0x168, 0x170, 0},      // HDMI
    {0x264, 0x26C, 0x270, 0x268, 0, 0},          // Cortex
    {0x520, 0x528, 0x52C, 0x524, 0, 0x534},      // Ethernet
};
// Column numbers of kPllTable, in the same order as its initialisers. Reordering one without the
// other makes every lookup return the wrong register.
enum { kCtrl, kCtrl2, kCtrl3, kFraction, kPre, kPost };

// A result of 0 means the PLL lacks that register, except in the kCtrl column, where 0 is the real
// offset of the core PLL's Ctrl. Callers must therefore test the scaler columns before using them.
uint32_t pllReg(int pll, int reg) { return kPllTable[pll][reg]; }

KESI_PLL_CTRL_REG_u ctrlOf(RctModel& rct, int pll) {
    KESI_PLL_CTRL_REG_u c{};
    c.Data = rct.peek(pllReg(pll, kCtrl));
    return c;
}

// Both fields hold their factor minus one: IntProg from bit 24 and Sout from bit 16. ctrlWord(30,
// 4, kFractional) gives 0x1E040008, a multiplier of 31 before the fraction and a divider of 5. Bit
// 0, the write enable, stays clear unless a caller adds it.
uint32_t ctrlWord(uint32_t intProg, uint32_t sout, uint32_t flags = 0) {
    return (intProg << 24) | (sout << 16) | flags;
}
constexpr uint32_t kFractional = 1u << 3, kPowerDown = 1u << 5, kBypass = 1u << 2, kForceReset = 1u << 4;
// This bit sits just above the four bits of Sout, so even the largest divider code, 15, does not
// run into it.
constexpr uint32_t kForceLock = 1u << 20;

RctModel& rctOf(Board& b) { return b.deviceAs<RctModel>("RCT"); }

// Runs PllInit before handing the board over, so the programming tests start with the stored
// references and frequencies already filled in. The readout tests that plant their own register
// words use startedBoard directly.
std::unique_ptr<Board> initialisedBoard(BoardConfig config = {}) {
    auto b = startedBoard(config);
    EXPECT_EQ(callOk(*b, "KesiRTSL_PllInit", {kRef, 0}), 0u);
    return b;
}

}  // namespace

// ---- readout ---------------------------------------------------------------------------------

TEST(ClockReadout, InitSetsModesWithoutPulsesAndReadsTheBootRomState) {
    auto b = startedBoard();
    // Tracing starts only after the board is up, so the list holds the writes of PllInit alone.
    b->startTrace();
    EXPECT_EQ(callOk(*b, "KesiRTSL_PllInit", {kRef, 0}), 0u);
    auto writes = accessesTo(b->stopTrace(), "RCT");
    std::vector<std::string> order;
    for (const auto& w : writes) {
        order.push_back(w.reg);
        // Bit 0 of Ctrl is the write enable. Keeping it low in each write means the mode bits
        // change while the PLLs go on running at the boot ROM's multipliers.
        EXPECT_EQ(w.value & 1u, 0u) << w.reg << ": no write-enable pulse";
    }
    EXPECT_EQ(order, (std::vector<std::string>{"CortexCtrl", "CoreCtrl", "DdrCtrl", "IdspCtrl", "SdCtrl", "AudioCtrl",
                                               "EnetCtrl", "SensorCtrl", "HdmiCtrl", "VoutLcdCtrl"}));
    RctModel& rct = rctOf(*b);
    for (int p : {KESI_PLL_CORTEX, KESI_PLL_CORE, KESI_PLL_DDRIO, KESI_PLL_IDSP, KESI_PLL_SD})
        EXPECT_EQ(rct.peek(pllReg(p, kCtrl)) & kFractional, 0u) << p;
    ClockState s(*b);
    // Compares the firmware's stored entries with the model's own reset frequencies, which shows
    // that PllInit derived them from the registers and did not leave them empty.
    for (int p = 0; p < KESI_NUM_PLL; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(s.pllRef(p), kRef);
        EXPECT_EQ(s.out(p), RctModel::resetOutputHz(p)) << "the boot ROM's setting read back";
    }
    EXPECT_TRUE(b->unmodelledAccesses().empty());
}

TEST(ClockReadout, RegisterTableIsTheControllersLayout) {
    auto b = startedBoard();
    uint32_t table = b->symbol("PllCtrlRegsAddrTable");
    for (int p = 0; p < KESI_NUM_PLL; p++)
        for (int r = 0; r < 6; r++) {
            SCOPED_TRACE(testing::Message() << "PLL " << p << " register " << r);
            // The extra test for kCtrl is needed because the core PLL's Ctrl is at offset 0. Its
            // table entry must be the controller base itself, while a 0 in another column must be
            // a null address.
            uint32_t expected = pllReg(p, r) || r == kCtrl ? kRct + pllReg(p, r) : 0;
            EXPECT_EQ(b->read32(table + 4 * (6 * p + r)), expected);
        }
}

// One PLL readout: the Ctrl, Fraction and scaler words, and what PLL_GetPllFreq gives.
TEST(ClockReadout, FrequencyFromTheRegisterWords) {
    // The VCO runs at reference / (pre + 1) * (Sdiv + 1) * (IntProg + 1 + fraction / 2^32), with
    // the fraction taken as signed, and the output divides that by (Sout + 1) * (post + 1). For
    // HDMI, 0xF0000000 is -0.0625, so 24 MHz * 30.9375 = 742.5 MHz and a fifth of it is 148.5 MHz.
    // The audio row with both scalers gives 12 MHz * 28 = 336 MHz, then / 5 / 11 = 6109091 Hz
    // after rounding.
    struct Case {
        const char* what;
        int pll;
        uint32_t ctrl;
        uint32_t fraction;
        uint32_t pre, post;  // IntDivValue
        uint32_t hz;
        double vco;  // 0: fPllVcoFreq keeps its previous value
    } cases[] = {
        {"HDMI 148.5 MHz, fractional", KESI_PLL_HDMI, ctrlWord(30, 4, kFractional), 0xF0000000, 0, 0, 148500000,
         742500000},
        {"fraction ignored in integer mode", KESI_PLL_HDMI, ctrlWord(30, 4), 0xF0000000, 0, 0, 148800000, 744000000},
        {"core 432 MHz", KESI_PLL_CORE, ctrlWord(17, 0), 0, 0, 0, 432000000, 432000000},
        {"Sdiv multiplies the reference", KESI_PLL_CORE, ctrlWord(17, 1) | (1u << 12), 0, 0, 0, 432000000, 864000000},
        {"prescaler and postscaler divide", KESI_PLL_AUDIO, ctrlWord(27, 4), 0, 1, 10, 6109091, 336000000},
        {"audio 12.288 MHz", KESI_PLL_AUDIO, ctrlWord(27, 4, kFractional), 687192977, 0, 10, 12288000, 675840000},
        {"powered down", KESI_PLL_CORE, ctrlWord(17, 0, kPowerDown), 0, 0, 0, 0, 0},
        {"held in reset", KESI_PLL_CORE, ctrlWord(17, 0, kForceReset), 0, 0, 0, 0, 0},
        {"bypass gives the reference", KESI_PLL_CORE, ctrlWord(17, 0, kBypass), 0, 0, 0, kRef, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case keeps register words and stored frequencies of the previous
        // case out of this one.
        auto b = startedBoard();
        RctModel& rct = rctOf(*b);
        rct.poke(pllReg(c.pll, kCtrl), c.ctrl);
        rct.poke(pllReg(c.pll, kFraction), c.fraction);
        // Without this check a PLL that has no scaler would be poked at offset 0, which is the
        // core PLL's Ctrl. In the core cases that would erase the word written just above.
        if (pllReg(c.pll, kPre)) rct.poke(pllReg(c.pll, kPre), c.pre << 4);
        if (pllReg(c.pll, kPost)) rct.poke(pllReg(c.pll, kPost), c.post << 4);
        ClockState s(*b);
        // Plants a marker that no case produces. Where the PLL is off, in reset or bypassed, the
        // readout must leave it untouched, which a zero-filled entry could not show.
        s.setVco(c.pll, 1234.0f);
        EXPECT_EQ(callOk(*b, "PLL_GetPllFreq", {static_cast<uint32_t>(c.pll)}), c.hz);
        EXPECT_FLOAT_EQ(s.vco(c.pll), c.vco ? static_cast<float>(c.vco) : 1234.0f);
    }
}

TEST(ClockReadout, VideoOutGettersShareTheHdmiEntry) {
    auto b = startedBoard();
    RctModel& rct = rctOf(*b);
    rct.poke(pllReg(KESI_PLL_HDMI, kCtrl), ctrlWord(30, 4, kFractional));
    rct.poke(pllReg(KESI_PLL_HDMI, kFraction), 0xF0000000);
    rct.poke(RCT_REG(VoutLcdUseVoutTvClk), 1);
    ClockState s(*b);
    // The TV getter returns a tenth of the PLL output, 148.5 MHz / 10, and stores it in the HDMI
    // entry, which the HDMI getter later overwrites with the full rate. That entry therefore
    // reflects whichever getter ran last, while the LCD result has its own entry and survives.
    EXPECT_EQ(callOk(*b, "PLL_GetVoutTvClkFreq"), 14850000u);
    EXPECT_EQ(s.out(KESI_PLL_HDMI), 14850000u);
    EXPECT_EQ(callOk(*b, "PLL_GetVoutLcdClkFreq"), 14850000u) << "the LCD takes the TV clock";
    EXPECT_EQ(callOk(*b, "PLL_GetHdmiClkFreq"), 148500000u);
    EXPECT_EQ(s.out(KESI_PLL_HDMI), 148500000u);
    EXPECT_EQ(s.out(KESI_PLL_VOUT_LCD), 14850000u);
}

TEST(ClockReadout, ExternalReferenceSelection) {
    auto b = startedBoard();
    RctModel& rct = rctOf(*b);
    ClockState s(*b);
    rct.poke(pllReg(KESI_PLL_AUDIO, kCtrl), ctrlWord(27, 4, kFractional));
    rct.poke(pllReg(KESI_PLL_AUDIO, kFraction), 687192977);
    rct.poke(pllReg(KESI_PLL_AUDIO, kPost), 10 << 4);
    rct.poke(RCT_REG(AudioRefClkCtrl0), 1);
    rct.poke(RCT_REG(AudioRefClkCtrl1), 3);
    EXPECT_EQ(callOk(*b, "PLL_GetAudioClkFreq"), 0u) << "external source while the configuration is zero";
    EXPECT_EQ(s.pllRef(KESI_PLL_AUDIO), 0u);

    // With 12 MHz as reference the multiplier of 28.16 gives 337.92 MHz, and dividing by 5 and by
    // 11 leaves 6.144 MHz.
    s.setVaSrc(3, 12000000);  // the MIPI clock, selected above
    EXPECT_EQ(callOk(*b, "PLL_GetAudioClkFreq"), 6144000u) << "half the reference, half the frequency";
    EXPECT_EQ(s.pllRef(KESI_PLL_AUDIO), 12000000u);

    // The reference stays with a same-reference refresh; a new one rewrites every entry first.
    s.setPllRef(KESI_PLL_SD, 1234);
    // The 1234 planted in the SD entry is the probe: it survives because the reference equals the
    // stored one, so the rewrite of the entries is skipped while the frequencies are still
    // recomputed.
    EXPECT_EQ(callOk(*b, "KesiRTSL_PllSetClkRef", {kRef}), 0u);
    EXPECT_EQ(s.pllRef(KESI_PLL_SD), 1234u);
    EXPECT_EQ(s.pllRef(KESI_PLL_AUDIO), 12000000u);
    EXPECT_EQ(s.out(KESI_PLL_AUDIO), 6144000u) << "every domain is refreshed";
    EXPECT_EQ(callOk(*b, "KesiRTSL_PllSetClkRef", {27000000}), 0u);
    EXPECT_EQ(s.clkRef(), 27000000u);
    // Audio is left out because its reference comes from the selected external source, not from
    // the value just passed in.
    for (int p = 0; p < KESI_NUM_PLL; p++)
        if (p != KESI_PLL_AUDIO) {
            EXPECT_EQ(s.pllRef(p), 27000000u) << p;
        }
    // 27 MHz * 25 / 6 is 112.5 MHz. Multiplying first loses no precision, and the product of
    // 675000000 still fits in 32 bits.
    EXPECT_EQ(s.out(KESI_PLL_SD), 27000000u * 25 / 6) << "SD read with the new reference";

    // With the external audio clock selected the configured audio frequency is the result.
    rct.poke(RCT_REG(AudioExtClkCtrl), 1);
    EXPECT_EQ(callOk(*b, "PLL_GetAudioClkFreq"), 0u);
}

// ExtClkSrcFromVIN is two bits: the fifth external source (MIPI PIP clock) is never taken.
TEST(ClockReadout, ReferenceSourceFieldIsTwoBitsWide) {
    auto b = startedBoard();
    RctModel& rct = rctOf(*b);
    ClockState s(*b);
    // Gives each source its own frequency, 1 to 5 MHz, so the stored reference tells which one was
    // picked.
    for (int i = 0; i < 5; i++) s.setVaSrc(i, 1000000u * static_cast<uint32_t>(i + 1));
    rct.poke(RCT_REG(HdmiRefClkCtrl), 1);
    // Bypass passes the reference straight through, so the result depends on the source selection
    // and the TV getter's division by 10 alone.
    rct.poke(pllReg(KESI_PLL_HDMI, kCtrl), ctrlWord(30, 4, kBypass));
    // Only the low two bits select: 4 becomes 0 and picks the first source at 1 MHz, and 7 becomes
    // 3 and picks the fourth at 4 MHz.
    struct {
        uint32_t word, ref;
    } cases[] = {{4, 1000000}, {7, 4000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        rct.poke(RCT_REG(VoutTvRefClkCtrl1), c.word);
        EXPECT_EQ(callOk(*b, "PLL_GetVoutTvClkFreq"), c.ref / 10);
        EXPECT_EQ(s.pllRef(KESI_PLL_HDMI), c.ref);
    }
}

TEST(ClockReadout, CortexGetterSetsTheDelayWords) {
    auto b = initialisedBoard();
    EXPECT_EQ(callOk(*b, "KesiRTSL_PllSetCortexClk", {504000000}), 0u);
    // The delay words hold the Cortex frequency divided by 1000, that is, clock cycles per
    // millisecond: 504000000 / 1000 = 504000.
    EXPECT_EQ(b->read32(b->symbol("RtcDelayMS")), 504000u);
    EXPECT_EQ(b->read32(b->symbol("PwcDelayMS")), 504000u);
}

// ---- programming -----------------------------------------------------------------------------

TEST(PllProgramming, MainsSetupRows) {
    // The core setter takes the core clock, which is half the PLL output, so 216 MHz programs 432
    // MHz. The image-DSP row runs its VCO at 24 MHz * 33 = 792 MHz and divides by 3 to reach 264
    // MHz.
    struct Row {
        const char* setter;
        uint32_t arg;
        int pll;
        uint32_t sout, intProg, output, vco;
    } rows[] = {
        {"KesiRTSL_PllSetCoreClk", 216000000, KESI_PLL_CORE, 0, 17, 432000000, 432000000},
        {"KesiRTSL_PllSetIdspClk", 264000000, KESI_PLL_IDSP, 2, 32, 264000000, 792000000},
        {"KesiRTSL_PllSetCortexClk", 504000000, KESI_PLL_CORTEX, 0, 20, 504000000, 504000000},
    };
    auto b = initialisedBoard();
    RctModel& rct = rctOf(*b);
    ClockState s(*b);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setter);
        // A precondition of the row: a request matching the stored frequency is skipped, so if the
        // boot ROM had left the same value the checks below would pass without the setter
        // programming anything.
        EXPECT_NE(s.out(r.pll), r.output) << "the boot ROM left another frequency";
        EXPECT_EQ(callOk(*b, r.setter, {r.arg}), 0u);
        KESI_PLL_CTRL_REG_u c = ctrlOf(rct, r.pll);
        EXPECT_EQ(c.Bits.Sout, r.sout);
        EXPECT_EQ(c.Bits.IntProg, r.intProg);
        EXPECT_EQ(c.Bits.Sdiv, 0u);
        EXPECT_EQ(c.Bits.FractionalMode, 0u);
        EXPECT_EQ(c.Bits.PowerDown, 0u);
        EXPECT_EQ(rct.peek(pllReg(r.pll, kFraction)), 0u);
        EXPECT_EQ(rct.peek(pllReg(r.pll, kCtrl2)), 0x3F770000u);
        EXPECT_EQ(rct.peek(pllReg(r.pll, kCtrl3)), 0x68300u);
        if (pllReg(r.pll, kPost)) {
            // Masks out the divider code in bits 4 to 7, and 0 there means divide by one.
            EXPECT_EQ((rct.peek(pllReg(r.pll, kPost)) >> 4) & 0xF, 0u);
        }
        EXPECT_EQ(s.out(r.pll), r.output);
        EXPECT_FLOAT_EQ(s.vco(r.pll), static_cast<float>(r.vco));
        EXPECT_EQ(rct.pllOutputHz(r.pll), r.output) << "the board runs the PLL at what was set";
    }
    EXPECT_TRUE(b->unmodelledAccesses().empty());
}

TEST(PllProgramming, EdgeCases) {
    // For 200 MHz the PLL target is 400 MHz: doubled, it is 33.33 references, whose nearest
    // multiplier is 33, or IntProg 32. The setter goes one higher, so the output is 24 MHz * 34 /
    // 2 = 408 MHz. The third of 2^32 left in Fraction has no effect in integer mode. The 396 MHz
    // clamp gives a PLL output of 792 MHz.
    struct Case {
        const char* what;
        const char* fn;  // a setter, or KesiRTSL_PllSetFreq with the PLL first
        int pll;
        uint32_t hz;
        uint32_t sout, intProg, fraction, post;
        uint32_t ctrl2, ctrl3;
        uint32_t readBack;
    } cases[] = {
        {"core clock 200 MHz raises IntProg", "KesiRTSL_PllSetCoreClk", KESI_PLL_CORE, 200000000, 1, 33, 1431655765, 0,
         0x3F770000, 0x68300, 408000000},
        {"core clock clamped at 396 MHz", "KesiRTSL_PllSetCoreClk", KESI_PLL_CORE, 500000000, 0, 32, 0, 0, 0x3F770000,
         0x68300, 792000000},
        {"HDMI 148.5 MHz", "KesiRTSL_PllSetFreq", KESI_PLL_HDMI, 148500000, 4, 30, 0xF0000000, 0, 0x3F710000, 0x69300,
         148500000},
        {"audio 12.288 MHz", "KesiRTSL_PllSetFreq", KESI_PLL_AUDIO, 12288000, 4, 27, 687192977, 10, 0x3F770000, 0x69300,
         12288000},
        {"image DSP clamped at 504 MHz", "KesiRTSL_PllSetIdspClk", KESI_PLL_IDSP, 600000000, 0, 20, 0, 0, 0x3F770000,
         0x68300, 504000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = initialisedBoard();
        RctModel& rct = rctOf(*b);
        // Held as a std::string so that the comparison below looks at the text. Comparing two char
        // pointers would compare addresses.
        std::string fn = c.fn;
        if (fn == "KesiRTSL_PllSetFreq")
            EXPECT_EQ(callOk(*b, fn, {static_cast<uint32_t>(c.pll), c.hz}), 0u);
        else
            EXPECT_EQ(callOk(*b, fn, {c.hz}), 0u);
        KESI_PLL_CTRL_REG_u ctrl = ctrlOf(rct, c.pll);
        EXPECT_EQ(ctrl.Bits.Sout, c.sout);
        EXPECT_EQ(ctrl.Bits.IntProg, c.intProg);
        EXPECT_EQ(rct.peek(pllReg(c.pll, kFraction)), c.fraction);
        if (pllReg(c.pll, kPost)) {
            EXPECT_EQ((rct.peek(pllReg(c.pll, kPost)) >> 4) & 0xF, c.post);
        }
        EXPECT_EQ(rct.peek(pllReg(c.pll, kCtrl2)), c.ctrl2);
        EXPECT_EQ(rct.peek(pllReg(c.pll, kCtrl3)), c.ctrl3);
        EXPECT_EQ(callOk(*b, "PLL_GetPllFreq", {static_cast<uint32_t>(c.pll)}), c.readBack);
        // The tolerance covers the fraction's limited precision. For audio, 687192977 is slightly
        // below 0.16 * 2^32, so the exact output is about 12287999.8 Hz, while the firmware
        // reports 12288000.
        EXPECT_NEAR(static_cast<double>(rct.pllOutputHz(c.pll)), c.readBack, 1.0) << "the board's PLL";
    }
}

TEST(PllProgramming, CoefficientRoutines) {
    // The output divider is the largest, up to 16, that keeps target * divider at or below 800
    // MHz, and the multiplier is then rounded to nearest. 264 MHz takes 3 (792 MHz, multiplier
    // 33), and 135.168 MHz takes 5 because 6 would give 811 MHz. 900 MHz is 37.5 references,
    // rounded up to 38, so IntProg is 37.
    struct Case {
        const char* fn;
        uint32_t ref, target;
        uint32_t intProg, sdiv, sout;
    } cases[] = {
        {"KesiRTSL_CalculatePllCoeff", kRef, 432000000, 17, 0, 0},
        {"KesiRTSL_CalculatePllCoeff", kRef, 264000000, 32, 0, 2},
        {"KesiRTSL_CalculatePllCoeff", kRef, 400000000, 32, 0, 1},
        {"KesiRTSL_CalculatePllCoeff", kRef, 135168000, 27, 0, 4},
        {"KesiRTSL_CalculatePllCoeff", kRef, 50000000, 32, 0, 15},  // largest divider: 16
        {"KesiRTSL_CalculatePllCoeff", kRef, 900000000, 37, 0, 0},  // above 800 MHz: undivided, not 16
        {"KesiRTSL_CalculateHdmiPllCoeff", kRef, 148500000, 30, 0, 4},
        {"KesiRTSL_CalculateHdmiPllCoeff", kRef, 800000000, 32, 0, 0},
        {"KesiRTSL_CalculateHdmiPllCoeff", kRef, 900000000, 37, 0, 0},
    };
    auto b = startedBoard();
    uint32_t coeff = b->alloc(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fn << " " << c.target);
        // Starts from all ones so that a field the routine fails to write cannot pass as a zero.
        b->write32(coeff, 0xFFFFFFFF);
        EXPECT_EQ(callOk(*b, c.fn, {c.ref, c.target, coeff}), 0u);
        uint32_t w = b->read32(coeff);
        // The result packs IntProg in bits 0 to 6, Sdiv in bits 7 to 10 and Sout in bits 11 to 14.
        // The 264 MHz row, for instance, has 0x1020 in these bits: 32 plus 2 << 11.
        EXPECT_EQ(w & 0x7F, c.intProg);
        EXPECT_EQ((w >> 7) & 0xF, c.sdiv);
        EXPECT_EQ((w >> 11) & 0xF, c.sout);
    }
}

TEST(PllProgramming, RequestsWithinTwoHertzAreIgnored) {
    auto b = initialisedBoard();
    callOk(*b, "KesiRTSL_PllSetCoreClk", {216000000});
    // A difference of 0 or 1 Hz in either direction is ignored, and 2 Hz is already enough to
    // program the PLL.
    struct {
        uint32_t hz;
        bool programmed;
    } cases[] = {{432000000, false}, {432000001, false}, {431999999, false}, {432000002, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        // Each case restarts from the same stored frequency, so its outcome does not depend on the
        // cases before it.
        ClockState(*b).setOut(KESI_PLL_CORE, 432000000);
        b->startTrace();
        EXPECT_EQ(callOk(*b, "KesiRTSL_PllSetFreq", {KESI_PLL_CORE, c.hz}), 0u);
        auto trace = accessesTo(b->stopTrace(), "RCT", true);
        EXPECT_EQ(!trace.empty(), c.programmed);
    }
}

TEST(PllProgramming, ZeroPowersDown) {
    struct {
        const char* fn;
        int pll;
    } cases[] = {{"KesiRTSL_PllSetCoreClk", KESI_PLL_CORE},
                 {"KesiRTSL_PllSetIdspClk", KESI_PLL_IDSP},
                 {"KesiRTSL_PllSetCortexClk", KESI_PLL_CORTEX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn);
        auto b = initialisedBoard();
        RctModel& rct = rctOf(*b);
        // Taken after PllInit, which itself rewrites Ctrl, so the expected word differs from it in
        // the power-down bit alone and the multiplier and divider stay in the register.
        uint32_t before = rct.peek(pllReg(c.pll, kCtrl));
        b->startTrace();
        EXPECT_EQ(callOk(*b, c.fn, {0}), 0u);
        auto writes = accessesTo(b->stopTrace(), "RCT");
        // Must be an ASSERT, because the next line indexes the first write.
        ASSERT_EQ(writes.size(), 1u) << "one read-modify-write of Ctrl, no pulse";
        EXPECT_EQ(writes[0].value, before | kPowerDown);
        ClockState s(*b);
        EXPECT_EQ(s.out(c.pll), 0u);
        // Setting a PLL to zero clears the stored VCO frequency, unlike a readout of a
        // powered-down PLL, which keeps the previous value.
        EXPECT_EQ(s.vco(c.pll), 0.0f);
        EXPECT_EQ(rct.pllOutputHz(c.pll), 0u);
    }
}

// The register writes of KesiCSL_PllSetRegsVal, built from its steps.
namespace {

// The two vectors run in parallel, one flag for each write. Entries go in through add, which keeps
// their lengths equal.
struct Expected {
    std::vector<std::pair<std::string, uint32_t>> writes;
    std::vector<bool> delayAfter;  // a settling delay follows the write
    void add(const std::string& reg, uint32_t v, bool delay = false) {
        writes.emplace_back(reg, v);
        delayAfter.push_back(delay);
    }
};

// The fixed part is 35 writes. A postscaler, a reset pulse and a PLL that was off add three each,
// so a running image-DSP PLL takes 41 and a powered-down one 44. The ctrl argument must have bit 0
// and the reset bit clear, since the pulses are formed by adding them.
Expected setRegsSequence(const std::string& name, uint32_t ctrl, uint32_t ctrl2, uint32_t ctrl3, uint32_t fraction,
                         bool wasOff, bool hasPost, uint32_t post, bool resetPulse) {
    Expected e;
    // Both extra bits go up before anything else changes and come down in two stages: bit 20 after
    // the first write-enable pulse, bit 3 only after the optional reset pulse.
    const uint32_t clampBypass = ctrl3 | (1u << 3) | (1u << 20);
    e.add(name + "Ctrl3", clampBypass);
    e.add(name + "Ctrl2", ctrl2 | 0x10);
    // A PLL that was off is first powered up by a Ctrl word without the power-down bit, then
    // reset, with time to settle before and during the reset.
    if (wasOff) {
        e.add(name + "Ctrl", ctrl, true);
        e.add(name + "Ctrl", ctrl | kForceReset, true);
        e.add(name + "Ctrl", ctrl);
    }
    e.add(name + "Fraction", fraction);
    // The divider is latched by its own pulse on bit 0, separate from the one in Ctrl. These
    // delays are there whether or not the PLL was running.
    if (hasPost) {
        e.add(name + "Postscaler", post << 4, true);
        e.add(name + "Postscaler", (post << 4) | 1, true);
        e.add(name + "Postscaler", post << 4);
    }
    // The write-enable pulse that makes the new multiplier and divider take effect. It is
    // stretched by delays only for a PLL that was off.
    e.add(name + "Ctrl", ctrl, wasOff);
    e.add(name + "Ctrl", ctrl | 1, wasOff);
    e.add(name + "Ctrl", ctrl);
    e.add(name + "Ctrl3", ctrl3 | (1u << 3));
    e.add(name + "Ctrl2", ctrl2);
    if (resetPulse) {
        e.add(name + "Ctrl", ctrl);
        e.add(name + "Ctrl", ctrl | kForceReset);
        e.add(name + "Ctrl", ctrl);
    }
    e.add(name + "Ctrl3", ctrl3);
    // Eight more complete write-enable pulses with the same word, 24 writes in all, none followed
    // by a delay.
    for (int i = 0; i < 8; i++) {
        e.add(name + "Ctrl", ctrl);
        e.add(name + "Ctrl", ctrl | 1);
        e.add(name + "Ctrl", ctrl);
    }
    e.add(name + "Ctrl2", ctrl2);
    e.add(name + "Ctrl3", ctrl3);
    return e;
}

}  // namespace

TEST(PllProgramming, ExactWriteSequence) {
    struct Case {
        const char* what;
        const char* setter;
        uint32_t hz;
        int pll;
        const char* name;
        // -1 leaves the PLLs as the boot ROM set them. A PLL number also makes the test expect the
        // power-up writes, through the offAtReset >= 0 argument below.
        int offAtReset;  // BoardConfig::pllPoweredDownAtReset
        uint32_t ctrl;   // the new Ctrl word
        bool hasPost, resetPulse;
    } cases[] = {
        {"running image-DSP PLL", "KesiRTSL_PllSetIdspClk", 264000000, KESI_PLL_IDSP, "Idsp", -1,
         ctrlWord(32, 2, kForceLock), true, true},
        {"powered-down image-DSP PLL", "KesiRTSL_PllSetIdspClk", 264000000, KESI_PLL_IDSP, "Idsp", KESI_PLL_IDSP,
         ctrlWord(32, 2, kForceLock), true, true},
        {"running core PLL", "KesiRTSL_PllSetCoreClk", 216000000, KESI_PLL_CORE, "Core", -1,
         ctrlWord(17, 0, kForceLock), false, true},
        {"Cortex PLL: no reset pulse", "KesiRTSL_PllSetCortexClk", 504000000, KESI_PLL_CORTEX, "Cortex", -1,
         ctrlWord(20, 0, kForceLock), false, false},
        {"powered-down Cortex PLL", "KesiRTSL_PllSetCortexClk", 504000000, KESI_PLL_CORTEX, "Cortex", KESI_PLL_CORTEX,
         ctrlWord(20, 0, kForceLock), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        config.pllPoweredDownAtReset = c.offAtReset;
        auto b = initialisedBoard(config);
        Expected e =
            setRegsSequence(c.name, c.ctrl, 0x3F770000, 0x68300, 0, c.offAtReset >= 0, c.hasPost, 0, c.resetPulse);
        b->startTrace();
        EXPECT_EQ(callOk(*b, c.setter, {c.hz}), 0u);
        // Read as soon as the setter returns, so the time since the last write measures the delay
        // at its end.
        uint64_t endNs = b->clock().nowNs();
        // Read after the call, so in the Cortex rows times are converted at the newly set clock.
        uint64_t hz = b->clock().cpuHz();
        auto writes = accessesTo(b->stopTrace(), "RCT");
        EXPECT_EQ(namedValues(writes), e.writes);
        // Stops on a length mismatch, because the loop below uses the index of a write to look up
        // its entry in delayAfter.
        ASSERT_EQ(writes.size(), e.writes.size());
        // Delay A is 4096 passes of a counted loop, delay B 40001; without a delay the next
        // write follows within a few dozen instructions.
        auto instructions = [&](uint64_t ns) { return static_cast<double>(ns) * static_cast<double>(hz) / 1e9; };
        // Covers the gaps between neighbouring writes. The last write has no successor, so its
        // delay is checked separately as the tail.
        for (size_t i = 0; i + 1 < writes.size(); i++) {
            SCOPED_TRACE(i);
            double gap = instructions(writes[i + 1].timeNs - writes[i].timeNs);
            if (e.delayAfter[i]) {
                // Counts at least three instructions for each pass of the loop, so the bound of
                // 12288 is well clear of the 1000 allowed where no delay is expected.
                EXPECT_GT(gap, 4096 * 3);
            } else {
                EXPECT_LT(gap, 1000);
            }
        }
        double tail = instructions(endNs - writes.back().timeNs);
        EXPECT_GT(tail, 40001 * 3);
        // The core setter is given half the PLL rate, so its expected output is 432 MHz and not
        // the argument.
        EXPECT_EQ(rctOf(*b).pllOutputHz(c.pll), c.pll == KESI_PLL_CORE ? 432000000u : c.hz);
    }
}

TEST(PllProgramming, HdmiSequenceHasPrescalerPulsesAndNoFinalDelay) {
    auto b = initialisedBoard();  // the boot ROM left the HDMI PLL off
    RctModel& rct = rctOf(*b);
    uint32_t ctrl = ctrlWord(30, 4, kForceLock | kFractional);
    Expected e;
    e.add("HdmiCtrl3", 0x69300 | (1u << 3) | (1u << 20));
    e.add("HdmiCtrl2", 0x3F710010);
    e.add("HdmiCtrl", ctrl, true);
    e.add("HdmiCtrl", ctrl | kForceReset, true);
    e.add("HdmiCtrl", ctrl);
    e.add("HdmiFraction", 0xF0000000);
    // The prescaler code stays 0, divide by one, yet it is still pulsed through bit 0: written as
    // 0, 1 and 0 with delays after the first two.
    e.add("HdmiPrescaler", 0, true);
    e.add("HdmiPrescaler", 1, true);
    e.add("HdmiPrescaler", 0);
    b->startTrace();
    EXPECT_EQ(callOk(*b, "KesiRTSL_PllSetFreq", {KESI_PLL_HDMI, 148500000}), 0u);
    uint64_t endNs = b->clock().nowNs();
    auto accesses = accessesTo(b->stopTrace(), "RCT");
    auto writes = namedValues(accesses);
    // Guards the prefix comparison below, which would otherwise step past the end of a shorter
    // trace. Only the opening writes and the last one are compared.
    ASSERT_GE(writes.size(), e.writes.size());
    EXPECT_EQ(std::vector(writes.begin(), writes.begin() + static_cast<long>(e.writes.size())), e.writes);
    EXPECT_EQ(writes.back(), std::make_pair(std::string("HdmiCtrl3"), 0x69300u));
    double tail = static_cast<double>(endNs - accesses.back().timeNs) * static_cast<double>(b->clock().cpuHz()) / 1e9;
    EXPECT_LT(tail, 1000) << "no delay after the last write";
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_HDMI), 148500000u);
}

TEST(PllProgramming, FractionalPllThatNeedsNoFractionLeavesFractionalMode) {
    auto b = initialisedBoard();
    // 48 MHz takes the largest divider, 16, for a VCO of 768 MHz, exactly 32 times the reference.
    // The fraction is thus zero and the mode bit is cleared, while Ctrl3 still gets the word used
    // for fractional PLLs.
    EXPECT_EQ(callOk(*b, "KesiRTSL_PllSetFreq", {KESI_PLL_SENSOR, 48000000}), 0u);
    KESI_PLL_CTRL_REG_u c = ctrlOf(rctOf(*b), KESI_PLL_SENSOR);
    EXPECT_EQ(c.Bits.FractionalMode, 0u);
    EXPECT_EQ(rctOf(*b).peek(pllReg(KESI_PLL_SENSOR, kCtrl3)), 0x69300u) << "chosen from the mode as read";
    EXPECT_EQ(rctOf(*b).pllOutputHz(KESI_PLL_SENSOR), 48000000u);
}

// ---- the board's clocks ----------------------------------------------------------------------

TEST(BoardClocks, FollowWhatTheFirmwareSets) {
    auto b = initialisedBoard();
    RctModel& rct = rctOf(*b);
    EXPECT_EQ(b->clock().cpuHz(), RctModel::resetOutputHz(KESI_PLL_CORTEX));
    // Makes sure the later check for 504 MHz shows a change and not the clock the board started
    // with.
    EXPECT_NE(b->clock().cpuHz(), 504000000u);
    callOk(*b, "KesiRTSL_PllSetCoreClk", {216000000});
    callOk(*b, "KesiRTSL_PllSetIdspClk", {264000000});
    callOk(*b, "KesiRTSL_PllSetCortexClk", {504000000});
    EXPECT_EQ(rct.coreClockHz(), 216000000u);
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_IDSP), 264000000u);
    EXPECT_EQ(rct.cortexClockHz(), 504000000u);
    EXPECT_EQ(b->clock().cpuHz(), 504000000u) << "instructions now run at the new Cortex clock";
    EXPECT_EQ(b->wires().nandClockHz(), 216000000u) << "the NAND clock is half the core PLL";
}

TEST(BoardClocks, AChangeWithoutItsWriteEnablePulseDoesNotTakeEffect) {
    auto b = startedBoard();
    RctModel& rct = rctOf(*b);
    const uint32_t ctrl = kRct + pllReg(KESI_PLL_CORE, kCtrl);
    const uint64_t before = rct.pllOutputHz(KESI_PLL_CORE);
    // The writes go in as the CPU's so that the model sees each edge of bit 0. The new word takes
    // effect on the falling edge: the output keeps its old rate through the first two writes and
    // moves to 432 MHz on the third.
    cpuWrite32(*b, ctrl, ctrlWord(17, 0));
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_CORE), before) << "new multiplier written, no pulse";
    cpuWrite32(*b, ctrl, ctrlWord(17, 0) | 1);
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_CORE), before) << "write enable raised, not yet lowered";
    cpuWrite32(*b, ctrl, ctrlWord(17, 0));
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_CORE), 432000000u) << "after the pulse";
    EXPECT_EQ(b->wires().nandClockHz(), 216000000u);

    // The image-DSP postscaler likewise takes its divider only on its own pulse.
    const uint32_t post = kRct + pllReg(KESI_PLL_IDSP, kPost);
    const uint64_t idsp = rct.pllOutputHz(KESI_PLL_IDSP);
    // Code 1 in bits 4 to 7 means divide by two, which is why the output halves once the pulse is
    // complete.
    cpuWrite32(*b, post, 1u << 4);
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_IDSP), idsp);
    cpuWrite32(*b, post, (1u << 4) | 1);
    cpuWrite32(*b, post, 1u << 4);
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_IDSP), idsp / 2);

    // Power-down acts at once.
    cpuWrite32(*b, ctrl, ctrlWord(17, 0, kPowerDown));
    EXPECT_EQ(rct.pllOutputHz(KESI_PLL_CORE), 0u);
    EXPECT_TRUE(b->unmodelledAccesses().empty());
}

TEST(BoardClocks, UnmodelledFieldsAndOffsetsAreReported) {
    auto b = startedBoard();
    b->expectGuestErrors({GuestErrorKind::Unmodelled});
    cpuWrite32(*b, kRct + pllReg(KESI_PLL_CORE, kCtrl), ctrlWord(11, 0) | (1u << 6));  // HaltVCO
    cpuWrite32(*b, kRct + 0x008, 1);                                                   // no register
    ASSERT_EQ(b->unmodelledAccesses().size(), 2u);
    // Offset 0 is the core PLL's Ctrl, reported for the HaltVCO bit even though the register
    // itself is modelled. The second entry is an offset with no register behind it.
    EXPECT_EQ(b->unmodelledAccesses()[0].offset, 0u);
    EXPECT_EQ(b->unmodelledAccesses()[1].offset, 8u);
}

TEST(BoardClocks, SoftResetReachesTheFlashModels) {
    auto b = startedBoard();
    std::vector<uint32_t> seen;
    // The callback records each raw register word, so the test sees the release to 0 as well as
    // the bits being raised.
    b->wires().flashSoftReset.push_back([&](uint32_t bits) { seen.push_back(bits); });
    cpuWrite32(*b, kRct + 0x74, 0xB);
    cpuWrite32(*b, kRct + 0x74, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xB, 0}));
    EXPECT_EQ(rctOf(*b).peek(0x74), 0u);
}
