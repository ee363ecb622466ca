// The CPU runner and time keeping: runs the engine from an address to an end, counts the
// instructions of every block it executes into the modelled clock, holds the hang budgets,
// hooks code addresses, and turns the way a run ended into a run result.
#include "Board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "EngineCalls.h"

namespace kesi::board {

namespace {

constexpr const char* kMain = "main";   // where runToMain stops (the call harness starts there)
constexpr const char* kCode = ".text";  // the code: Thumb mapping and the instruction search
}  // namespace

ImageUse Board::runnerUse() { return {"the board's runner", {kMain}, {kCode}}; }

void Board::installRunner() {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Board::blockHook), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Board::intrHook), this, 1, 0), "intr hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Board::unmappedHook), this, 1, 0),
          "unmapped hook");
    // The hand-back: a jump to address 0 ends the run before anything there executes.
    hookCode(0, [this] { stopRun(Exit::Handback, "jump to address 0"); });
}

void Board::stopRun(Exit exit, std::string detail) {
    if (!stopExit_) {
        stopExit_ = exit;
        stopDetail_ = std::move(detail);
        stopPc_ = currentPc();
    }
    uc_emu_stop(uc_);
}

void Board::cutPower(const NandPowerCutEvent& cut) {
    if (!powerCut_) {
        powerCut_ = cut;
        clock_.advanceToPs(cut.atNs * 1000);
    }
    stopRun(Exit::PowerCut, describe(*powerCut_));
}

Board::BlockInfo Board::decodeBlock(uint32_t address, uint32_t size) {
    BlockInfo info;
    info.address = address;
    info.size = size;
    std::vector<uint8_t> code(size);
    if (size) uc_mem_read(uc_, address, code.data(), size);
    // At a block's start the CPU is in the block's instruction set.
    if (reg(UC_ARM_REG_CPSR) & 0x20u) {
        // Thumb-2: a halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a 32-bit instruction.
        for (uint32_t i = 0; i + 1 < size;) {
            uint16_t hw = static_cast<uint16_t>(code[i] | (code[i + 1] << 8));
            uint16_t top = hw >> 11;
            i += (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;
            info.count++;
        }
        info.selfLoop = size == 2 && code[0] == 0xFE && code[1] == 0xE7;  // b .
    } else {
        info.count = size / 4;
        info.selfLoop = size == 4 && code[0] == 0xFE && code[1] == 0xFF && code[2] == 0xFF && code[3] == 0xEA;
    }
    return info;
}

void Board::blockHook(uc_struct*, uint64_t address, uint32_t size, void* user) {
    auto* board = static_cast<Board*>(user);
    guarded(*board, [&] { board->onBlock(address, size); });
}

void Board::onBlock(uint64_t address64, uint32_t size) {
    uint32_t address = static_cast<uint32_t>(address64);
    if (address == kReturnTrap && inCall_) return;  // the call ends here, before anything executes
    if (powerCut_) {
        stopRun(Exit::PowerCut, describe(*powerCut_));
        return;
    }
    // The hand-back: the hook at address 0 ends the run before anything there runs.
    if (address == 0) return;
    lastBlock_ = address;
    BlockInfo& slot = blockCache_[(address >> 1) & (kBlockCacheSize - 1)];
    if (slot.address != address || slot.size != size) slot = decodeBlock(address, size);
    // The run stops before a block that would pass the budget, so at most that many instructions run.
    if (slot.count > config_.maxInstructions - std::min(config_.maxInstructions, clock_.instructions())) {
        stopRun(Exit::Hang, "instruction budget spent");
        return;
    }
    clock_.addInstructions(slot.count);
    if (blockObserver_) blockObserver_(address, size, slot.count);
    if (slot.selfLoop) {
        stopRun(Exit::Halt, "endless loop");
        return;
    }
    // Time is compared exactly only near the budget or the power cut: below the instruction
    // count that keeps it under the earlier (a margin of one part in 10^9), the per-block
    // test needs no division.
    const std::optional<double>& cutAt = config_.nandFaults.powerCut.atSeconds;
    if (clock_.epoch() != budgetEpoch_) {
        const double limitPs =
            std::min(config_.maxModelledSeconds, cutAt.value_or(config_.maxModelledSeconds)) * 1e12 * (1.0 - 1e-9);
        budgetInstructions_ = limitPs <= 0        ? 0
                              : limitPs >= 1.8e19 ? UINT64_MAX
                                                  : clock_.instructionsUntilPs(static_cast<uint64_t>(limitPs));
        budgetEpoch_ = clock_.epoch();
    }
    if (clock_.instructions() < budgetInstructions_) return;
    // A cut time that comes between chip operations (the chip sees those during its own).
    if (const std::optional<uint64_t> cutNs = config_.nandFaults.powerCut.atNs(); cutNs && clock_.nowNs() >= *cutNs) {
        NandPowerCutEvent cut;
        cut.atNs = *cutNs;
        cutPower(cut);
    } else if (clock_.seconds() > config_.maxModelledSeconds) {
        stopRun(Exit::Hang, "modelled-time budget spent");
    }
}

void Board::intrHook(uc_struct* uc, uint32_t intno, void* user) {
    auto* board = static_cast<Board*>(user);
    guarded(*board, [&] { board->onInterrupt(intno); });
    uc_emu_stop(uc);
}

void Board::onInterrupt(uint32_t intno) {
    const char* what = intno == 7   ? "breakpoint"
                       : intno == 2 ? "software interrupt"
                       : intno == 1 ? "undefined instruction"
                                    : "CPU exception";
    char buf[64];
    snprintf(buf, sizeof buf, "%s (exception %u)", what, intno);
    stopRun(Exit::Fault, buf);
}

bool Board::unmappedHook(uc_struct*, int type, uint64_t address, int size, int64_t value, void* user) {
    auto* board = static_cast<Board*>(user);
    return guarded(*board, [&] { return board->onUnmapped(type, static_cast<uint32_t>(address), size, value); });
}

bool Board::onUnmapped(int type, uint32_t address, int size, int64_t value) {
    char buf[128];
    const char* kind = type == UC_MEM_WRITE_UNMAPPED ? "write" : type == UC_MEM_FETCH_UNMAPPED ? "fetch" : "read";
    if (type == UC_MEM_WRITE_UNMAPPED)
        snprintf(buf, sizeof buf, "unmapped %s of 0x%08X (%d bytes) at 0x%08X", kind, static_cast<uint32_t>(value),
                 size, address);
    else
        snprintf(buf, sizeof buf, "unmapped %s of %d bytes at 0x%08X", kind, size, address);
    stopRun(Exit::Fault, buf);
    return false;
}

void Board::codeHook(uc_struct*, uint64_t, uint32_t, void* user) {
    auto* hook = static_cast<CodeHook*>(user);
    guarded(*hook->board, hook->fn);
}

void Board::hookCode(uint32_t address, std::function<void()> fn) {
    codeHooks_.push_back(std::make_unique<CodeHook>(CodeHook{this, std::move(fn)}));
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Board::codeHook), codeHooks_.back().get(),
                      address, address),
          "code hook");
}

