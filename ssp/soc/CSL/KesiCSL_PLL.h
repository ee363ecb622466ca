// PLL registers of the clock and reset controller: readback and the programming sequence.
#ifndef KESI_CSL_PLL_H
#define KESI_CSL_PLL_H

#include "KesiCSL_RCT.h"

typedef enum {
    KESI_PLL_VOUT_LCD = 0,  // LCD video-out
    KESI_PLL_SD,
    KESI_PLL_SENSOR,
    KESI_PLL_IDSP,   // image DSP
    KESI_PLL_DDRIO,  // DDR I/O
    KESI_PLL_CORE,
    KESI_PLL_AUDIO,
    KESI_PLL_HDMI,
    KESI_PLL_CORTEX,
    KESI_PLL_ENET,  // Ethernet
    KESI_NUM_PLL
} KESI_PLL_IDX_e;

// Columns of PllCtrlRegsAddrTable.
typedef enum {
    KESI_PLL_REG_CTRL = 0,
    KESI_PLL_REG_CTRL2,
    KESI_PLL_REG_CTRL3,
    KESI_PLL_REG_FRACTION,
    KESI_PLL_REG_PRESCALER,
    KESI_PLL_REG_POSTSCALER,
    KESI_NUM_PLL_REG
} KESI_PLL_REG_e;

// Raw words of one PLL's registers, in the order of the table's columns.
typedef struct {
    UINT32 Ctrl;        // KESI_PLL_CTRL_REG_u
    UINT32 Ctrl2;       // KESI_PLL_CTRL2_REG_u
    UINT32 Ctrl3;       // KESI_PLL_CTRL3_REG_u
    UINT32 Fraction;    // INT32, units of 2^-32
    UINT32 Prescaler;   // KESI_JDIV_SCALER_REG_u
    UINT32 Postscaler;  // KESI_JDIV_SCALER_REG_u
} KESI_PLL_REGS_VAL_s;

static_assert(sizeof(KESI_PLL_REGS_VAL_s) == 24, "six register words");

// Absolute register addresses per PLL, 0 where the PLL lacks the register.
extern "C" const UINT32 PllCtrlRegsAddrTable[KESI_NUM_PLL][KESI_NUM_PLL_REG];

extern "C" int KesiCSL_PllGetRegsVal(KESI_PLL_IDX_e PllIdx, KESI_PLL_REGS_VAL_s *pPllRegsVal);
extern "C" int KesiCSL_PllSetRegsVal(KESI_PLL_IDX_e PllIdx, KESI_PLL_REGS_VAL_s *pOldRegsVal,
                                     KESI_PLL_REGS_VAL_s *pNewRegsVal);
extern "C" int KesiCSL_PllPowerDown(KESI_PLL_IDX_e PllIdx);
// Sets or clears FractionalMode in the PLL's Ctrl register, without a write-enable pulse.
extern "C" void KesiCSL_PllSetFractionalMode(KESI_PLL_IDX_e PllIdx, UINT32 Enable);

// Reference selection of the video-out and audio PLLs (KESI_PLL_HDMI stands for the TV
// video-out clock, KESI_PLL_VOUT_LCD for the LCD, KESI_PLL_AUDIO for audio).
extern "C" UINT32 KesiCSL_PllGetRefClkSel(KESI_PLL_IDX_e PllIdx);  // ClkRefSel
extern "C" UINT32 KesiCSL_PllGetExtClkSrc(KESI_PLL_IDX_e PllIdx);  // ExtClkSrcFromVIN
extern "C" UINT32 KesiCSL_PllGetVoutLcdUseVoutTvClk(void);         // UseCommonVOClk
extern "C" UINT32 KesiCSL_PllGetAudioExtClkSrc(void);              // ExtClkSrc

#endif
