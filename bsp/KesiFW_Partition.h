// Board partition table: the partition ids as the flash drivers number them, the media
// index, and the size of every partition in bytes.
#ifndef KESI_FW_PARTITION_H
#define KESI_FW_PARTITION_H

#include "KesiTypes.h"

typedef enum {
    KESI_PARTITION_BOOTSTRAP = 0,
    KESI_PARTITION_TABLE,
    KESI_PARTITION_BOOTLOADER,
    KESI_PARTITION_SD_FIRMWARE_UPDATE,
    KESI_PARTITION_SYS_SOFTWARE,
    KESI_PARTITION_DSP_uCODE,
    KESI_PARTITION_SYS_ROM_DATA,
    KESI_PARTITION_LINUX_KERNEL,
    KESI_PARTITION_LINUX_ROOT_FS,
    KESI_PARTITION_LINUX_HIBERNATION_IMAGE,
    KESI_PARTITION_STORAGE0,
    KESI_PARTITION_STORAGE1,
    KESI_PARTITION_VIDEO_REC_INDEX,
    KESI_PARTITION_USER_SETTING,
    KESI_PARTITION_CALIBRATION_DATA,
    KESI_NUM_FW_PARTITION,
    KESI_NUM_FW_MEDIA_PARTITION = 5,
} KESI_FW_PARTITION_ID_e;

// Media partitions 10 to 14, indexed from 0 (partition id - 10).
typedef enum {
    MP_Storage0 = 0,
    MP_Storage1,
    MP_IndexForVideoRecording,
    MP_UserSetting,
    MP_CalibrationData,
    MP_MAX,
    MP_RESERVED5 = MP_MAX,
    MP_MAX_WITH_RSV,
} KESI_MEDIA_PARTITION_LAYOUT_e;

extern "C" const INT32 KesiFW_PartitionSize[KESI_NUM_FW_PARTITION];

#endif
