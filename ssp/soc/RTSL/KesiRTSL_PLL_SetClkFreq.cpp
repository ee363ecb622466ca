// PLL programming: coefficients, fractional correction and new register values for a
// requested output frequency, and the clock setters of the start-up.
#include "KesiRTSL_PLL.h"

// Programs a PLL by picking dividers and a multiplier, measuring how far the result misses the
// request, and expressing the miss as a signed fraction of the multiplier. The new register set is
// built completely from a copy of the old one and handed over in a single call at the end. The
// clock setters cap the request, program the PLL and then run the getter, so that the stored
// frequency reflects the registers.
#define KESI_PLL_IGNORE_DIFF_HZ 2.0
#define KESI_PLL_MIN_TARGET_ROUND_UP 124999999U  // post-divider = 125 MHz / frequency rounded up
#define KESI_PLL_MAX_POST_DIVIDER 16U
#define KESI_PLL_FRACTION_SCALE 4294967296.0  // 2^32
#define KESI_PLL_CTRL2_DEFAULT 0x3F770000U
#define KESI_PLL_CTRL2_VIDEO 0x3F710000U  // HDMI and LCD
#define KESI_PLL_CTRL3_INTEGER 0x68300U
#define KESI_PLL_CTRL3_FRACTIONAL 0x69300U

#define KESI_IDSP_CLK_MAX 504000000U
#define KESI_CORE_CLK_MAX 396000000U
#define KESI_CORTEX_CLK_MAX 800000000U

// Takes doubles because a difference of two UINT32 values would wrap when the second is larger.
static double PLL_AbsDiff(double a, double b)
{
    return a > b ? a - b : b - a;
}

