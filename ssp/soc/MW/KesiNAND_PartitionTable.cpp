// Display names of the partitions. The storage names count from 1, their ids from 0.
#include "KesiNAND_PartitionTable.h"

extern "C" const char *const KesiNAND_PartitionName[KESI_NUM_NAND_PARTITION + 1] = {
    "Bootstrap",
    "Partition Table",
    "Bootloader",
    "SD Firmware Update Code",
    "System Software",
    "DSP uCode",
    "System ROM Data",
    "Linux Kernel",
    "Linux Root FS",
    "Linux Hibernation Image",
    "Storage1",
    "Storage2",
    "Index for Video Recording",
    "User Settings",
    "Calibration Data",
    "ALL",
};
