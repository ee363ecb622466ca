// PLL register access: readback into a value record and the programming sequence with its
// write-enable pulses and settling delays.
#include "KesiCSL_PLL.h"

// Reads, programs and powers down the PLLs through a table of absolute register addresses indexed
// by PLL and register. A change can run from KesiCSL_PllGetRegsVal, which fills a record of raw
// words, to KesiCSL_PllSetRegsVal, which learns from the old record whether the PLL was off and
// writes the new one in a fixed order. The new record is updated to the words last written, so it
// can serve as the old record next time. The PLL index is used as given and must be below
// KESI_NUM_PLL.
#define RCT_REG(Name) (KESI_RCT_BASE_ADDR + offsetof(KESI_RCT_REG_s, Name))

// Rows follow KESI_PLL_IDX_e and columns KESI_PLL_REG_e, so a change to either enum must be made
// here too. The sensor PLL's Ctrl, row 2 and column 0, is 0xEC170000 + 0x24 = 0xEC170024.
const UINT32 PllCtrlRegsAddrTable[KESI_NUM_PLL][KESI_NUM_PLL_REG] = {
    // Ctrl, Ctrl2, Ctrl3, Fraction, Prescaler, Postscaler
    {RCT_REG(VoutLcdCtrl), RCT_REG(VoutLcdCtrl2), RCT_REG(VoutLcdCtrl3), RCT_REG(VoutLcdFraction),
     RCT_REG(VoutLcdPrescaler), RCT_REG(VoutLcdPostscaler)},
    {RCT_REG(SdCtrl), RCT_REG(SdCtrl2), RCT_REG(SdCtrl3), RCT_REG(SdFraction), 0, 0},
    {RCT_REG(SensorCtrl), RCT_REG(SensorCtrl2), RCT_REG(SensorCtrl3), RCT_REG(SensorFraction), RCT_REG(SensorPrescaler),
     RCT_REG(SensorPostscaler)},
    {RCT_REG(IdspCtrl), RCT_REG(IdspCtrl2), RCT_REG(IdspCtrl3), RCT_REG(IdspFraction), 0, RCT_REG(IdspPostscaler)},
    {RCT_REG(DdrCtrl), RCT_REG(DdrCtrl2), RCT_REG(DdrCtrl3), RCT_REG(DdrFraction), 0, 0},
    {RCT_REG(CoreCtrl), RCT_REG(CoreCtrl2), RCT_REG(CoreCtrl3), RCT_REG(CoreFraction), 0, 0},
    {RCT_REG(AudioCtrl), RCT_REG(AudioCtrl2), RCT_REG(AudioCtrl3), RCT_REG(AudioFraction), RCT_REG(AudioPrescaler),
     RCT_REG(AudioPostscaler)},
    {RCT_REG(HdmiCtrl), RCT_REG(HdmiCtrl2), RCT_REG(HdmiCtrl3), RCT_REG(HdmiFraction), RCT_REG(HdmiPrescaler), 0},
    {RCT_REG(CortexCtrl), RCT_REG(CortexCtrl2), RCT_REG(CortexCtrl3), RCT_REG(CortexFraction), 0, 0},
    {RCT_REG(EnetCtrl), RCT_REG(EnetCtrl2), RCT_REG(EnetCtrl3), RCT_REG(EnetFraction), 0, RCT_REG(EnetPostscaler)},
};

// Does not test for address 0; callers check the optional table columns first.
static inline UINT32 PllRegRead(UINT32 Address)
{
    return *(volatile UINT32 *)Address;
}

static inline void PllRegWrite(UINT32 Address, UINT32 Value)
{
    *(volatile UINT32 *)Address = Value;
}

// Busy wait: Count + 1 passes over a volatile counter.
static void PllDelay(UINT32 Count)
{
    // Volatile keeps the compiler from removing the empty loop. The time it takes depends on the
    // CPU clock.
    volatile UINT32 Counter = Count;
    while (Counter-- != 0) {
    }
}

static constexpr UINT32 PLL_DELAY_A = 0xFFF;  // 4096 passes
static constexpr UINT32 PLL_DELAY_B = 40000;  // 40001 passes
static constexpr UINT32 PLL_CTRL_ABILITY_PROGRAMMING = 0x10;