extern "C" int KesiRTSL_PllSetFreq(KESI_PLL_IDX_e PllIdx, UINT32 Frequency)
{
    KESI_PLL_REGS_VAL_s OldRegsVal = {0, 0, 0, 0, 0, 0};
    KESI_PLL_REGS_VAL_s NewRegsVal;
    KESI_PLL_COEFF_s Coeff = {0, 0, 0};
    KESI_PLL_CTRL_REG_u OldCtrl, Ctrl;
    KESI_JDIV_SCALER_REG_u Prescaler, Postscaler;
    UINT32 RefFreq, PostDivider, Divisor;
    INT32 ActualFreq, Diff, Fraction;
    int Rval;

    // Zero means power down, and it must be caught before the divisions by Frequency below.
    if (Frequency == 0) {
        KesiCSL_PllPowerDown(PllIdx);
        KesiClkDomainCtrl.fPllVcoFreq[PllIdx] = 0;
        KesiClkDomainCtrl.PllOutClkFreq[PllIdx] = 0;
        return 0;
    }
    // Compares with the stored output, not with the registers, so a stale record can suppress a
    // needed change.
    if (PLL_AbsDiff(Frequency, KesiClkDomainCtrl.PllOutClkFreq[PllIdx]) < KESI_PLL_IGNORE_DIFF_HZ)
        return 0;

    KesiCSL_PllGetRegsVal(PllIdx, &OldRegsVal);
    NewRegsVal = OldRegsVal;
    Prescaler.Data = OldRegsVal.Prescaler;
    RefFreq = KesiClkDomainCtrl.PllRefFreq[PllIdx] / (Prescaler.Bits.IntDivValue + 1);

    if (PllIdx == KESI_PLL_HDMI || PllIdx == KESI_PLL_SD) {
        PostDivider = 1;
        Rval = KesiRTSL_CalculateHdmiPllCoeff(RefFreq, Frequency, &Coeff);
    } else {
        // Example: 12.288 MHz gives 11, so the calculator sees 135.168 MHz. Below 7.8125 MHz the
        // limit of 16 applies.
        PostDivider = (Frequency + KESI_PLL_MIN_TARGET_ROUND_UP) / Frequency;
        if (PostDivider > KESI_PLL_MAX_POST_DIVIDER)
            PostDivider = KESI_PLL_MAX_POST_DIVIDER;
        Rval = KesiRTSL_CalculatePllCoeff(RefFreq, Frequency * PostDivider, &Coeff);
    }
    // No register has been written yet, so the PLL keeps its old setting.
    if (Rval != 0)
        return -1;

    OldCtrl.Data = OldRegsVal.Ctrl;
    Ctrl.Data = NewRegsVal.Ctrl;
    Ctrl.Bits.IntProg = Coeff.IntProg;
    Ctrl.Bits.Sdiv = Coeff.Sdiv;
    Ctrl.Bits.Sout = Coeff.Sout;
    Ctrl.Bits.PowerDown = 0;
    Postscaler.Data = NewRegsVal.Postscaler;
    Postscaler.Bits.IntDivValue = PostDivider - 1;
    NewRegsVal.Postscaler = Postscaler.Data;

    ActualFreq =
        (INT32)((double)RefFreq * (Coeff.IntProg + 1) * (Coeff.Sdiv + 1) / (PostDivider * (Coeff.Sout + 1)) + 0.5);
    // Negative when the integer setting runs too fast; the cast recovers the sign from the
    // unsigned subtraction.
    Diff = (INT32)(Frequency - (UINT32)ActualFreq);
    if (Diff == 0) {
        Fraction = 0;
    } else {
        Divisor = (Coeff.Sdiv + 1) * RefFreq;
        // For 12.288 MHz from 24 MHz, the multiplier 28 over 11 * 5 gives 12218182 Hz, 69818 Hz
        // short; 55 * 69818 / 24000000 is about 0.16, making the multiplier 28.16.
        Fraction = (INT32)((double)PostDivider * (Coeff.Sout + 1) * Diff / Divisor * KESI_PLL_FRACTION_SCALE);
    }
    NewRegsVal.Fraction = (UINT32)Fraction;

    Ctrl.Bits.ForcePllLock = 1;
    NewRegsVal.Ctrl2 =
        (PllIdx == KESI_PLL_HDMI || PllIdx == KESI_PLL_VOUT_LCD) ? KESI_PLL_CTRL2_VIDEO : KESI_PLL_CTRL2_DEFAULT;
    // The mode stays as initialisation set it. Example for the integer case: IDSP at 490 MHz from
    // 24 MHz gets multiplier 20, or 480 MHz, and is raised to 21, or 504 MHz.
    if (OldCtrl.Bits.FractionalMode) {
        NewRegsVal.Ctrl3 = KESI_PLL_CTRL3_FRACTIONAL;
    } else {
        // Integer mode drops the fraction: round the multiplier up instead.
        if ((PllIdx == KESI_PLL_IDSP || PllIdx == KESI_PLL_CORE) && Fraction > 0)
            Ctrl.Bits.IntProg = (Ctrl.Bits.IntProg + 1) % 128;
        NewRegsVal.Ctrl3 = KESI_PLL_CTRL3_INTEGER;
    }
    NewRegsVal.Ctrl = Ctrl.Data;

    KesiCSL_PllSetRegsVal(PllIdx, &OldRegsVal, &NewRegsVal);
    return 0;
}

static UINT32 PLL_Min(UINT32 a, UINT32 b)
{
    return a < b ? a : b;
}

extern "C" int KesiRTSL_PllSetIdspClk(UINT32 Frequency)
{
    KesiRTSL_PllSetFreq(KESI_PLL_IDSP, PLL_Min(Frequency, KESI_IDSP_CLK_MAX));
    PLL_GetIdspClkFreq();
    return 0;
}

// The core PLL runs at twice the core clock.
extern "C" int KesiRTSL_PllSetCoreClk(UINT32 Frequency)
{
    // Capping before doubling limits the PLL to 792 MHz, below the 800 MHz VCO ceiling.
    KesiRTSL_PllSetFreq(KESI_PLL_CORE, 2 * PLL_Min(Frequency, KESI_CORE_CLK_MAX));
    PLL_GetCoreClkFreq();
    return 0;
}

extern "C" int KesiRTSL_PllSetCortexClk(UINT32 Frequency)
{
    KesiRTSL_PllSetFreq(KESI_PLL_CORTEX, PLL_Min(Frequency, KESI_CORTEX_CLK_MAX));
    // Besides storing the new frequency, this getter renews the PWC and RTC delay settings.
    PLL_GetCortexClkFreq();
    return 0;
}
