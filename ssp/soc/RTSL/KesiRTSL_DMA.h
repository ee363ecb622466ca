// Flash DMA completion: the wait on the engine and the latched channel status.
#ifndef KESI_RTSL_DMA_H
#define KESI_RTSL_DMA_H

#include "KesiCSL_FDMA.h"
#include "KesiTypes.h"

typedef struct {
    UINT32 Status;       // main channel status
    UINT32 SpareStatus;  // spare channel status
} KESI_DMA_CHAN_s;

typedef struct {
    KESI_DMA_CHAN_s DmaChan[KESI_NUM_DMA_CHANNEL];
} KESI_RTSL_DMA_CTRL_s;

extern "C" {
extern KESI_RTSL_DMA_CTRL_s KesiRTSL_DmaCtrl;

// Waits for the channel-0 transfer to finish and latches both channel status words.
void KesiRTSL_FDmaWaitInt(void);
// 0, or -1 when either latched word shows an address, bus or memory error.
int KesiRTSL_FDmaParseStatus(void);
}

#endif
