#include "FwImage.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kesi::tools {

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

uint32_t defaultStretchLength(uint32_t imgLen) {
    uint64_t units = (static_cast<uint64_t>(KESI_IMG_HEADER_SIZE) + imgLen + KESI_IMG_STRETCH_ALIGN - 1) /
                     KESI_IMG_STRETCH_ALIGN;
    return static_cast<uint32_t>(units * KESI_IMG_STRETCH_ALIGN + KESI_IMG_HEADER_SIZE);
}

std::vector<uint8_t> packImage(const std::vector<uint8_t>& body, const ImageFields& fields, uint32_t stretchLength) {
    if (body.size() > 0xFFFFFFFFu - 2 * KESI_IMG_STRETCH_ALIGN) throw ImageError("image body too large");
    uint32_t imgLen = static_cast<uint32_t>(body.size());
    uint32_t length = stretchLength ? stretchLength : defaultStretchLength(imgLen);
    if (static_cast<uint64_t>(length) < KESI_IMG_HEADER_SIZE + static_cast<uint64_t>(imgLen))
        throw ImageError("stretch of " + std::to_string(length) + " bytes cannot hold the 256-byte header and the " +
                         std::to_string(imgLen) + "-byte body");
    if ((length - KESI_IMG_HEADER_SIZE) % KESI_IMG_STRETCH_ALIGN != 0)
        throw ImageError("stretch length minus the 256-byte header must be a multiple of 2048");

    KESI_IMG_HEADER h{};
    h.Crc32 = crc32(body.data(), body.size());
    h.VerNum = fields.verNum;
    h.VerDate = fields.verDate;
    h.ImgLen = imgLen;
    h.MemAddr = fields.memAddr;
    h.Flag = fields.flag;
    h.Magic = KESI_IMG_HEADER_MAGIC;
    std::vector<uint8_t> out(length, 0);
    std::memcpy(out.data(), &h, sizeof h);  // the host is little-endian like the target
    if (imgLen) std::memcpy(out.data() + KESI_IMG_HEADER_SIZE, body.data(), imgLen);
    return out;
}

KESI_IMG_HEADER parseHeader(const std::vector<uint8_t>& stretch) {
    if (stretch.size() < sizeof(KESI_IMG_HEADER)) throw ImageError("file shorter than an image header");
    KESI_IMG_HEADER h;
    std::memcpy(&h, stretch.data(), sizeof h);
    return h;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError(path + ": cannot open: " + std::strerror(errno));
    try {
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {  // a directory opens, but reading it fails
        throw ImageError(path + ": cannot read: " + std::strerror(errno));
    }
}

void writeFileAtomic(const std::string& path, const std::vector<uint8_t>& data) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw ImageError(tmp + ": cannot create: " + std::strerror(errno));
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            throw ImageError(tmp + ": write failed");
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw ImageError(path + ": cannot rename into place: " + std::strerror(errno));
    }
}

}  // namespace kesi::tools
