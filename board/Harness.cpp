// The call harness: calls one firmware routine by name or address with its arguments (AAPCS),
// ends the call at the return trap, and hands out scratch memory beyond the program's own.
#include "Board.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

namespace kesi::board {

// The return of a harness call. A hook, not the engine's end address: the engine drops the
// code it translated at an end address after every run, so each call would translate its
// return again; the hooked block stays translated from call to call.
void Board::installHarness() {
    hookCode(kReturnTrap, [this] {
        if (inCall_) stopRun(Exit::Returned, "returned");
    });
}

RunResult Board::call(const std::string& function, const std::vector<uint32_t>& args) {
    const ElfSymbol* s = elf_->findSymbol(function);
    if (!s) throw std::out_of_range("no firmware symbol " + function);
    RunResult r = callAddress(s->address, args);
    if (r.exit == Exit::Returned) r.function = s->name;
    return r;
}

RunResult Board::callAddress(uint32_t address, const std::vector<uint32_t>& args) {
    uint32_t sp = reg(UC_ARM_REG_SP);
    if (args.size() > 4) {
        size_t extra = args.size() - 4;
        sp -= static_cast<uint32_t>(extra * 4);
        sp &= ~7u;  // AAPCS: 8-byte aligned at a public interface
        for (size_t i = 0; i < extra; i++) write32(sp + static_cast<uint32_t>(4 * i), args[4 + i]);
    }
    uint32_t savedSp = reg(UC_ARM_REG_SP);
    setReg(UC_ARM_REG_SP, sp);
    for (size_t i = 0; i < args.size() && i < 4; i++) setReg(UC_ARM_REG_R0 + static_cast<int>(i), args[i]);
    setReg(UC_ARM_REG_LR, kReturnTrap);
    const bool outerCall = inCall_;
    inCall_ = true;
    RunResult r = emulate(address, 0, false);
    inCall_ = outerCall;
    if (r.exit == Exit::Returned) setReg(UC_ARM_REG_SP, savedSp);
    return r;
}

uint32_t Board::returnValue() const { return reg(UC_ARM_REG_R0); }

uint32_t Board::alloc(uint32_t size, uint32_t align, uint32_t misalign) {
    uint32_t a = (nextScratch_ + align - 1) & ~(align - 1);
    a += misalign;
    nextScratch_ = a + size;
    if (nextScratch_ > config_.dramSize) throw std::runtime_error("harness scratch memory exhausted");
    return a;
}

}  // namespace kesi::board
