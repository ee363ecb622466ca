// Host-side building of carried firmware images (.fw files): header, body and zero fill.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "KesiImgHeader.h"

namespace kesi::tools {

struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ImageFields {
    uint32_t verNum = 0;
    uint32_t verDate = 0;
    uint32_t memAddr = 0;
    uint32_t flag = 0;
};

// The longest stretch: its length is a 32-bit word, and past the header it is whole 2 KiB units.
constexpr uint32_t kMaxStretchLength = 0xFFFFF900u;
// The longest body a stretch can carry.
constexpr uint32_t kMaxBodyLength = kMaxStretchLength - KESI_IMG_HEADER_SIZE;

uint32_t crc32(const uint8_t* data, size_t len);

// The stretch length for a body of `bodyLen` bytes. `requested` 0 takes the default: header and
// body rounded up to whole 2 KiB units, plus the 256-byte header unit, so that the stretch minus
// its header is a multiple of 2 KiB and every 2 KiB page of the body ends inside the stretch. A
// requested length must hold the header and the body and keep the stretch minus its header a
// multiple of 2 KiB. Throws ImageError when no such length fits in 32 bits.
uint32_t stretchLength(uint64_t bodyLen, uint32_t requested = 0);

// Header + body + zero fill, in a stretch of stretchLength(body.size(), stretchLength) bytes.
std::vector<uint8_t> packImage(const std::vector<uint8_t>& body, const ImageFields& fields, uint32_t stretchLength = 0);

KESI_IMG_HEADER parseHeader(const std::vector<uint8_t>& stretch);

}  // namespace kesi::tools
