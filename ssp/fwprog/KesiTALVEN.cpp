// The programmer's main module: one run from main to the hand-back. Sets up the chip,
// brings up the NAND manager, erases the whole device, hands every carried image to the
// partition writer, reports, stores the result record for the host and branches to 0.
#include "KesiTALVEN.h"

#include <stdio.h>
#include <string.h>

#include "KesiFWPROG.h"
#include "KesiGPIO_PinGrpConfig.h"
#include "KesiNAND_AFND2G08U3.h"
#include "KesiNonOS_NAND.h"
#include "KesiNonOS_NandBBT.h"
#include "KesiNonOS_UART.h"
#include "KesiRTSL_Cache.h"
#include "KesiRTSL_FIO.h"
#include "KesiRTSL_GPIO.h"
#include "KesiRTSL_I2S.h"
#include "KesiRTSL_MMU.h"
#include "KesiRTSL_NAND.h"
#include "KesiRTSL_PLL.h"

extern "C" void stop(void);

// The carried set's address words, filled by the link step (read-only data).
extern "C" const UINT32 begin_bst_image, begin_bld_image, begin_pba_image, begin_sys_image, begin_rom_image,
    begin_dsp_image, begin_lnx_image, begin_dtb_image, begin_rfs_image;
extern "C" const UINT32 end_bst_image, end_bld_image, end_pba_image, end_sys_image, end_rom_image, end_dsp_image,
    end_lnx_image, end_dtb_image, end_rfs_image;

// The result area: not loaded and not cleared by start-up; the host reads it after the run.
extern "C" KESI_FWPROG_RESULT_s __talven_result;

UINT32 BstImageBegin, BldImageBegin, PbaImageBegin, SysImageBegin, RomImageBegin, DspImageBegin, LnxImageBegin,
    DtbImageBegin, RfsImageBegin;
UINT32 BstImageEnd, BldImageEnd, PbaImageEnd, SysImageEnd, RomImageEnd, DspImageEnd, LnxImageEnd, DtbImageEnd,
    RfsImageEnd;

// The user memory map of the DMA address translation: nothing fills it, so only the fixed I/O
// windows translate.
KESI_MMU_USER_CTRL_s KesiMmuUserCtrl;

#define KESI_TALVEN_REF_CLK_HZ 24000000u
#define KESI_TALVEN_CORE_CLK_HZ 216000000u
#define KESI_TALVEN_IDSP_CLK_HZ 264000000u
#define KESI_TALVEN_CORTEX_CLK_HZ 504000000u

#define KESI_TALVEN_RULE "----------------------------------------------------------------"
#define TALVEN_LOGO "\r\n" KESI_TALVEN_RULE "\r\n NAND Flash Programming Utility\r\n" KESI_TALVEN_RULE "\r\n"
static_assert(sizeof(KESI_TALVEN_RULE) == 64 + 1, "a rule of 64 hyphens");

// Partitions 0 to 9 can carry an image.
#define KESI_TALVEN_NUM_IMAGE_IDS (KESI_NUM_NAND_PARTITION - KESI_NUM_NAND_MEDIA_PARTITION)

// Branch to address 0 in ARM state: back into the boot ROM. Nothing is restored first.
static inline void KesiTALVEN_HandBack(void)
{
    __asm__ volatile("mov r0, #0\n\tbx r0" ::: "r0", "memory");
}

extern "C" void OutputHeader(const KESI_IMG_HEADER *pHeader)
{
    char Buf[64];

    snprintf(Buf, sizeof(Buf), "\r\tCrc32  :\t0x%x\n", (unsigned int)pHeader->Crc32);
    KesiNonOS_UartPrintf(Buf);
    snprintf(Buf, sizeof(Buf), "\r\tVersion:\t%d.%d.%d\n", (int)(pHeader->VerNum >> 24),
             (int)((pHeader->VerNum >> 16) & 0xFFu), (int)(pHeader->VerNum & 0xFFFFu));
    KesiNonOS_UartPrintf(Buf);
    snprintf(Buf, sizeof(Buf), "\r\tVerDate:\t%d/%d/%d\n", (int)(pHeader->VerDate >> 16),
             (int)((pHeader->VerDate >> 8) & 0xFFu), (int)(pHeader->VerDate & 0xFFu));
    KesiNonOS_UartPrintf(Buf);
    snprintf(Buf, sizeof(Buf), "\r\tImgLen :\t%d\n", (int)pHeader->ImgLen);
    KesiNonOS_UartPrintf(Buf);
    snprintf(Buf, sizeof(Buf), "\r\tMemAddr:\t0x%x\n", (unsigned int)pHeader->MemAddr);
    KesiNonOS_UartPrintf(Buf);
    snprintf(Buf, sizeof(Buf), "\r\tFlag   :\t0x%x\n", (unsigned int)(pHeader->Flag & 0xFu));
    KesiNonOS_UartPrintf(Buf);
    snprintf(Buf, sizeof(Buf), "\r\tMagic  :\t0x%x\n", (unsigned int)pHeader->Magic);
    KesiNonOS_UartPrintf(Buf);
}

