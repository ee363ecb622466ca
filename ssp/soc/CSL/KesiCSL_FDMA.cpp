// Flash DMA engine: arming the main channel for a descriptor transfer.
#include "KesiCSL_FDMA.h"

extern "C" KESI_FDMA_REG_s *const _pKesiFDMA_Reg = (KESI_FDMA_REG_s *)KESI_FDMA_BASE_ADDR;

extern "C" UINT32 KesiCSL_FDmaGetFiFoBase(void)
{
    return KESI_FDMA_FIFO_ADDR;
}

// The descriptors must already be in memory (cleaned from the data cache). Counts, sizes and
// directions come from them, so the channel control carries only Enable and DescMode.
extern "C" void KesiCSL_FDmaDescReqDsm(KESI_DMA_DESC_s *pMainDmaReq, KESI_DMA_DESC_s *pSpareDmaReq)
{
    KESI_FDMA_REG_s *const pFDmaReg = (KESI_FDMA_REG_s *)KESI_FDMA_BASE_ADDR;
    KESI_DMA_CTRL_REG_u Ctrl;

    Ctrl.Data = 0;
    Ctrl.Bits.DescMode = 1;
    Ctrl.Bits.Enable = 1;

    pFDmaReg->Main.Status.Data = 0;
    pFDmaReg->Spare.Status.Data = 0;
    pFDmaReg->MainDesc = (UINT32)(uintptr_t)pMainDmaReq;
    pFDmaReg->SpareDesc = (UINT32)(uintptr_t)pSpareDmaReq;
    pFDmaReg->Main.Ctrl.Data = Ctrl.Data;
}
