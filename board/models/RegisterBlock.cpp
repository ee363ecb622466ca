/*
 * Serves CPU accesses from two maps keyed by word offset, one describing the registers and one
 * holding stored words. read() and write() round the offset down to its word, extract or merge the
 * addressed bytes, and report what falls outside the model to the board. Modelled registers then
 * pass through readRegister() and wroteRegister(), where a derived block adds its behaviour.
 * peek() and poke() use the stored words alone, without reports or hooks.
 */
#include "models/RegisterBlock.h"

#include "Board.h"

namespace kesi::board {

namespace {
// Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t sizeMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1); }
}  // namespace

void RegisterBlock::define(uint32_t offset, std::string name, uint32_t fields, uint32_t reset) {
    regs_[offset] = Reg{std::move(name), fields, true};
    words_[offset] = reset;
}

void RegisterBlock::defineUnmodelled(uint32_t offset, std::string name) {
    regs_[offset] = Reg{std::move(name), 0, false};
    words_[offset] = 0;
}

const RegisterBlock::Reg* RegisterBlock::find(uint32_t offset) const {
    auto it = regs_.find(offset);
    return it == regs_.end() ? nullptr : &it->second;
}

std::string RegisterBlock::regName(uint32_t offset) const {
    const Reg* r = find(offset & ~3u);
    return r ? r->name : "";
}

uint32_t RegisterBlock::peek(uint32_t offset) const {
    auto it = words_.find(offset);
    return it == words_.end() ? 0 : it->second;
}

void RegisterBlock::poke(uint32_t offset, uint32_t value) { words_[offset] = value; }

uint32_t RegisterBlock::read(uint32_t offset, unsigned size) {
    uint32_t wordOffset = offset & ~3u;
    const Reg* r = find(wordOffset);
    uint32_t word = r && r->modelled ? readRegister(wordOffset) : peek(wordOffset);
    uint32_t value = (word >> ((offset & 3u) * 8)) & sizeMask(size);
    if (!r || !r->modelled || size != 4) board().reportUnmodelled(*this, offset, size, false, value);
    return value;
}

void RegisterBlock::write(uint32_t offset, unsigned size, uint32_t value) {
    uint32_t wordOffset = offset & ~3u;
    const Reg* r = find(wordOffset);
    uint32_t old = peek(wordOffset);
    uint32_t shift = (offset & 3u) * 8;
    uint32_t mask = sizeMask(size) << shift;
    uint32_t word = (old & ~mask) | ((value << shift) & mask);
    // Stored before the hook runs, so peek() inside it gives the new word. Offsets with no
    // register are stored too and read back later.
    words_[wordOffset] = word;
    if (!r || !r->modelled || size != 4 || (word & ~r->fields) != 0) {
        board().reportUnmodelled(*this, offset, size, true, value);
        if (!r || !r->modelled) return;
    }
    wroteRegister(wordOffset, old, word);
}

}  // namespace kesi::board
