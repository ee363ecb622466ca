// PLL coefficients: the largest output divider that keeps the VCO at or below 800 MHz and the
// integer multiplier nearest to the target.
#include "KesiRTSL_PLL.h"

#define KESI_PLL_VCO_MAX 800000000U

static void PLL_CalculateIntProg(UINT32 RefFreq, UINT32 TargetFreq, KESI_PLL_COEFF_s *pCoeff)
{
    UINT32 OutDivider = pCoeff->Sout + 1;
    pCoeff->IntProg = ((UINT32)((double)TargetFreq * OutDivider / RefFreq + 0.5) - 1) % 128;
}

extern "C" int KesiRTSL_CalculatePllCoeff(UINT32 RefFreq, UINT32 TargetFreq, KESI_PLL_COEFF_s *pCoeff)
{
    pCoeff->Sdiv = 0;
    // Above 800 MHz no divider keeps the VCO in range: run undivided rather than wrap to 16.
    pCoeff->Sout = TargetFreq > KESI_PLL_VCO_MAX ? 0 : (KESI_PLL_VCO_MAX / TargetFreq - 1) % 16;
    PLL_CalculateIntProg(RefFreq, TargetFreq, pCoeff);
    return 0;
}

extern "C" int KesiRTSL_CalculateHdmiPllCoeff(UINT32 RefFreq, UINT32 TargetFreq, KESI_PLL_COEFF_s *pCoeff)
{
    pCoeff->Sdiv = 0;
    pCoeff->Sout = TargetFreq >= KESI_PLL_VCO_MAX ? 0 : (KESI_PLL_VCO_MAX / TargetFreq - 1) % 16;
    PLL_CalculateIntProg(RefFreq, TargetFreq, pCoeff);
    return 0;
}
