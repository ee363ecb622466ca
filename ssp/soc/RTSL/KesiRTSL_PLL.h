// Clock state of the chip and PLL programming.
#ifndef KESI_RTSL_PLL_H
#define KESI_RTSL_PLL_H

#include "KesiCSL_PLL.h"

// Declares the clock state shared by the getters, which compute frequencies from the registers,
// and the setters, which program new ones. A setter relies on the reference and last output stored
// here, so the matching getter has to run after a change. The coefficient record carries a divider
// and multiplier choice from the calculators to KesiRTSL_PllSetFreq.
typedef enum {
    KESI_PLL_VA_EXT_XXGPIO125 = 0,
    KESI_PLL_VA_EXT_CLK_SI,
    KESI_PLL_VA_EXT_LVDS_SCLK,
    KESI_PLL_VA_EXT_MIPI_CLK,
    KESI_PLL_VA_EXT_MIPI_PIP_CLK,
    KESI_NUM_PLL_VA_EXT_CLK
} KESI_PLL_VA_EXT_CLK_e;

// Clocks that come from outside the PLLs (Hz).
typedef struct {
    UINT32 VoutLcdFreq;
    UINT32 VoutTvFreq;
    // Reported as the audio clock when the audio source selection reads 1.
    UINT32 AudioFreq;
    UINT32 Audio1ChFreq;
    UINT32 SpClkSelection;
    UINT32 VaSrcClkFreq[KESI_NUM_PLL_VA_EXT_CLK];  // by KESI_PLL_VA_EXT_CLK_e
} KESI_PLL_EXT_CLK_CONFIG_s;

typedef struct {
    UINT32 ClkRefFreq;                   // chip reference clock (Hz)
    UINT32 PllRefFreq[KESI_NUM_PLL];     // reference of each PLL (Hz)
    // The HDMI entry holds either the TV clock or the full PLL output, depending on which getter
    // ran last.
    UINT32 PllOutClkFreq[KESI_NUM_PLL];  // last output computed per PLL or clock domain (Hz)
    KESI_PLL_EXT_CLK_CONFIG_s ExtClkConfig;
    float fPllVcoFreq[KESI_NUM_PLL];  // VCO of each PLL as last computed (Hz)
} KESI_CLK_DOMAIN_CTRL_s;

static_assert(sizeof(KESI_PLL_EXT_CLK_CONFIG_s) == 40, "external clock record");
// One reference word and ten PLL references of 4 bytes each: 4 + 40 = 44.
static_assert(offsetof(KESI_CLK_DOMAIN_CTRL_s, PllOutClkFreq) == 44, "PllOutClkFreq");
static_assert(offsetof(KESI_CLK_DOMAIN_CTRL_s, ExtClkConfig) == 84, "ExtClkConfig");
static_assert(offsetof(KESI_CLK_DOMAIN_CTRL_s, fPllVcoFreq) == 124, "fPllVcoFreq");
static_assert(sizeof(KESI_CLK_DOMAIN_CTRL_s) == 164, "clock state");

// Coefficients of one PLL setting.
typedef struct {
    // Seven bits hold 0 to 127, so the multiplier runs from 1 to 128.
    UINT32 IntProg : 7;  // multiplier - 1
    // Reference multiplier - 1; both calculators set it to 0.
    UINT32 Sdiv : 4;
    UINT32 Sout : 4;  // output divider - 1
} KESI_PLL_COEFF_s;

static_assert(sizeof(KESI_PLL_COEFF_s) == 4, "coefficients fit one word");

typedef UINT32 (*KESI_PLL_GET_FREQ_f)(void);

extern "C" KESI_CLK_DOMAIN_CTRL_s KesiClkDomainCtrl;
// One more than the ten PLLs, because TV and HDMI are separate domains on one PLL.
#define KESI_NUM_CLK_DOMAIN 11
extern "C" const KESI_PLL_GET_FREQ_f PLL_GetPllOutClkFreqTable[KESI_NUM_CLK_DOMAIN];

extern "C" int KesiRTSL_PllInit(UINT32 ClkRefFreq, const KESI_PLL_EXT_CLK_CONFIG_s *pExtClkConfig);
extern "C" int KesiRTSL_PllSetClkRef(UINT32 ClkRefFreq);
extern "C" UINT32 PLL_GetPllFreq(KESI_PLL_IDX_e PllIdx);

extern "C" UINT32 PLL_GetVoutTvClkFreq(void);
extern "C" UINT32 PLL_GetVoutLcdClkFreq(void);
extern "C" UINT32 PLL_GetSdClkFreq(void);
extern "C" UINT32 PLL_GetHdmiClkFreq(void);
extern "C" UINT32 PLL_GetAudioClkFreq(void);
extern "C" UINT32 PLL_GetSensorClkFreq(void);
extern "C" UINT32 PLL_GetIdspClkFreq(void);
extern "C" UINT32 PLL_GetDdrioClkFreq(void);
extern "C" UINT32 PLL_GetCoreClkFreq(void);
extern "C" UINT32 PLL_GetCortexClkFreq(void);
extern "C" UINT32 PLL_GetEnetClkFreq(void);

// Apart from frequency 0, this leaves PllOutClkFreq unchanged; call the domain's getter
// afterwards, or the next request is compared with an old value.
extern "C" int KesiRTSL_PllSetFreq(KESI_PLL_IDX_e PllIdx, UINT32 Frequency);
extern "C" int KesiRTSL_PllSetIdspClk(UINT32 Frequency);
extern "C" int KesiRTSL_PllSetCoreClk(UINT32 Frequency);
extern "C" int KesiRTSL_PllSetCortexClk(UINT32 Frequency);

// Both frequencies must be nonzero, since each is used as a divisor.
extern "C" int KesiRTSL_CalculatePllCoeff(UINT32 RefFreq, UINT32 TargetFreq, KESI_PLL_COEFF_s *pCoeff);
extern "C" int KesiRTSL_CalculateHdmiPllCoeff(UINT32 RefFreq, UINT32 TargetFreq, KESI_PLL_COEFF_s *pCoeff);

#endif
