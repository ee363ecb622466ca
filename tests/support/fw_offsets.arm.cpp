// Offsets and sizes of the firmware records the host tests read, exported by the ARM build
// itself (the way kernels generate their assembler offsets). The firmware build compiles
// this file for the target to assembly only, never assembling or linking it
// (cmake/firmware.cmake); each entry leaves a line "->NAME VALUE" there, and
// cmake/fw_offsets.cmake turns those lines into fw_offsets.txt beside fwprog.elf. The host
// tests read that file at run time through tests/support/FwOffsets.h, so the host build does
// not depend on the firmware build having run first.
//
// Adding an entry: include the header that declares the record, then, inside
// kesiFwOffsets() below,
//   KESI_FW_OFFSET(KESI_SOME_RECORD_s, Field);          exported as "KESI_SOME_RECORD_s.Field"
//   KESI_FW_OFFSET(KESI_SOME_RECORD_s, Inner.Field);    nested members and array elements
//   KESI_FW_OFFSET(KESI_SOME_RECORD_s, Table[KESI_X]);  are written as in C: the name is the text
//   KESI_FW_SIZE(KESI_SOME_RECORD_s);                   exported as "sizeof(KESI_SOME_RECORD_s)"
// and read it on the host with fwOffset("KESI_SOME_RECORD_s.Field") or
// fwSize("KESI_SOME_RECORD_s"). The firmware build fails on a name exported twice.
// On-flash records are not exported: tests keep their byte positions literal, as the
// independent check of the layout.
#include <stddef.h>

#include "KesiCSL_FDMA.h"
#include "KesiNonOS_NandBBT.h"
#include "KesiRTSL_DMA.h"
#include "KesiRTSL_FIO.h"
#include "KesiRTSL_GPIO.h"
#include "KesiRTSL_MMU.h"
#include "KesiRTSL_NAND.h"
#include "KesiRTSL_PLL.h"

#define KESI_FW_DEFINE(name, value) asm volatile("\n->" name " %c0" ::"i"(value))
#define KESI_FW_OFFSET(type, member) KESI_FW_DEFINE(#type "." #member, offsetof(type, member))
#define KESI_FW_SIZE(type) KESI_FW_DEFINE("sizeof(" #type ")", sizeof(type))

void kesiFwOffsets(void);

