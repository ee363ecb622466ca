// Audio serial block: the flash-DMA bits of BitmuxMode24.
#include "KesiCSL_I2S.h"

extern "C" KESI_I2S_REG_s *const pKesiI2S_Reg[KESI_NUM_I2S_CHANNEL] = {
    (KESI_I2S_REG_s *)KESI_I2S_BASE_ADDR,
};

// Two separate read-modify-writes, each reading the register afresh.
extern "C" void KesiCSL_I2sEnableFdma(KESI_I2S_REG_s *pI2sReg)
{
    KESI_I2S_24BITMUX_MODE_REG_u Mode;

    Mode.Data = pI2sReg->BitmuxMode24.Data;
    Mode.Bits.FdmaBurst = 0;
    pI2sReg->BitmuxMode24.Data = Mode.Data;

    Mode.Data = pI2sReg->BitmuxMode24.Data;
    Mode.Bits.DmaBootSel = 0;
    pI2sReg->BitmuxMode24.Data = Mode.Data;
}
