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

uint32_t crc32(const uint8_t* data, size_t len);

// The stretch a body of `imgLen` bytes takes by default: header and body rounded up to whole
// 2 KiB units, plus the 256-byte header unit, so that the stretch minus its header is a
// multiple of 2 KiB and every 2 KiB page of the body ends inside the stretch.
uint32_t defaultStretchLength(uint32_t imgLen);

// Header + body + zero fill. A stretch length of 0 takes the default; a given one must hold
// the header and the body and keep the stretch minus its header a multiple of 2 KiB.
std::vector<uint8_t> packImage(const std::vector<uint8_t>& body, const ImageFields& fields, uint32_t stretchLength = 0);

KESI_IMG_HEADER parseHeader(const std::vector<uint8_t>& stretch);

std::vector<uint8_t> readFile(const std::string& path);
// Writes through a temporary file and a rename: a failure never leaves a partial file.
void writeFileAtomic(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace kesi::tools
