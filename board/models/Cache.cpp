// The data caches: the level-1 maintenance hooks and the coherence check of DMA, and the
// level-2 cache controller's register map.
#include "models/Cache.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "Board.h"
#include "Hex.h"
#include "KesiCSL_L2CC.h"

namespace kesi::board {

namespace {

// ARM-state encodings, condition and Rt masked out: mcr p15, 0, Rt, c7, CRm, opc2, and dsb.
constexpr uint32_t kMcrMask = 0x0FFF0FFF;
constexpr uint32_t kDcimvac = 0x0E070F36;   // c7, c6, 1
constexpr uint32_t kDccmvac = 0x0E070F3A;   // c7, c10, 1
constexpr uint32_t kDccimvac = 0x0E070F3E;  // c7, c14, 1
constexpr uint32_t kDcisw = 0x0E070F56;     // c7, c6, 2
constexpr uint32_t kDsbMask = 0xFFFFFFF0;
constexpr uint32_t kDsb = 0xF57FF040;
// The DMA report words the controller writes behind the cache, exempt from the coherence rule.
constexpr const char* kDmaReports[] = {"g_MainDmaRpt", "g_SpareDmaRpt"};

// Whether an instruction with condition `cond` executes under the flags of `cpsr`.
bool conditionPassed(uint32_t cond, uint32_t cpsr) {
    // The condition flags sit in the top four bits of CPSR: N in bit 31 down to V in bit 28.
    bool n = cpsr & (1u << 31), z = cpsr & (1u << 30), c = cpsr & (1u << 29), v = cpsr & (1u << 28);
    bool r = false;
    // Conditions come in pairs that differ in bit 0, the odd one being the negation of the even
    // one. NE (1) selects case 0, which gives Z, and the return inverts it. AL and 0xF leave from
    // the default case before that inversion, which would otherwise turn 0xF into "never".
    switch (cond >> 1) {
        case 0: r = z; break;
        case 1: r = c; break;
        case 2: r = n; break;
        case 3: r = v; break;
        case 4: r = c && !z; break;
        case 5: r = n == v; break;
        case 6: r = !z && n == v; break;
        default: return true;  // AL, and the unconditional space
    }
    return (cond & 1) ? !r : r;
}

}  // namespace

const char* cacheOpName(CacheOp::Kind kind) {
    switch (kind) {
        case CacheOp::Kind::L1Invalidate: return "DCIMVAC";
        case CacheOp::Kind::L1Clean: return "DCCMVAC";
        case CacheOp::Kind::L1Flush: return "DCCIMVAC";
        case CacheOp::Kind::L1InvalidateSetWay: return "DCISW";
        case CacheOp::Kind::Dsb: return "DSB";
        case CacheOp::Kind::L2InvalidatePa: return "L2 Invalidate Line by PA";
        case CacheOp::Kind::L2CleanPa: return "L2 Clean Line by PA";
        case CacheOp::Kind::L2FlushPa: return "L2 Clean and Invalidate Line by PA";
        case CacheOp::Kind::L2InvalidateWay: return "L2 Invalidate by Way";
        case CacheOp::Kind::L2Sync: return "L2 Cache Sync";
    }
    return "?";
}

std::string describe(const CacheOp& op) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s 0x%08X", cacheOpName(op.kind), op.value);
    return buf;
}

// ---- level 1 --------------------------------------------------------------------------------

// The maintenance instructions are found in the code (Board::findArmInstructions).
ImageUse CacheMonitor::imageUse() {
    return {"the cache monitor", {std::begin(kDmaReports), std::end(kDmaReports)}, {".text"}};
}

CacheMonitor::CacheMonitor(Board& board) : board_(board), lines_(board.config().dramSize) {
    hook(kMcrMask, kDcimvac, CacheOp::Kind::L1Invalidate);
    hook(kMcrMask, kDccmvac, CacheOp::Kind::L1Clean);
    hook(kMcrMask, kDccimvac, CacheOp::Kind::L1Flush);
    hook(kMcrMask, kDcisw, CacheOp::Kind::L1InvalidateSetWay);
    hook(kDsbMask, kDsb, CacheOp::Kind::Dsb);
    for (const char* report : kDmaReports)
        if (auto a = board_.elf().symbol(report)) exempt_.emplace_back(*a, 4);
    board_.wires().dmaObservers.push_back(
        [this](uint32_t address, size_t len, bool deviceWrites) { onDma(address, len, deviceWrites); });
}

