// Audio serial block: the flash-DMA bits that must be clear for the flash DMA engine.
#ifndef KESI_RTSL_I2S_H
#define KESI_RTSL_I2S_H

extern "C" void KesiRTSL_I2sEnableFdma(void);

#endif
