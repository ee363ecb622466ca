#include "FwImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kesi::tools {

// Feeds zlib at most 1 GiB at a time, because its length type uInt can be narrower than size_t.
// Empty input gives 0, the initial value.
uint32_t crc32(const uint8_t* data, size_t len) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (len) {
        uInt chunk = static_cast<uInt>(std::min<size_t>(len, 1u << 30));
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        len -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t stretchLength(uint64_t bodyLen, uint32_t requested) {
    // Must come first: it bounds bodyLen, so the 64-bit sums below cannot overflow and callers can
    // narrow the body length to 32 bits.
    if (bodyLen > kMaxBodyLength)
        throw ImageError("a body of " + std::to_string(bodyLen) + " bytes is longer than the " +
                         std::to_string(kMaxBodyLength) + " bytes a stretch can carry");
    if (!requested) {
        // Rounds up by adding one less than the unit. A 1792-byte body fills one unit with its
        // header and gives 2048 + 256 = 2304; one byte more takes two units and gives 4352. An
        // empty body also gets 2304.
        uint64_t units = (KESI_IMG_HEADER_SIZE + bodyLen + KESI_IMG_STRETCH_ALIGN - 1) / KESI_IMG_STRETCH_ALIGN;
        uint64_t length = units * KESI_IMG_STRETCH_ALIGN + KESI_IMG_HEADER_SIZE;
        // Rounding can pass the limit though the body is allowed: a body of kMaxBodyLength needs
        // 2^32 + 256 bytes by default, yet fits a requested kMaxStretchLength.
        if (length > kMaxStretchLength)
            throw ImageError("a body of " + std::to_string(bodyLen) + " bytes: its default stretch of " +
                             std::to_string(length) + " bytes does not fit in 32 bits; give a stretch length");
        return static_cast<uint32_t>(length);
    }
    if (requested < KESI_IMG_HEADER_SIZE + bodyLen)
        throw ImageError("stretch of " + std::to_string(requested) + " bytes cannot hold the 256-byte header and the " +
                         std::to_string(bodyLen) + "-byte body");
    // The check above guarantees requested is at least the header size, so this unsigned
    // subtraction cannot wrap. 4352 passes (4096 is two units), 4096 does not (3840).
    if ((requested - KESI_IMG_HEADER_SIZE) % KESI_IMG_STRETCH_ALIGN != 0)
        throw ImageError("stretch length minus the 256-byte header must be a multiple of 2048");
    return requested;
}

std::vector<uint8_t> packImage(const std::vector<uint8_t>& body, const ImageFields& fields, uint32_t requested) {
    uint32_t length = stretchLength(body.size(), requested);
    uint32_t imgLen = static_cast<uint32_t>(body.size());

    KESI_IMG_HEADER h{};
    // The checksum covers the body alone, neither the header nor the zero fill.
    h.Crc32 = crc32(body.data(), body.size());
    h.VerNum = fields.verNum;
    h.VerDate = fields.verDate;
    h.ImgLen = imgLen;
    h.MemAddr = fields.memAddr;
    h.Flag = fields.flag;
    h.Magic = KESI_IMG_HEADER_MAGIC;
    std::vector<uint8_t> out(length, 0);
    std::memcpy(out.data(), &h, sizeof h);  // the host is little-endian like the target
    // Skipped for an empty body, whose data() may be null; memcpy must not be given a null pointer
    // even for zero bytes.
    if (imgLen) std::memcpy(out.data() + KESI_IMG_HEADER_SIZE, body.data(), imgLen);
    return out;
}

// Only the size is checked here; Magic, Crc32 and ImgLen come back as found. Copying avoids
// alignment demands on the buffer.
KESI_IMG_HEADER parseHeader(const std::vector<uint8_t>& stretch) {
    if (stretch.size() < sizeof(KESI_IMG_HEADER)) throw ImageError("file shorter than an image header");
    KESI_IMG_HEADER h;
    std::memcpy(&h, stretch.data(), sizeof h);
    return h;
}

}  // namespace kesi::tools
