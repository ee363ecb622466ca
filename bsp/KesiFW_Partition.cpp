// Partition sizes of this board, in bytes. The firmware partitions are taken up to whole
// blocks from block 0 upward; a size of 0 gives no nominal blocks.
#include "KesiFW_Partition.h"

extern "C" const INT32 KesiFW_PartitionSize[KESI_NUM_FW_PARTITION] = {
    0x800,      // bootstrap
    0x40000,    // partition table and meta record
    0x40000,    // bootloader
    0x200000,   // SD firmware update code
    0x2000000,  // system software
    0x700000,   // DSP microcode
    0x1A00000,  // system ROM data
    0xA00000,   // Linux kernel (device tree in its last block)
    0x3B00000,  // Linux root file system
    0x1E00000,  // Linux hibernation image
    0,          // storage 0: takes what the other partitions leave
    0,          // storage 1
    0xC00000,   // video recording index
    0x100000,   // user settings
    0x100000,   // calibration data
};
