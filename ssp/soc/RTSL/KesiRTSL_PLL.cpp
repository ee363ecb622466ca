// Clock state: PLL output frequencies read back from the clock controller, clock domain by
// clock domain.
#include "KesiRTSL_PLL.h"

#include "KesiCSL_PWC.h"
#include "KesiCSL_RTC.h"

// Turns PLL register contents into frequencies in hertz and keeps them in the shared
// KesiClkDomainCtrl. Initialisation takes over the external clock rates, sets each PLL's mode and
// runs the whole getter table; afterwards a single getter refreshes its own domain. Where the
// reference can vary, a getter settles it first, because PLL_GetPllFreq computes from the stored
// reference. The HDMI PLL serves two domains that share one output slot, so the order of the
// getters matters.
#define KESI_REF_24MHZ 24000000U

// The references start at 24 MHz and the outputs at 0, so a first KesiRTSL_PllSetClkRef with 24
// MHz skips the copy but still computes the outputs.
KESI_CLK_DOMAIN_CTRL_s KesiClkDomainCtrl = {
    KESI_REF_24MHZ,
    {KESI_REF_24MHZ, KESI_REF_24MHZ, KESI_REF_24MHZ, KESI_REF_24MHZ, KESI_REF_24MHZ, KESI_REF_24MHZ, KESI_REF_24MHZ,
     KESI_REF_24MHZ, KESI_REF_24MHZ, KESI_REF_24MHZ},
    {0},
    {0, 0, 0, 0, 0, {0}},
    {0},
};

// The TV video-out clock is a tenth of the HDMI PLL output.
#define KESI_VOUT_TV_DIVIDER 10U

// Order matters: the TV getter leaves a tenth of the HDMI PLL output in the HDMI slot, the LCD
// getter may copy it from there, and the HDMI getter then overwrites it with the undivided output.
const KESI_PLL_GET_FREQ_f PLL_GetPllOutClkFreqTable[KESI_NUM_CLK_DOMAIN] = {
    PLL_GetVoutTvClkFreq, PLL_GetVoutLcdClkFreq, PLL_GetSdClkFreq,   PLL_GetHdmiClkFreq,
    PLL_GetAudioClkFreq,  PLL_GetSensorClkFreq,  PLL_GetIdspClkFreq, PLL_GetDdrioClkFreq,
    PLL_GetCoreClkFreq,   PLL_GetCortexClkFreq,  PLL_GetEnetClkFreq,
};

extern "C" int KesiRTSL_PllInit(UINT32 ClkRefFreq, const KESI_PLL_EXT_CLK_CONFIG_s *pExtClkConfig)
{
    // A null configuration keeps the external rates already stored. The copy comes before
    // KesiRTSL_PllSetClkRef because the getters run there read these rates.
    if (pExtClkConfig != NULL)
        KesiClkDomainCtrl.ExtClkConfig = *pExtClkConfig;

    // The modes are set before the frequencies are computed, since PLL_GetPllFreq counts the
    // fraction only in fractional mode.
    KesiCSL_PllSetFractionalMode(KESI_PLL_CORTEX, 0);
    KesiCSL_PllSetFractionalMode(KESI_PLL_CORE, 0);
    KesiCSL_PllSetFractionalMode(KESI_PLL_DDRIO, 0);
    KesiCSL_PllSetFractionalMode(KESI_PLL_IDSP, 0);
    KesiCSL_PllSetFractionalMode(KESI_PLL_SD, 0);
    KesiCSL_PllSetFractionalMode(KESI_PLL_AUDIO, 1);
    KesiCSL_PllSetFractionalMode(KESI_PLL_ENET, 1);
    KesiCSL_PllSetFractionalMode(KESI_PLL_SENSOR, 1);
    KesiCSL_PllSetFractionalMode(KESI_PLL_HDMI, 1);
    KesiCSL_PllSetFractionalMode(KESI_PLL_VOUT_LCD, 1);

    return KesiRTSL_PllSetClkRef(ClkRefFreq);
}