std::vector<uint32_t> Board::findArmInstructions(uint32_t mask, uint32_t value) const {
    std::vector<uint32_t> found;
    const ElfImage::Section* text = elf_->section(kCode);
    if (!text) return found;
    const std::span<const uint8_t> bytes = elf_->loadBytes();
    for (uint32_t a = text->address; a + 4 <= text->address + text->size; a += 4) {
        uint32_t off = a - elf_->loadAddress();
        if (off + 4 > bytes.size() || elf_->isThumb(a)) continue;
        uint32_t word;
        std::memcpy(&word, &bytes[off], 4);
        if ((word & mask) == value) found.push_back(a);
    }
    return found;
}

uint32_t Board::imageWord(uint32_t address) const {
    uint32_t word;
    const std::span<const uint8_t> bytes = elf_->loadBytes();
    const uint32_t offset = address - elf_->loadAddress();
    if (offset >= bytes.size() || bytes.size() - offset < 4)
        throw std::out_of_range("no image word at " + std::to_string(address));
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

uint32_t Board::currentPc() const { return reg(UC_ARM_REG_PC); }

RunResult Board::emulate(uint32_t begin, uint32_t until, bool expectReturn) {
    stopExit_.reset();
    stopDetail_.clear();
    uint32_t start = begin;  // bit 0 set: Thumb, as a BX target
    if (elf_->isThumb(begin & ~1u)) start |= 1;
    uc_err err = uc_emu_start(uc_, start, until, 0, 0);

    RunResult r;
    r.pc = stopExit_ ? stopPc_ : currentPc();
    if (stopExit_) {
        r.exit = *stopExit_;
        r.detail = stopDetail_;
        if (r.exit == Exit::Handback) r.pc = 0;
    } else if (err != UC_ERR_OK) {
        r.exit = Exit::Fault;
        r.detail = uc_strerror(err);
    } else if (currentPc() == until) {
        r.exit = expectReturn ? Exit::Returned : Exit::Handback;
        r.detail = expectReturn ? "returned" : "jump to address 0";
    } else {
        r.exit = Exit::Fault;
        r.detail = "emulation stopped";
    }
    // A hand-back is reported with the function that jumped, not the address 0 it jumped to.
    r.function = elf_->functionAt(r.exit == Exit::Handback ? lastBlock_ : r.pc);
    r.instructions = clock_.instructions();
    r.modelledSeconds = clock_.seconds();
    for (size_t i = 0; i < recent_.size(); i++) {
        const RecentAccess& a = recent_[(recentNext_ + i) % recent_.size()];
        if (a.device < devices_.size()) r.lastAccesses.push_back(describeAccess(a));
    }
    return r;
}

RunResult Board::run() { return emulate(currentPc(), 0, false); }

RunResult Board::runToMain() {
    uint32_t main = symbol(kMain);
    RunResult r = emulate(currentPc(), main, true);
    if (r.exit == Exit::Returned) r.detail = "reached main";
    return r;
}

}  // namespace kesi::board