extern "C" int KesiCSL_PllGetRegsVal(KESI_PLL_IDX_e PllIdx, KESI_PLL_REGS_VAL_s *pPllRegsVal)
{
    const UINT32 *pAddr = PllCtrlRegsAddrTable[PllIdx];
    KESI_JDIV_SCALER_REG_u Scaler;

    pPllRegsVal->Ctrl = PllRegRead(pAddr[KESI_PLL_REG_CTRL]);
    pPllRegsVal->Ctrl2 = PllRegRead(pAddr[KESI_PLL_REG_CTRL2]);
    pPllRegsVal->Ctrl3 = PllRegRead(pAddr[KESI_PLL_REG_CTRL3]);
    pPllRegsVal->Fraction = pAddr[KESI_PLL_REG_FRACTION] ? PllRegRead(pAddr[KESI_PLL_REG_FRACTION]) : 0;

    if (pAddr[KESI_PLL_REG_PRESCALER]) {
        Scaler.Data = PllRegRead(pAddr[KESI_PLL_REG_PRESCALER]);
    } else {
        // Without the register, the record's incoming word is kept but its divider becomes 0,
        // meaning divide by 1. The caller's record must therefore hold a defined value beforehand.
        Scaler.Data = pPllRegsVal->Prescaler;
        Scaler.Bits.IntDivValue = 0;
    }
    // The enable bit is dropped so that the record carries only the setting: a register reading
    // 0x31 is recorded as 0x30, divide by 4.
    Scaler.Bits.WriteEnable = 0;
    pPllRegsVal->Prescaler = Scaler.Data;

    if (pAddr[KESI_PLL_REG_POSTSCALER]) {
        Scaler.Data = PllRegRead(pAddr[KESI_PLL_REG_POSTSCALER]);
    } else {
        Scaler.Data = pPllRegsVal->Postscaler;
        Scaler.Bits.IntDivValue = 0;
    }
    Scaler.Bits.WriteEnable = 0;
    pPllRegsVal->Postscaler = Scaler.Data;
    return 0;
}

// A divider takes its value on a write-enable pulse, with settling time around the pulse.
static void PllPulseScaler(UINT32 Address, UINT32 *pWord)
{
    KESI_JDIV_SCALER_REG_u Scaler;
    Scaler.Data = *pWord;
    // Starting from 0 gives a real 0-to-1 change even if the bit had been left set.
    Scaler.Bits.WriteEnable = 0;
    PllRegWrite(Address, Scaler.Data);
    PllDelay(PLL_DELAY_A);
    Scaler.Bits.WriteEnable = 1;
    PllRegWrite(Address, Scaler.Data);
    PllDelay(PLL_DELAY_A);
    Scaler.Bits.WriteEnable = 0;
    PllRegWrite(Address, Scaler.Data);
    *pWord = Scaler.Data;
}

