// The NAND part this programmer carries the description of.
#ifndef KESI_NAND_AFND2G08U3_H
#define KESI_NAND_AFND2G08U3_H

#include "KesiRTSL_NAND.h"

// Writable: configuration raises an EccBits of 1 to 5 to 6 in the row itself.
extern "C" KESI_NAND_DEV_INFO_s KesiNAND_DevInfo;

#endif
