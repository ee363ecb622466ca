// The register map every block model is declared in: access kinds, masks and the policy for
// what a block does not serve.
#include "models/RegisterMap.h"

#include <algorithm>
#include <stdexcept>

#include "Board.h"
#include "Hex.h"

namespace kesi::board {

namespace {

// Size 4 is handled apart because a 32-bit shift by 32 is undefined; size 2 gives 0xFFFF.
uint32_t laneMask(unsigned size) { return size >= 4 ? ~0u : (1u << (size * 8)) - 1; }

std::string partial(unsigned size) {
    return " as a " + std::to_string(size) + "-byte access (registers are whole words)";
}

}  // namespace

// Sizes round up to whole words, so 6 bytes give two. An index of -1 marks a word without a
// register; it still has storage, which the Log policy uses.
RegisterMap::RegisterMap(Board& board, std::string name, uint32_t base, uint32_t size, Unserved policy)
    : Device(board, std::move(name), base, size),
      policy_(policy),
      index_((size + 3) / 4, -1),
      words_((size + 3) / 4, 0) {}

void RegisterMap::define(Register r) {
    const uint32_t i = r.offset / 4;
    // Checked before anything is changed, so a rejected register leaves the map as it was.
    if (r.offset % 4 != 0 || i >= index_.size() || index_[i] >= 0)
        throw std::logic_error(name() + ": register " + r.name + " at offset " + hex32(r.offset) +
                               " is misplaced or declared twice");
    index_[i] = static_cast<int>(regs_.size());
    // Must come before the move below, which empties r. Reserved bits are masked here as on
    // writes, so they start at 0.
    words_[i] = r.reset & ~r.reserved;
    regs_.push_back(std::move(r));
}

void RegisterMap::defineUnmodelled(std::initializer_list<std::pair<uint32_t, const char*>> regs) {
    for (const auto& [offset, name] : regs) define({.offset = offset, .name = name, .access = Register::Unmodelled});
}

// Any byte offset inside a word finds that word's register.
const Register* RegisterMap::find(uint32_t offset) const {
    const uint32_t i = offset / 4;
    return i < index_.size() && index_[i] >= 0 ? &regs_[static_cast<size_t>(index_[i])] : nullptr;
}

std::string RegisterMap::regName(uint32_t offset) const {
    const Register* r = find(offset);
    return r ? r->name : "";
}

uint32_t RegisterMap::peek(uint32_t offset) const {
    const uint32_t i = offset / 4;
    return i < words_.size() ? words_[i] : 0;
}

// Unlike peek(), which gives 0 outside the block, a store there throws.
void RegisterMap::poke(uint32_t offset, uint32_t value) {
    const uint32_t i = offset / 4;
    if (i >= words_.size()) throw std::out_of_range(name() + ": no word at offset " + hex32(offset));
    words_[i] = value;
}

// Words without a register are cleared too. No write callbacks run, so a block that mirrors a
// register elsewhere must refresh that copy itself, as NandController::reset() does.
void RegisterMap::reset() {
    std::fill(words_.begin(), words_.end(), 0);
    for (const Register& r : regs_) words_[r.offset / 4] = r.reset & ~r.reserved;
}

// The result tells the caller whether to carry on with the access: true under Log, false once a
// model error has been raised.
bool RegisterMap::unserved(uint32_t offset, unsigned size, bool write, uint32_t value, const std::string& why) {
    if (policy_ == Unserved::Log) {
        board().reportUnmodelled(*this, offset, size, write, value);
        return true;
    }
    const std::string reg = regName(offset);
    board().modelError(name() + ": " + (write ? "write of " + hex32(value) + " to" : std::string("read of")) +
                       " offset " + hex32(offset) + (reg.empty() ? "" : " (" + reg + ")") + why);
    return false;
}

uint32_t RegisterMap::read(uint32_t offset, unsigned size) {
    // Runs before the stored word is fetched, so a change made to it here is seen by this access.
    beforeAccess(false);
    const Register* r = find(offset);
    const uint32_t shift = (offset & 3u) * 8;
    const bool whole = size == 4 && shift == 0;
    if (!r || r->access == Register::Unmodelled) {
        const uint32_t value = (peek(offset) >> shift) & laneMask(size);
        return unserved(offset, size, false, value, ", a register the board does not model") ? value : 0;
    }
    // Returns before the read callback, so a rejected partial read has none of its side effects.
    // Under Log the callback does run, and the partial access is reported afterwards.
    if (!whole && policy_ == Unserved::Stop) {
        unserved(offset, size, false, 0, partial(size));
        return 0;
    }
    // A Handler register has no stored value of its own, so without a read callback it reads 0.
    const uint32_t word = r->read ? r->read() : r->access == Register::Handler ? 0 : peek(offset);
    const uint32_t value = (word >> shift) & laneMask(size);
    if (!whole) unserved(offset, size, false, value, partial(size));
    return value;
}

void RegisterMap::write(uint32_t offset, unsigned size, uint32_t value) {
    beforeAccess(true);
    const Register* r = find(offset);
    const uint32_t old = peek(offset);
    const uint32_t shift = (offset & 3u) * 8;
    const uint32_t lanes = laneMask(size) << shift;
    // The bytes not addressed come from the old word: writing byte 0xAB at offset 1 over
    // 0x11223344 gives 0x1122AB44.
    const uint32_t word = (old & ~lanes) | ((value << shift) & lanes);
    if (!r || r->access == Register::Unmodelled) {
        if (unserved(offset, size, true, value, ", a register the board does not model")) poke(offset, word);
        return;
    }
    std::string why;
    if (size != 4 || shift != 0)
        why = partial(size);
    else if (r->access == Register::ReadOnly)
        why = ", a read-only register";
    else if (const uint32_t other = word & ~r->modelled & ~r->reserved; other != 0)
        why = ", setting bits " + hex32(other) + " the board does not model";
    // Under Log a doubtful write is reported and still goes through the switch below; under Stop
    // it ends here with nothing stored.
    if (!why.empty() && !unserved(offset, size, true, value, why)) return;

    uint32_t stored = old;
    switch (r->access) {
        case Register::ReadWrite: stored = word; break;
        // A written 1 clears its bit: old 0xC with 0x4 written leaves 0x8. The next kind is the
        // reverse, where the same write leaves 0x4.
        case Register::WriteOneToClear: stored = old & ~word; break;
        case Register::WriteZeroToClear: stored = old & word; break;
        case Register::Handler:
            // The handler gets the merged word with its reserved bits still in place, and nothing
            // is stored unless the handler does it.
            if (r->write) r->write(old, word);
            return;
        case Register::ReadOnly:
        case Register::Unmodelled: return;
    }
    stored &= ~r->reserved;
    // Stored before the callback, so peek() inside it agrees with the value passed. For the
    // clearing kinds that value is what remains set, not what the CPU wrote.
    poke(offset, stored);
    if (r->write) r->write(old, stored);
}

}  // namespace kesi::board
