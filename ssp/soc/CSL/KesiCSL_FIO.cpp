// Flash I/O block: DMA control of a transfer and the decoding of its latched status words.
#include "KesiCSL_FIO.h"

extern "C" KESI_FIO_REG_s *const pKesiFIO_Reg = (KESI_FIO_REG_s *)KESI_FIO_BASE_ADDR;

// Bursts of 512-byte blocks, except for transfers of 16 bytes or less.
static UINT32 FioBurstBlockSize(UINT32 Len)
{
    return (Len > 16U) ? 6U : 1U;
}

extern "C" void KesiCSL_FioDmaDsmSetup(UINT32 ReadMem, UINT32 Addr, UINT32 MainLen, UINT32 SpareLen)
{
    KESI_FIO_DMA_CTRL_REG_u DmaCtrl;
    UINT32 Len = MainLen + SpareLen;

    DmaCtrl.Data = 0;
    DmaCtrl.Bits.TxByteCount = Len;
    DmaCtrl.Bits.BurstBlockSize = FioBurstBlockSize(Len);
    DmaCtrl.Bits.MemTarget = 0;
    if (ReadMem == 0) {
        DmaCtrl.Bits.BusXfrSize = 2;  // 4-byte beats, as the main descriptor of a read
        DmaCtrl.Bits.ReadMem = 0;
    } else {
        DmaCtrl.Bits.BusXfrSize = 3;  // 8-byte beats, as the main descriptor of a program
        DmaCtrl.Bits.ReadMem = 1;
    }
    DmaCtrl.Bits.DmaEnable = 1;

    pKesiFIO_Reg->DmaAddr = Addr;
    pKesiFIO_Reg->DmaCtrl.Data = DmaCtrl.Data;  // starts the transfer
}

extern "C" void KesiCSL_FioDmaSetup(UINT32 ReadMem, UINT32 Addr, UINT32 Len)
{
    KESI_FIO_DMA_CTRL_REG_u DmaCtrl;

    DmaCtrl.Data = 0;
    DmaCtrl.Bits.TxByteCount = Len;
    DmaCtrl.Bits.BurstBlockSize = FioBurstBlockSize(Len);
    DmaCtrl.Bits.MemTarget = 0;
    DmaCtrl.Bits.BusXfrSize = 2;
    DmaCtrl.Bits.ReadMem = (ReadMem != 0) ? 1U : 0U;
    DmaCtrl.Bits.DmaEnable = 1;

    pKesiFIO_Reg->DmaAddr = Addr;
    pKesiFIO_Reg->DmaCtrl.Data = DmaCtrl.Data;  // starts the transfer
}

extern "C" int KesiCSL_FioDmaParseStatus(KESI_FIO_DMA_STATUS_REG_u *pStatus)
{
    if (pStatus->Bits.ReadError != 0) {
        return -1;
    }
    if (pStatus->Bits.AddrError != 0) {
        return -2;
    }
    return 0;
}

extern "C" int KesiCSL_FioParseEccRpt(KESI_FIO_ECC_REPORT_REG_u *pEccRpt)
{
    if (pEccRpt->Bits.EccFailed != 0) {
        return -2;
    }
    if (pEccRpt->Bits.EccCorrected != 0) {
        return -1;
    }
    return 0;
}
