// Audio serial block: clear its two flash-DMA bits once at start-up.
#include "KesiRTSL_I2S.h"

#include "KesiCSL_I2S.h"

extern "C" void KesiRTSL_I2sEnableFdma(void)
{
    KesiCSL_I2sEnableFdma(pKesiI2S_Reg[0]);
}
