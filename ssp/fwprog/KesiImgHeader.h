// Header in front of every carried firmware image. Shared by the firmware and the host
// image tools, so it uses only fixed-width types: its layout must not depend on the compiler.
#ifndef KESI_IMG_HEADER_H
#define KESI_IMG_HEADER_H

#include <stdint.h>

#define KESI_IMG_HEADER_MAGIC 0xA324EB90u
#define KESI_IMG_HEADER_SIZE 256u
// Stretches of the carried set start on 2 KiB boundaries; body and fill fill whole 2 KiB units.
#define KESI_IMG_STRETCH_ALIGN 2048u

typedef struct {
    uint32_t Crc32;         // standard CRC-32 of the ImgLen body bytes after the header
    uint32_t VerNum;        // bits 24-31, 16-23, 0-15: major, minor, patch
    uint32_t VerDate;       // bits 16-31, 8-15, 0-7
    uint32_t ImgLen;        // body length in bytes
    uint32_t MemAddr;       // where the image belongs in memory; not interpreted here
    uint32_t Flag;          // image flags as the build set them
    uint32_t Magic;         // KESI_IMG_HEADER_MAGIC
    uint32_t Reserved[57];  // zero
} KESI_IMG_HEADER;

#ifdef __cplusplus
static_assert(sizeof(KESI_IMG_HEADER) == KESI_IMG_HEADER_SIZE, "image header is 256 bytes");
static_assert(__builtin_offsetof(KESI_IMG_HEADER, Crc32) == 0 && __builtin_offsetof(KESI_IMG_HEADER, VerNum) == 4 &&
                  __builtin_offsetof(KESI_IMG_HEADER, VerDate) == 8 &&
                  __builtin_offsetof(KESI_IMG_HEADER, ImgLen) == 12 &&
                  __builtin_offsetof(KESI_IMG_HEADER, MemAddr) == 16 && __builtin_offsetof(KESI_IMG_HEADER, Flag) == 20,
              "the six words a partition table entry copies");
static_assert(__builtin_offsetof(KESI_IMG_HEADER, Magic) == 24, "Magic at byte 24");
static_assert(__builtin_offsetof(KESI_IMG_HEADER, Reserved) == 28, "Reserved at byte 28");
#endif

#endif
