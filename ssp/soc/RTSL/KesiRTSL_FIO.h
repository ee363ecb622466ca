// Flash I/O service layer: the control state with the host record and the transfer record,
// the DMA bounce buffer and its copy routines, the FIO status latches and parsers, and the
// flash I/O start-up.
#ifndef KESI_RTSL_FIO_H
#define KESI_RTSL_FIO_H

#include "KesiRTSL_NAND.h"
#include "KesiTypes.h"

// Bounce buffer parts: main bytes from offset 0 (at most 128 KiB), spare bytes from 0x20000.
#define KESI_FIO_BUF_SIZE 0x80000U
#define KESI_FIO_BUF_SPARE_OFFSET 0x20000U

// Transfer command codes recorded in the transfer record.
#define KESI_FLASH_CMD_READ 14U
#define KESI_FLASH_CMD_PROGRAM 15U

typedef struct {
    KESI_NAND_HOST_s *pNandHost;
    KESI_NAND_DEV_s *pNandDev;
    UINT32 Bank;
    UINT32 AddrHi;  // bits 32-63 of the byte address on the device
    UINT32 Addr;    // bits 0-31
    UINT32 Dest;
    UINT8 *pMain;
    UINT8 *pSpare;
    UINT32 MainLen;   // as passed in: 0 = derive from the spare length
    UINT32 SpareLen;  // as passed in: 0 = derive from the main length
    UINT32 Area;      // area code 0-4
} KESI_FLASH_TX_ARG_s;

// The latest transfer, and the status words latched after it.
typedef struct {
    UINT32 FlashType;
    UINT32 Cmd;
    KESI_FLASH_TX_ARG_s Arg;
    UINT32 DescXferID;
    UINT32 EccRpt;
    UINT32 FioDmaStatus;
} KESI_FLASH_TX_s;

typedef struct {
    UINT32 FlagID;
    KESI_NAND_HOST_s NandHost;
    KESI_FLASH_TX_s FlashTx;
} KESI_RTSL_FIO_CTRL_s;

extern "C" {
extern KESI_RTSL_FIO_CTRL_s g_KesiRTSL_FioCtrl;

UINT8 *KesiRTSL_FioGetBuf(void);
// Copies between a caller's buffer of any alignment and the (aligned) bounce buffer.
void KesiRTSL_FioMemcpyToAlign(UINT8 *pDst, UINT8 *pSrc, UINT32 Len);
void KesiRTSL_FioMemcpyFromAlign(UINT8 *pDst, UINT8 *pSrc, UINT32 Len);

// Set-up of one transfer from the transfer record; each starts the transfer.
void KesiRTSL_FioDmaSetupDev2MemDsm(KESI_FLASH_TX_s *pFlashTx);
void KesiRTSL_FioDmaSetupMem2DevDsm(KESI_FLASH_TX_s *pFlashTx);
void KesiRTSL_FioDmaSetupDev2Mem(KESI_FLASH_TX_s *pFlashTx);
void KesiRTSL_FioDmaSetupMem2Dev(KESI_FLASH_TX_s *pFlashTx);

// Latches (they do not wait: call them after a wait that guarantees completion) and parsers.
void KesiRTSL_FioWaitCmdInt(void);
void KesiRTSL_FioWaitDmaInt(void);
int KesiRTSL_FioDmaParseStatus(void);
int KesiRTSL_FioParseEccRpt(KESI_NAND_DEV_s *pDev, UINT8 *pSpare, UINT32 Pages);

// Start-up.
void KesiRTSL_FioResetAll(void);
void KesiRTSL_FioExitRandomMode(void);
}

#endif