extern "C" int NandOutputProgress(int Percentage, void *pArg)
{
    char Buf[64];

    (void)pArg;
    snprintf(Buf, sizeof(Buf), "\rprogress: %d", Percentage);
    KesiNonOS_UartPrintf(Buf);
    return 0;
}

// Erases every block of the device, bad or not; a failed erase is only reported.
extern "C" void KesiNonOS_NandForceEraseAll(void)
{
    UINT32 NumBlks = KesiRTSL_NandGetHost()->Device.DevLogicInfo.TotalBlocks;
    bool EraseFailed = false;

    for (UINT32 Blk = 0; Blk < NumBlks; Blk++) {
        if (KesiNonOS_NandErase(Blk) < 0) {
            KesiNonOS_UartPrintf("\r\nErase failed!! (%d)", (int)Blk);
            EraseFailed = true;
        }
    }
    KesiNonOS_UartPrintf("\r\nErase done!!");
    // The pass erased the table's own copies. A block whose erase failed keeps its bad entry in
    // the table, but the failed erase may have wiped its marker: store the table again, so
    // that the flash still tells a reader which blocks the images skip.
    if (EraseFailed && KesiNonOS_NandBbtStore() < 0) {
        KesiNonOS_UartPrintf("\r\nUpdate BBT failed!");
    }
}

extern "C" int KesiFWPROG_ProgPart(int PartID, UINT8 *pImage, UINT32 Len)
{
    return KesiFWPROG_NandPart(PartID, pImage, Len);
}

extern "C" void OutputFailure(int RetVal)
{
    if (RetVal >= 0) {
        KesiNonOS_UartPrintf("\r\nprogram ok\n\n");
    } else {
        KesiNonOS_UartPrintf("\r\nfailed\n");
    }
}

extern "C" int OutputReport(const char *pName, UINT32 Flag)
{
    KesiNonOS_UartPrintf("\r%-26s:\t", pName);
    if ((Flag >> KESI_FWPROG_FLAG_RESULT_SHIFT) == 0) {
        KesiNonOS_UartPrintf("success\n");
        return 0;
    }
    KesiNonOS_UartPrintf("FAILED!\n");
    return -1;
}

// One carried kind: its two address words, their run-time copies, the partition it goes to.
typedef struct {
    const UINT32 *pBeginWord;
    const UINT32 *pEndWord;
    UINT32 *pBegin;
    UINT32 *pEnd;
    int PartID;  // -1: no partition of its own (the device tree)
} KESI_TALVEN_IMAGE_KIND_s;

// In the order of the address words.
static const KESI_TALVEN_IMAGE_KIND_s KesiTALVEN_ImageKinds[] = {
    {&begin_bst_image, &end_bst_image, &BstImageBegin, &BstImageEnd, KESI_NAND_PARTITION_BOOTSTRAP},
    {&begin_bld_image, &end_bld_image, &BldImageBegin, &BldImageEnd, KESI_NAND_PARTITION_BOOTLOADER},
    {&begin_pba_image, &end_pba_image, &PbaImageBegin, &PbaImageEnd, KESI_NAND_PARTITION_SD_FIRMWARE_UPDATE},
    {&begin_sys_image, &end_sys_image, &SysImageBegin, &SysImageEnd, KESI_NAND_PARTITION_SYS_SOFTWARE},
    {&begin_rom_image, &end_rom_image, &RomImageBegin, &RomImageEnd, KESI_NAND_PARTITION_SYS_ROM_DATA},
    {&begin_dsp_image, &end_dsp_image, &DspImageBegin, &DspImageEnd, KESI_NAND_PARTITION_DSP_uCODE},
    {&begin_lnx_image, &end_lnx_image, &LnxImageBegin, &LnxImageEnd, KESI_NAND_PARTITION_LINUX_KERNEL},
    {&begin_dtb_image, &end_dtb_image, &DtbImageBegin, &DtbImageEnd, -1},
    {&begin_rfs_image, &end_rfs_image, &RfsImageBegin, &RfsImageEnd, KESI_NAND_PARTITION_LINUX_ROOT_FS},
};