// Only Ctrl is used from the old record. The new record is both input and output, and the result
// is always 0.
extern "C" int KesiCSL_PllSetRegsVal(KESI_PLL_IDX_e PllIdx, KESI_PLL_REGS_VAL_s *pOldRegsVal,
                                     KESI_PLL_REGS_VAL_s *pNewRegsVal)
{
    const UINT32 *pAddr = PllCtrlRegsAddrTable[PllIdx];
    const UINT32 CtrlAddr = pAddr[KESI_PLL_REG_CTRL];
    const UINT32 Ctrl2Addr = pAddr[KESI_PLL_REG_CTRL2];
    const UINT32 Ctrl3Addr = pAddr[KESI_PLL_REG_CTRL3];
    KESI_PLL_CTRL_REG_u OldCtrl, Ctrl;
    KESI_PLL_CTRL2_REG_u Ctrl2;
    KESI_PLL_CTRL3_REG_u Ctrl3;
    UINT32 WasOff;
    int i;

    OldCtrl.Data = pOldRegsVal->Ctrl;
    // The power state comes from the old record, not from the register, so a stale record would
    // skip the power-up steps or run them needlessly.
    WasOff = OldCtrl.Bits.PowerDown;
    Ctrl.Data = pNewRegsVal->Ctrl;
    Ctrl2.Data = pNewRegsVal->Ctrl2;
    Ctrl3.Data = pNewRegsVal->Ctrl3;

    // Clamp the VCO and bypass the output divider while the PLL changes.
    Ctrl3.Bits.VcoClamp = 1;
    Ctrl3.Bits.BypassJDiv = 1;
    PllRegWrite(Ctrl3Addr, Ctrl3.Data);
    // Whatever CtrlAbility the caller supplied is replaced, here by 0x10 and after programming by
    // 0.
    Ctrl2.Bits.CtrlAbility = PLL_CTRL_ABILITY_PROGRAMMING;
    PllRegWrite(Ctrl2Addr, Ctrl2.Data);

    // A PLL that was off is powered up and taken through a reset first.
    if (WasOff) {
        Ctrl.Bits.PowerDown = 0;
        Ctrl.Bits.ForcePllReset = 0;
        PllRegWrite(CtrlAddr, Ctrl.Data);
        PllDelay(PLL_DELAY_A);
        Ctrl.Bits.ForcePllReset = 1;
        PllRegWrite(CtrlAddr, Ctrl.Data);
        PllDelay(PLL_DELAY_A);
        Ctrl.Bits.ForcePllReset = 0;
        PllRegWrite(CtrlAddr, Ctrl.Data);
    }

    if (pAddr[KESI_PLL_REG_FRACTION]) {
        PllRegWrite(pAddr[KESI_PLL_REG_FRACTION], pNewRegsVal->Fraction);
        // With a fraction of 0 the PLL runs in integer mode even if the caller asked for
        // fractional; 0x40000000, a quarter, keeps the mode.
        if (Ctrl.Bits.FractionalMode && pNewRegsVal->Fraction == 0)
            Ctrl.Bits.FractionalMode = 0;
    }
    if (pAddr[KESI_PLL_REG_PRESCALER])
        PllPulseScaler(pAddr[KESI_PLL_REG_PRESCALER], &pNewRegsVal->Prescaler);
    if (pAddr[KESI_PLL_REG_POSTSCALER])
        PllPulseScaler(pAddr[KESI_PLL_REG_POSTSCALER], &pNewRegsVal->Postscaler);

    // The multiplier and dividers take effect on the write-enable pulse.
    Ctrl.Bits.WriteEnable = 0;
    PllRegWrite(CtrlAddr, Ctrl.Data);
    // Only a PLL that has just been powered up gets waits around this pulse; a running one is
    // pulsed straight away.
    if (WasOff)
        PllDelay(PLL_DELAY_A);
    Ctrl.Bits.WriteEnable = 1;
    PllRegWrite(CtrlAddr, Ctrl.Data);
    if (WasOff)
        PllDelay(PLL_DELAY_A);
    Ctrl.Bits.WriteEnable = 0;
    PllRegWrite(CtrlAddr, Ctrl.Data);

    // The VCO clamp is still on in this write: only the divider bypass is lifted, and the clamp is
    // released after the reset below.
    Ctrl3.Bits.BypassJDiv = 0;
    PllRegWrite(Ctrl3Addr, Ctrl3.Data);
    Ctrl2.Bits.CtrlAbility = 0;
    PllRegWrite(Ctrl2Addr, Ctrl2.Data);

    // The Cortex PLL clocks this code: it is not reset under it.
    if (PllIdx != KESI_PLL_CORTEX) {
        Ctrl.Bits.ForcePllReset = 0;
        PllRegWrite(CtrlAddr, Ctrl.Data);
        Ctrl.Bits.ForcePllReset = 1;
        PllRegWrite(CtrlAddr, Ctrl.Data);
        Ctrl.Bits.ForcePllReset = 0;
        PllRegWrite(CtrlAddr, Ctrl.Data);
    }

    Ctrl3.Bits.VcoClamp = 0;
    PllRegWrite(Ctrl3Addr, Ctrl3.Data);

    // Repeats the write-enable pulse eight times, 24 writes in all, each pulse ending with the bit
    // at 0.
    for (i = 0; i < 8; i++) {
        Ctrl.Bits.WriteEnable = 0;
        PllRegWrite(CtrlAddr, Ctrl.Data);
        Ctrl.Bits.WriteEnable = 1;
        PllRegWrite(CtrlAddr, Ctrl.Data);
        Ctrl.Bits.WriteEnable = 0;
        PllRegWrite(CtrlAddr, Ctrl.Data);
    }

    PllRegWrite(Ctrl2Addr, Ctrl2.Data);
    PllRegWrite(Ctrl3Addr, Ctrl3.Data);

    // For the HDMI PLL the function returns without this wait, so its caller gets no settling time
    // from here.
    if (PllIdx != KESI_PLL_HDMI)
        PllDelay(PLL_DELAY_B);

    // The record now matches what was written: the enable, clamp, divider bypass and CtrlAbility
    // are 0, and FractionalMode may have been cleared.
    pNewRegsVal->Ctrl = Ctrl.Data;
    pNewRegsVal->Ctrl2 = Ctrl2.Data;
    pNewRegsVal->Ctrl3 = Ctrl3.Data;
    return 0;
}