// Sites are found and decoded once, from the loaded image, and the decoded fields are captured by
// value. The word 0x1E072F3A, for example, is a DCCMVAC with condition 1 (NE) and Rt = 2.
void CacheMonitor::hook(uint32_t mask, uint32_t value, CacheOp::Kind kind) {
    for (uint32_t a : board_.findArmInstructions(mask, value)) {
        uint32_t insn = board_.imageWord(a);
        uint32_t cond = insn >> 28;
        int rt = static_cast<int>((insn >> 12) & 0xF);
        sites_.emplace_back(kind, a);
        // The hook runs before the instruction: Rt holds the operand it is about to use.
        board_.hookCode(a, [this, kind, cond, rt, a] {
            // Almost every site is unconditional: only a conditional one needs the flags.
            if (cond < 0xE && !conditionPassed(cond, board_.reg(UC_ARM_REG_CPSR))) return;
            // A DSB has no register operand: bits 12 to 15 are a fixed part of its encoding, so it
            // is logged with value 0.
            uint32_t operand = kind == CacheOp::Kind::Dsb ? 0 : board_.reg(UC_ARM_REG_R0 + rt);
            lineOp(kind, operand, a);
        });
    }
}

// Counts places in the image, not executions; a conditional site counts even if its condition
// never passes.
size_t CacheMonitor::hookedSites(CacheOp::Kind kind) const {
    size_t n = 0;
    for (const auto& s : sites_) n += s.first == kind;
    return n;
}

void CacheMonitor::lineOp(CacheOp::Kind kind, uint32_t address, uint32_t pc) {
    record(kind, address, pc);
    // Rounds down to the 32-byte line: 0x00123456 gives 0x00123440. DMA addresses index the same
    // table, so the check relies on the operand and the engine's address being equal for the same
    // memory.
    uint32_t line = address & ~(kLine - 1);
    switch (kind) {
        // Bits are only added here, so a clean after a flush keeps the flushed state. Only a
        // device access in onDma takes them away.
        case CacheOp::Kind::L1Clean: lines_.at(line) |= kManaged | kCleaned; break;
        case CacheOp::Kind::L1Flush: lines_.at(line) |= kManaged | kCleaned | kFlushed; break;
        // An invalidate discards the line without writing it: neither a clean nor a flush.
        case CacheOp::Kind::L1Invalidate: lines_.at(line) |= kManaged; break;
        // A set/way operand names no address, and a DSB has none, so neither changes the state of
        // a line.
        default: break;
    }
}

void CacheMonitor::record(CacheOp::Kind kind, uint32_t value, uint32_t pc) {
    if (logging_) log_.push_back(CacheOp{kind, value, pc});
}

void CacheMonitor::startLog() {
    log_.clear();
    logging_ = true;
}

std::vector<CacheOp> CacheMonitor::stopLog() {
    logging_ = false;
    // The log is left moved from; startLog clears it before it is used again.
    return std::move(log_);
}

bool CacheMonitor::exempt(uint32_t address, size_t len) const {
    // The whole transfer must lie inside one exempt word. One that covers the word and its
    // neighbours is checked as usual.
    for (const auto& [base, size] : exempt_)
        if (address >= base && address + len <= base + size) return true;
    return false;
}

bool CacheMonitor::tracked(uint32_t line) const {
    if (line < Board::kProgramEnd) return true;
    return (lines_.get(line) & kManaged) != 0;
}

void CacheMonitor::onDma(uint32_t address, size_t len, bool deviceWrites) {
    if (len == 0 || address >= board_.config().dramSize) return;
    // Returning here also skips the reset below: a report write does not use up the maintenance of
    // other data in the same line.
    if (deviceWrites && exempt(address, len)) return;
    uint8_t need = deviceWrites ? kFlushed : kCleaned;
    uint32_t first = address & ~(kLine - 1);
    // Line of the last byte, not of the end address: 0x30 bytes at 0x1010 end at 0x103F, so the
    // lines are 0x1000 and 0x1020.
    uint32_t last = static_cast<uint32_t>((address + len - 1) & ~uint64_t{kLine - 1});
    for (uint32_t line = first;; line += kLine) {
        if (tracked(line) && !(lines_.get(line) & need)) {
            char buf[200];
            snprintf(buf, sizeof buf,
                     "DMA %s of %zu bytes at 0x%08X: line 0x%08X was not %s since a device last accessed it",
                     deviceWrites ? "write" : "read", len, address, line,
                     deviceWrites ? "flushed (DCCIMVAC)" : "cleaned (DCCMVAC or DCCIMVAC)");
            violations_.push_back(buf);
            board_.guestError(GuestErrorKind::Coherence, buf);
            // One violation is reported per transfer, for its lowest offending line; the reset
            // below still covers every line.
            break;
        }
        if (line == last) break;
    }
    // The device has now accessed the lines: the next access needs fresh maintenance.
    for (uint32_t line = first;; line += kLine) {
        // A flushed line (7) drops to kManaged (4), so a second device write without a new flush
        // fails, as 4 & kFlushed is 0. Keeping kManaged leaves the line tracked, while a line at 0
        // stays 0, so DMA alone never brings scratch memory under the rule.
        if (lines_.get(line)) lines_.at(line) = kManaged;
        if (line == last) break;
    }
}

