// Flash DMA completion: the wait on channel 0 and the decoding of its latched status.
#include "KesiRTSL_DMA.h"

extern "C" {
KESI_RTSL_DMA_CTRL_s KesiRTSL_DmaCtrl;
}

// Errors of a channel status word: AddrError, BusError and MemError of the transfer, and the
// descriptor fetch's DescAddrError, DescDmaError and DescMemError. A transfer whose descriptor
// could not be fetched moved nothing, so it must not read as a success.
static constexpr UINT32 kDmaErrorMask = 0xE6800000U;

// Register accesses in this order: the main status is cleared once before it is read and
// once after; the spare status only after.
extern "C" void KesiRTSL_FDmaWaitInt(void)
{
    KESI_DMA_CHAN_s *pChan = &KesiRTSL_DmaCtrl.DmaChan[KESI_DMA_CHANNEL_FDMA];
    KESI_DMA_IRQ_STATUS_REG_u Irq;

    do {
        Irq.Data = _pKesiFDMA_Reg->IrqStatus.Data;
    } while (Irq.Bits.Channel0 == 0);

    _pKesiFDMA_Reg->Main.Status.Data = 0;
    pChan->Status = _pKesiFDMA_Reg->Main.Status.Data;
    _pKesiFDMA_Reg->Main.Status.Data = 0;
    pChan->SpareStatus = _pKesiFDMA_Reg->Spare.Status.Data;
    _pKesiFDMA_Reg->Spare.Status.Data = 0;
}

extern "C" int KesiRTSL_FDmaParseStatus(void)
{
    const KESI_DMA_CHAN_s *pChan = &KesiRTSL_DmaCtrl.DmaChan[KESI_DMA_CHANNEL_FDMA];

    if ((pChan->Status & kDmaErrorMask) != 0U) {
        return -1;
    }
    if ((pChan->SpareStatus & kDmaErrorMask) != 0U) {
        return -1;
    }
    return 0;
}
