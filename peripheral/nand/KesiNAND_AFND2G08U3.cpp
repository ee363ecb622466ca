// 256 MiB SLC NAND: 2048-byte pages with 64 spare bytes, 64 pages per block, 2048 blocks in
// two planes, five ID bytes, 6-bit BCH per 512-byte sector.
#include "KesiNAND_AFND2G08U3.h"

extern "C" {
KESI_NAND_DEV_INFO_s KesiNAND_DevInfo = {
    "ATO_AFND1G08U3_256MB_PG2K",
    KESI_NAND_SIZE_2G_BITS,
    2112,  // PageSize, spare included
    64,    // SpareSize
    64,    // PagesPerBlock
    1024,  // BlocksPerPlane
    1024,  // BlocksPerZone
    2,     // TotalZones
    2,     // TotalPlanes
    2,     // ColumnCycles
    2,     // PageCycles
    5,     // IdCycles
    6,     // EccBits
    1,     // PlaneAddrMask
    // ns: tCLS tALS tCS tDS tCLH tALH tCH tDH tWP tWH tWB tRR tRP tREH tRB tCEH tREA tCLR tWHR tIR tWW tRHZ tAR
    12,
    12,
    20,
    12,
    5,
    58,
    5,
    5,
    12,
    10,
    100,
    20,
    15,
    10,
    100,
    70,
    20,
    10,
    60,
    0,
    100,
    100,
    10,
};
}