// ---- level 2 --------------------------------------------------------------------------------

#define L2CC_REG(Name) BOARD_REG_OFFSET(KESI_L2CC_REG_s, Name)

L2CacheController::L2CacheController(Board& board, uint32_t control)
    : RegisterMap(board, "L2CC", KESI_L2CC_BASE_ADDR, 0x1000, Unserved::Log) {
    // Implementer 0x41, part number 3 (L2C-310), RTL release r3p2.
    define({.offset = L2CC_REG(CacheId), .name = "CacheId", .access = Register::ReadOnly, .reset = 0x410000C8});
    define({
        .offset = L2CC_REG(Control),
        .name = "Control",
        .reset = control,
        .reserved = bitsOf<KESI_L2CC_CTRL_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
    });
    // The maintenance registers act on a write and read 0: a sync and a line operation
    // complete at once.
    struct Operation {
        uint32_t offset;
        const char* name;
        CacheOp::Kind kind;
    };
    const Operation kOperations[] = {
        {L2CC_REG(CacheSync), "CacheSync", CacheOp::Kind::L2Sync},
        {L2CC_REG(InvalidateLinePa), "InvalidateLinePa", CacheOp::Kind::L2InvalidatePa},
        {L2CC_REG(CleanLinePa), "CleanLinePa", CacheOp::Kind::L2CleanPa},
        {L2CC_REG(CleanInvalidateLinePa), "CleanInvalidateLinePa", CacheOp::Kind::L2FlushPa},
    };
    // The handler copies op.kind because the table is local to the constructor and is gone when
    // the firmware writes the register.
    for (const Operation& op : kOperations)
        define({
            .offset = op.offset,
            .name = op.name,
            .access = Register::Handler,
            .write = [this, kind = op.kind](uint32_t, uint32_t value) { maintenance(kind, value); },
        });
    define({
        .offset = L2CC_REG(InvalidateByWay),
        .name = "InvalidateByWay",
        .access = Register::Handler,
        .read =
            [this] {
                // A poll while the ways are being invalidated waits for the end.
                this->board().clock().advanceToPs(waysDonePs_);
                return 0u;
            },
        .write =
            [this](uint32_t, uint32_t value) {
                // This must come before the new end time is set, or busy() would take this
                // operation for one already running and refuse it.
                maintenance(CacheOp::Kind::L2InvalidateWay, value);
                // An empty way mask is logged but starts no wait. Any other mask takes the same
                // time: written at 5,000,000 ps, it ends at 25,000,000 ps.
                if (KESI_L2CC_WAY_REG_u{value}.Bits.Way != 0)
                    waysDonePs_ = this->board().clock().nowPs() + kInvalidateByWayPs;
            },
    });
}

uint32_t L2CacheController::control() const { return peek(L2CC_REG(Control)); }

// The comparison is strict, so a poll that moved the clock exactly to the end time lets the next
// operation through. The initial 0 means idle.
bool L2CacheController::busy() { return waysDonePs_ > board().clock().nowPs(); }

void L2CacheController::maintenance(CacheOp::Kind kind, uint32_t value) {
    if (busy()) {
        board().modelError("L2CC: " + std::string(cacheOpName(kind)) + " (" + hex32(value) +
                           ") while Invalidate by Way is still running");
        return;
    }
    // Level-2 operations join the level-1 log in execution order, with pc left at 0. They change
    // no line state, so they never satisfy the DMA check.
    board().caches().record(kind, value);
}

}  // namespace kesi::board