// The read-modify-write leaves multiplier and dividers in place. A record read afterwards has
// PowerDown set, which sends KesiCSL_PllSetRegsVal through its power-up steps.
extern "C" int KesiCSL_PllPowerDown(KESI_PLL_IDX_e PllIdx)
{
    const UINT32 CtrlAddr = PllCtrlRegsAddrTable[PllIdx][KESI_PLL_REG_CTRL];
    KESI_PLL_CTRL_REG_u Ctrl;
    Ctrl.Data = PllRegRead(CtrlAddr);
    Ctrl.Bits.PowerDown = 1;
    PllRegWrite(CtrlAddr, Ctrl.Data);
    return 0;
}

extern "C" void KesiCSL_PllSetFractionalMode(KESI_PLL_IDX_e PllIdx, UINT32 Enable)
{
    const UINT32 CtrlAddr = PllCtrlRegsAddrTable[PllIdx][KESI_PLL_REG_CTRL];
    KESI_PLL_CTRL_REG_u Ctrl;
    Ctrl.Data = PllRegRead(CtrlAddr);
    // Reduced to 0 or 1 because the field is one bit wide: assigning 2 directly would store 0.
    Ctrl.Bits.FractionalMode = Enable ? 1 : 0;
    PllRegWrite(CtrlAddr, Ctrl.Data);
}

// Three PLLs have a selector here; for the others the returned 0 cannot be told from a selector
// that reads 0.
extern "C" UINT32 KesiCSL_PllGetRefClkSel(KESI_PLL_IDX_e PllIdx)
{
    KESI_PLL_REF_CLK_SEL_REG_u Sel;
    if (PllIdx == KESI_PLL_HDMI)
        Sel.Data = pKesiRCT_Reg->HdmiRefClkCtrl.Data;
    else if (PllIdx == KESI_PLL_VOUT_LCD)
        Sel.Data = pKesiRCT_Reg->VoutLcdRefClkCtrl0.Data;
    else if (PllIdx == KESI_PLL_AUDIO)
        Sel.Data = pKesiRCT_Reg->AudioRefClkCtrl0.Data;
    else
        return 0;
    return Sel.Bits.ClkRefSel;
}

// For KESI_PLL_HDMI the source is kept in the TV video-out register, not in an HDMI one as for the
// reference selection. The result is 0 to 3, and 0 for PLLs without such a register.
extern "C" UINT32 KesiCSL_PllGetExtClkSrc(KESI_PLL_IDX_e PllIdx)
{
    KESI_PLL_EXT_CLK_SRC_REG_u Src;
    if (PllIdx == KESI_PLL_HDMI)
        Src.Data = pKesiRCT_Reg->VoutTvRefClkCtrl1.Data;
    else if (PllIdx == KESI_PLL_VOUT_LCD)
        Src.Data = pKesiRCT_Reg->VoutLcdRefClkCtrl1.Data;
    else if (PllIdx == KESI_PLL_AUDIO)
        Src.Data = pKesiRCT_Reg->AudioRefClkCtrl1.Data;
    else
        return 0;
    return Src.Bits.ExtClkSrcFromVIN;
}

extern "C" UINT32 KesiCSL_PllGetVoutLcdUseVoutTvClk(void)
{
    KESI_PLL_USE_COMMON_VO_CLK_REG_u Use;
    Use.Data = pKesiRCT_Reg->VoutLcdUseVoutTvClk.Data;
    return Use.Bits.UseCommonVOClk;
}

extern "C" UINT32 KesiCSL_PllGetAudioExtClkSrc(void)
{
    KESI_PLL_AUDIO_EXT_CLK_REG_u Ext;
    Ext.Data = pKesiRCT_Reg->AudioExtClkCtrl.Data;
    return Ext.Bits.ExtClkSrc;
}