// Copies the address words into their run-time variables and builds the image table by
// partition id: header address and stretch length, 0 for an id without an image.
static void KesiTALVEN_TakeImageTable(UINT32 *pImageStart, UINT32 *pPartLen)
{
    for (const KESI_TALVEN_IMAGE_KIND_s &Kind : KesiTALVEN_ImageKinds) {
        *Kind.pBegin = *Kind.pBeginWord;
        *Kind.pEnd = *Kind.pEndWord;
    }
    for (const KESI_TALVEN_IMAGE_KIND_s &Kind : KesiTALVEN_ImageKinds) {
        if (Kind.PartID >= 0) {
            pImageStart[Kind.PartID] = *Kind.pBegin;
            pPartLen[Kind.PartID] = *Kind.pEnd - *Kind.pBegin;
        }
    }
}

extern "C" int main(void)
{
    UINT32 ImageStart[KESI_TALVEN_NUM_IMAGE_IDS];
    UINT32 PartLen[KESI_TALVEN_NUM_IMAGE_IDS];
    char PrintBuf[64];
    KESI_FWPROG_RESULT_s Result;
    int RetVal;
    int FwProgResult;

    KesiRTSL_CacheInvalidateEntireDataCache();
    memset(ImageStart, 0, sizeof(ImageStart));
    memset(PartLen, 0, sizeof(PartLen));

    // The NAND interface timing of the initialisation below derives from the core PLL.
    KesiRTSL_PllInit(KESI_TALVEN_REF_CLK_HZ, NULL);
    KesiRTSL_PllSetCoreClk(KESI_TALVEN_CORE_CLK_HZ);
    KesiRTSL_PllSetIdspClk(KESI_TALVEN_IDSP_CLK_HZ);
    KesiRTSL_PllSetCortexClk(KESI_TALVEN_CORTEX_CLK_HZ);

    KesiRTSL_GpioInit(&GpioPinGrpConfig);

    KesiRTSL_I2sEnableFdma();
    KesiRTSL_FioResetAll();
    KesiRTSL_FioExitRandomMode();

    KesiNonOS_UartInit();

    KesiNonOS_UartPrintf("\x1b[4l");  // resets the terminal's insert mode
    KesiNonOS_UartPrintf("\r\n");
    KesiNonOS_UartPrintf(TALVEN_LOGO);

    KesiNonOS_NandInit(&KesiNAND_DevInfo);

    KesiNonOS_NandForceEraseAll();

    memset(&Result, 0, sizeof(Result));
    Result.Magic = KESI_FWPROG_RESULT_MAGIC;

    KesiTALVEN_TakeImageTable(ImageStart, PartLen);

    for (int PartID = 0; PartID < KESI_TALVEN_NUM_IMAGE_IDS; PartID++) {
        if (PartID == KESI_NAND_PARTITION_TABLE || PartLen[PartID] == 0) {
            continue;
        }
        snprintf(PrintBuf, sizeof(PrintBuf),
                 PartID == KESI_NAND_PARTITION_BOOTSTRAP ? "\r\n %s code found in firmware!\n"
                                                         : "\r %s code found in firmware!\n",
                 KesiNAND_PartitionName[PartID]);
        KesiNonOS_UartPrintf(PrintBuf);

        OutputHeader((const KESI_IMG_HEADER *)ImageStart[PartID]);

        RetVal = KesiFWPROG_ProgPart(PartID, (UINT8 *)ImageStart[PartID], PartLen[PartID]);

        UINT32 Magnitude = RetVal < 0 ? 0u - (UINT32)RetVal : (UINT32)RetVal;
        Result.Flag[PartID] =
            (PartLen[PartID] & KESI_FWPROG_FLAG_LEN_MASK) | ((Magnitude & 0xFFu) << KESI_FWPROG_FLAG_RESULT_SHIFT);
        if (RetVal == -6) {
            Result.BadBlockInfo |= 1u << PartID;
        }
        OutputFailure(RetVal);
    }

    KesiNonOS_UartPrintf("\r\n------ Report ------\r\n");
    FwProgResult = 0;
    for (int PartID = 0; PartID <= KESI_NAND_PARTITION_LINUX_ROOT_FS; PartID++) {
        if (PartID == KESI_NAND_PARTITION_TABLE || PartLen[PartID] == 0) {
            continue;
        }
        if (OutputReport(KesiNAND_PartitionName[PartID], Result.Flag[PartID]) < 0) {
            FwProgResult = -1;
        }
    }
    if (FwProgResult == 0) {
        KesiNonOS_UartPrintf("\r\n\t- Program Terminated: SUCCESS -\r\n");
    } else {
        KesiNonOS_UartPrintf("\r\n\t- Program Terminated: FAIL -\r\n");
    }

    memcpy(&__talven_result, &Result, sizeof(Result));

    KesiNonOS_UartPrintf("\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n");

    KesiTALVEN_HandBack();
    stop();
    for (;;) {
    }
}
