/*
 * Extracts or merges the addressed bytes of a 32-bit word and reports every access to the board, a
 * read with the value it returns and a write with the value as passed in.
 */
#include "models/RegisterFile.h"

#include "Board.h"

namespace kesi::board {

uint32_t RegisterFile::read(uint32_t offset, unsigned size) {
    uint32_t word = words_[offset & ~3u];
    uint32_t shift = (offset & 3u) * 8;
    uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    uint32_t value = (word >> shift) & mask;
    board().reportUnmodelled(*this, offset, size, false, value);
    return value;
}

void RegisterFile::write(uint32_t offset, unsigned size, uint32_t value) {
    uint32_t& word = words_[offset & ~3u];
    uint32_t shift = (offset & 3u) * 8;
    uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    // A one-byte write of 0xAB at offset 5 has shift 8, so it replaces bits 8 to 15 and keeps the
    // rest.
    word = (word & ~(mask << shift)) | ((value & mask) << shift);
    board().reportUnmodelled(*this, offset, size, true, value);
}

}  // namespace kesi::board
