// The BCH codewords of one page as the flash controller lays them out in the main and spare areas.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Bch.h"
#include "NandChip.h"

namespace kesi::board {

// The flash controller's ECC layout on one page: every 512-byte sector of the main area and
// bytes 0-5 of its spare slice (BI, Rsv1, Lsn[3], Pub) form one BCH codeword, whose parity
// fills the slice from byte 6 on. A page here is its main bytes followed by its spare bytes,
// as the chip stores it.
class PageEcc {
public:
    static constexpr std::size_t kProtectedSpareBytes = Bch::kSectorDataBytes - kNandSectorBytes;

    // Throws std::invalid_argument when the parity does not fit a sector's spare slice.
    PageEcc(const NandGeometry& geometry, int t);

    int t() const noexcept { return bch_.t(); }
    // Writes the parity of every sector into the page's spare area.
    void encode(std::span<uint8_t> page) const;
    // Per sector: the number of bit errors the code would correct (0 for a clean codeword) or
    // Bch::kUncorrectable. The page is not changed.
    std::vector<int> check(std::span<const uint8_t> page) const;

private:
    NandGeometry geometry_;
    Bch bch_;
};

}  // namespace kesi::board