extern "C" int KesiRTSL_PllSetClkRef(UINT32 ClkRefFreq)
{
    int i;
    // A change overwrites the reference of every PLL, even one fed externally; the TV, LCD and
    // audio getters below select theirs again.
    if (ClkRefFreq != KesiClkDomainCtrl.ClkRefFreq) {
        KesiClkDomainCtrl.ClkRefFreq = ClkRefFreq;
        for (i = 0; i < KESI_NUM_PLL; i++)
            KesiClkDomainCtrl.PllRefFreq[i] = ClkRefFreq;
    }
    for (i = 0; i < KESI_NUM_CLK_DOMAIN; i++)
        PLL_GetPllOutClkFreqTable[i]();
    return 0;
}

extern "C" UINT32 PLL_GetPllFreq(KESI_PLL_IDX_e PllIdx)
{
    KESI_PLL_REGS_VAL_s RegsVal = {0, 0, 0, 0, 0, 0};
    KESI_PLL_CTRL_REG_u Ctrl;
    KESI_JDIV_SCALER_REG_u Prescaler, Postscaler;
    UINT32 RefFreq;
    double Multiplier, VcoFreq;

    KesiCSL_PllGetRegsVal(PllIdx, &RegsVal);
    Ctrl.Data = RegsVal.Ctrl;
    Prescaler.Data = RegsVal.Prescaler;
    Postscaler.Data = RegsVal.Postscaler;

    // A PLL in reset or powered down reports 0, and its stored VCO value stays as it was.
    if (Ctrl.Bits.ForcePllReset || Ctrl.Bits.PowerDown)
        return 0;
    if (Ctrl.Bits.Bypass)
        return KesiClkDomainCtrl.PllRefFreq[PllIdx];

    // Example: a 24 MHz reference with Sdiv 0 and IntProg 24 gives a multiplier of 25 and, with
    // all dividers at 1, 600 MHz.
    RefFreq = KesiClkDomainCtrl.PllRefFreq[PllIdx] * (Ctrl.Bits.Sdiv + 1);
    Multiplier = Ctrl.Bits.IntProg + 1;
    // The fraction is signed, in units of 2^-32: 0xC0000000 means -0.25, which turns a multiplier
    // of 25 into 24.75 and 600 MHz into 594 MHz.
    if (Ctrl.Bits.FractionalMode && RegsVal.Fraction != 0)
        Multiplier += (double)(INT32)RegsVal.Fraction / 4294967296.0;

    VcoFreq = Multiplier * RefFreq / (Prescaler.Bits.IntDivValue + 1);
    KesiClkDomainCtrl.fPllVcoFreq[PllIdx] = (float)VcoFreq;

    return (UINT32)(VcoFreq / ((Ctrl.Bits.Sout + 1) * (Postscaler.Bits.IntDivValue + 1)) + 0.5);
}

// The PLL's reference: an external source when the selection register says so, else the
// chip's reference clock.
static void PLL_SelectRefClk(KESI_PLL_IDX_e SelIdx, KESI_PLL_IDX_e PllIdx)
{
    UINT32 RefFreq = KesiClkDomainCtrl.ClkRefFreq;
    if (KesiCSL_PllGetRefClkSel(SelIdx) == 1)
        RefFreq = KesiClkDomainCtrl.ExtClkConfig.VaSrcClkFreq[KesiCSL_PllGetExtClkSrc(SelIdx)];
    KesiClkDomainCtrl.PllRefFreq[PllIdx] = RefFreq;
}

static UINT32 PLL_StoreFreq(KESI_PLL_IDX_e PllIdx, UINT32 Frequency)
{
    KesiClkDomainCtrl.PllOutClkFreq[PllIdx] = Frequency;
    return Frequency;
}

