// Encoding and checking the BCH codewords of one page.
#include "PageEcc.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kesi::board {

// bch_ is built from t before the body runs, so parityBytes() is already known for the check. An
// exact fit is accepted: a 16-byte slice with 6 protected bytes leaves room for 10 parity bytes.
PageEcc::PageEcc(const NandGeometry& geometry, int t) : geometry_(geometry), bch_(t) {
    if (kProtectedSpareBytes + bch_.parityBytes() > geometry_.spareSliceBytes())
        throw std::invalid_argument(
            std::to_string(t) + "-bit BCH needs " + std::to_string(kProtectedSpareBytes + bch_.parityBytes()) +
            " spare bytes per sector; the chip has " + std::to_string(geometry_.spareSliceBytes()));
}

// The two parts of a codeword lie apart in the page, so they are joined in data first. With 2048
// main bytes and 16-byte slices, sector 2 takes its data from byte 1024 and its slice from 2080,
// and its parity goes to 2086.
void PageEcc::encode(std::span<uint8_t> page) const {
    std::vector<uint8_t> data(Bch::kSectorDataBytes);
    for (uint32_t s = 0; s < geometry_.sectorsPerPage(); s++) {
        uint8_t* slice = page.data() + geometry_.mainBytes + s * geometry_.spareSliceBytes();
        std::copy_n(page.begin() + std::ptrdiff_t{s} * kNandSectorBytes, kNandSectorBytes, data.begin());
        std::copy_n(slice, kProtectedSpareBytes, data.begin() + kNandSectorBytes);
        bch_.encode(data, std::span<uint8_t>(slice + kProtectedSpareBytes, bch_.parityBytes()));
    }
}

// The layout must match encode() exactly.
std::vector<int> PageEcc::check(std::span<const uint8_t> page) const {
    std::vector<int> bits(geometry_.sectorsPerPage());
    std::vector<uint8_t> data(Bch::kSectorDataBytes), parity(bch_.parityBytes());
    for (uint32_t s = 0; s < geometry_.sectorsPerPage(); s++) {
        const uint8_t* slice = page.data() + geometry_.mainBytes + s * geometry_.spareSliceBytes();
        std::copy_n(page.begin() + std::ptrdiff_t{s} * kNandSectorBytes, kNandSectorBytes, data.begin());
        std::copy_n(slice, kProtectedSpareBytes, data.begin() + kNandSectorBytes);
        // decode() works on copies of data and parity, so the caller's page stays as it was read.
        std::copy_n(slice + kProtectedSpareBytes, parity.size(), parity.begin());
        bits[s] = bch_.decode(data, parity);
    }
    return bits;
}

}  // namespace kesi::board