void kesiFwOffsets(void) {
    // The description row of a NAND part.
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, pDevName);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, ChipSize);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, PageSize);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, SpareSize);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, PagesPerBlock);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, BlocksPerPlane);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, BlocksPerZone);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, TotalZones);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, TotalPlanes);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, ColumnCycles);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, PageCycles);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, IdCycles);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, EccBits);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, PlaneAddrMask);
    KESI_FW_OFFSET(KESI_NAND_DEV_INFO_s, tCLS);
    KESI_FW_SIZE(KESI_NAND_DEV_INFO_s);

    // The device record and the host record around it.
    KESI_FW_OFFSET(KESI_NAND_DEV_s, pNandInfo);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, Ctrl);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, ID);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, Name);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, Present);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, Format);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, Status);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DsmDWAddr64);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.Cap);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.PlaneMap);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.Intlve);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.MainSize);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.SpareSize);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.PageSize);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.SectorSize);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.PagesPerBlock);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.SectorsPerPage);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.SectorsPerBlock);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.BlocksPerPlane);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.TotalBlocks);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.TotalPlanes);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevLogicInfo.TotalZones);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, DevPartInfo);
    KESI_FW_OFFSET(KESI_NAND_DEV_s, Timing);
    KESI_FW_SIZE(KESI_NAND_DEV_s);
    KESI_FW_OFFSET(KESI_NAND_HOST_s, Device);
    KESI_FW_OFFSET(KESI_NAND_HOST_s, LastCmd);
    KESI_FW_OFFSET(KESI_NAND_HOST_s, pDWriteMain);
    KESI_FW_OFFSET(KESI_NAND_HOST_s, pDWriteSpare);
    KESI_FW_SIZE(KESI_NAND_HOST_s);

    // The flash I/O control state and its transfer record.
    KESI_FW_OFFSET(KESI_RTSL_FIO_CTRL_s, FlagID);
    KESI_FW_OFFSET(KESI_RTSL_FIO_CTRL_s, NandHost);
    KESI_FW_OFFSET(KESI_RTSL_FIO_CTRL_s, FlashTx);
    KESI_FW_SIZE(KESI_RTSL_FIO_CTRL_s);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, FlashType);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Cmd);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.pNandHost);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.pNandDev);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.Bank);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.AddrHi);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.Addr);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.Dest);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.pMain);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.pSpare);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.MainLen);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.SpareLen);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, Arg.Area);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, DescXferID);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, EccRpt);
    KESI_FW_OFFSET(KESI_FLASH_TX_s, FioDmaStatus);
    KESI_FW_SIZE(KESI_FLASH_TX_s);

    // Flash DMA descriptors and the latched channel status.
    KESI_FW_OFFSET(KESI_DMA_DESC_s, pSrcAddr);
    KESI_FW_OFFSET(KESI_DMA_DESC_s, pDestAddr);
    KESI_FW_OFFSET(KESI_DMA_DESC_s, pNextDesc);
    KESI_FW_OFFSET(KESI_DMA_DESC_s, pStatus);
    KESI_FW_OFFSET(KESI_DMA_DESC_s, DataSize);
    KESI_FW_OFFSET(KESI_DMA_DESC_s, Ctrl);
    KESI_FW_SIZE(KESI_DMA_DESC_s);
    KESI_FW_OFFSET(KESI_RTSL_DMA_CTRL_s, DmaChan[KESI_DMA_CHANNEL_FDMA].Status);
    KESI_FW_OFFSET(KESI_RTSL_DMA_CTRL_s, DmaChan[KESI_DMA_CHANNEL_FDMA].SpareStatus);
    KESI_FW_SIZE(KESI_RTSL_DMA_CTRL_s);

    // Firmware and media partition layout.
    KESI_FW_OFFSET(KESI_NAND_FW_PART_s, StartBlk);
    KESI_FW_OFFSET(KESI_NAND_FW_PART_s, NumBlks);
    KESI_FW_SIZE(KESI_NAND_FW_PART_s);
    KESI_FW_OFFSET(KESI_NAND_NFTL_PART_s, StartBlk);
    KESI_FW_OFFSET(KESI_NAND_NFTL_PART_s, NumBlks);
    KESI_FW_OFFSET(KESI_NAND_NFTL_PART_s, RsvBlk);
    KESI_FW_OFFSET(KESI_NAND_NFTL_PART_s, NumZones);
    KESI_FW_OFFSET(KESI_NAND_NFTL_PART_s, NumTrlBlks);
    KESI_FW_SIZE(KESI_NAND_NFTL_PART_s);

    // The clock state.
    KESI_FW_OFFSET(KESI_CLK_DOMAIN_CTRL_s, ClkRefFreq);
    KESI_FW_OFFSET(KESI_CLK_DOMAIN_CTRL_s, PllRefFreq);
    KESI_FW_OFFSET(KESI_CLK_DOMAIN_CTRL_s, PllOutClkFreq);
    KESI_FW_OFFSET(KESI_CLK_DOMAIN_CTRL_s, PllOutClkFreq[KESI_PLL_CORE]);
    KESI_FW_OFFSET(KESI_CLK_DOMAIN_CTRL_s, ExtClkConfig);
    KESI_FW_OFFSET(KESI_CLK_DOMAIN_CTRL_s, ExtClkConfig.VaSrcClkFreq);
    KESI_FW_OFFSET(KESI_CLK_DOMAIN_CTRL_s, fPllVcoFreq);
    KESI_FW_SIZE(KESI_CLK_DOMAIN_CTRL_s);

    // Address translation: the user map and its rows.
    KESI_FW_OFFSET(KESI_MMU_USER_CTRL_s, MemMapInit);
    KESI_FW_OFFSET(KESI_MMU_USER_CTRL_s, pMemMapInfo);
    KESI_FW_OFFSET(KESI_MMU_USER_CTRL_s, MemMapNumRegion);
    KESI_FW_OFFSET(KESI_MMU_USER_CTRL_s, HighVectFlag);
    KESI_FW_OFFSET(KESI_MMU_MAP_INFO_s, VirtAddr);
    KESI_FW_OFFSET(KESI_MMU_MAP_INFO_s, PhysAddr);
    KESI_FW_OFFSET(KESI_MMU_MAP_INFO_s, Size);
    KESI_FW_OFFSET(KESI_MMU_MAP_INFO_s, Attr);
    KESI_FW_SIZE(KESI_MMU_MAP_INFO_s);

    // A copy descriptor of the bad-block table.
    KESI_FW_OFFSET(KESI_NAND_BBT_DESC_s, Options);
    KESI_FW_OFFSET(KESI_NAND_BBT_DESC_s, Block);
    KESI_FW_OFFSET(KESI_NAND_BBT_DESC_s, PatternOffset);
    KESI_FW_OFFSET(KESI_NAND_BBT_DESC_s, PatternLen);
    KESI_FW_OFFSET(KESI_NAND_BBT_DESC_s, MaxSearchBlks);
    KESI_FW_OFFSET(KESI_NAND_BBT_DESC_s, pPattern);
    KESI_FW_SIZE(KESI_NAND_BBT_DESC_s);

    // The GPIO control record of a pin group.
    KESI_FW_OFFSET(KESI_RTSL_GPIO_CTRL_s, IntID);
    KESI_FW_OFFSET(KESI_RTSL_GPIO_CTRL_s, pISR);
    KESI_FW_OFFSET(KESI_RTSL_GPIO_CTRL_s, GPIO_IsrTable);
    KESI_FW_SIZE(KESI_RTSL_GPIO_CTRL_s);
}