extern "C" UINT32 PLL_GetVoutTvClkFreq(void)
{
    PLL_SelectRefClk(KESI_PLL_HDMI, KESI_PLL_HDMI);
    return PLL_StoreFreq(KESI_PLL_HDMI, PLL_GetPllFreq(KESI_PLL_HDMI) / KESI_VOUT_TV_DIVIDER);
}

extern "C" UINT32 PLL_GetVoutLcdClkFreq(void)
{
    // Copies whatever the HDMI slot holds now: the TV clock after the TV getter, but the undivided
    // output once the HDMI getter has run.
    if (KesiCSL_PllGetVoutLcdUseVoutTvClk() == 1)
        return PLL_StoreFreq(KESI_PLL_VOUT_LCD, KesiClkDomainCtrl.PllOutClkFreq[KESI_PLL_HDMI]);
    PLL_SelectRefClk(KESI_PLL_VOUT_LCD, KESI_PLL_VOUT_LCD);
    return PLL_StoreFreq(KESI_PLL_VOUT_LCD, PLL_GetPllFreq(KESI_PLL_VOUT_LCD));
}

extern "C" UINT32 PLL_GetSdClkFreq(void)
{
    return PLL_StoreFreq(KESI_PLL_SD, PLL_GetPllFreq(KESI_PLL_SD));
}

extern "C" UINT32 PLL_GetHdmiClkFreq(void)
{
    // Undoes an external reference that the TV getter may have selected for the same PLL.
    KesiClkDomainCtrl.PllRefFreq[KESI_PLL_HDMI] = KesiClkDomainCtrl.ClkRefFreq;
    return PLL_StoreFreq(KESI_PLL_HDMI, PLL_GetPllFreq(KESI_PLL_HDMI));
}

extern "C" UINT32 PLL_GetAudioClkFreq(void)
{
    UINT32 Frequency;
    PLL_SelectRefClk(KESI_PLL_AUDIO, KESI_PLL_AUDIO);
    Frequency = PLL_GetPllFreq(KESI_PLL_AUDIO);
    // An external audio clock replaces the computed output, while the PLL's VCO value has still
    // been refreshed.
    if (KesiCSL_PllGetAudioExtClkSrc() == 1)
        Frequency = KesiClkDomainCtrl.ExtClkConfig.AudioFreq;
    return PLL_StoreFreq(KESI_PLL_AUDIO, Frequency);
}

extern "C" UINT32 PLL_GetSensorClkFreq(void)
{
    return PLL_StoreFreq(KESI_PLL_SENSOR, PLL_GetPllFreq(KESI_PLL_SENSOR));
}

extern "C" UINT32 PLL_GetIdspClkFreq(void)
{
    return PLL_StoreFreq(KESI_PLL_IDSP, PLL_GetPllFreq(KESI_PLL_IDSP));
}

extern "C" UINT32 PLL_GetDdrioClkFreq(void)
{
    return PLL_StoreFreq(KESI_PLL_DDRIO, PLL_GetPllFreq(KESI_PLL_DDRIO));
}

extern "C" UINT32 PLL_GetCoreClkFreq(void)
{
    return PLL_StoreFreq(KESI_PLL_CORE, PLL_GetPllFreq(KESI_PLL_CORE));
}

extern "C" UINT32 PLL_GetCortexClkFreq(void)
{
    UINT32 Frequency = PLL_StoreFreq(KESI_PLL_CORTEX, PLL_GetPllFreq(KESI_PLL_CORTEX));
    // The PWC and RTC delay settings are derived from this clock, so they are renewed at each
    // call.
    KesiCSL_PwcSetDelayTime(Frequency);
    KesiCSL_RtcSetDelayTime(Frequency);
    return Frequency;
}

extern "C" UINT32 PLL_GetEnetClkFreq(void)
{
    return PLL_StoreFreq(KESI_PLL_ENET, PLL_GetPllFreq(KESI_PLL_ENET));
}
