// Data caches as the board sees them. Unicorn has no caches and treats the CP15 maintenance
// operations as no-ops, so the board makes them visible instead: it hooks the firmware's
// DCIMVAC, DCCMVAC, DCCIMVAC and DCISW instructions and its DSBs, logs every line operation
// with its operand, and checks every DMA access against them (CacheMonitor). The level-2
// cache controller (L2C-310 layout) is a register model that logs its line operations into
// the same log (L2CacheController).
//
// Coherence rule: a line of DRAM that a DMA engine reads must have been cleaned (DCCMVAC or
// DCCIMVAC) since a device last accessed it, and a line it writes must have been flushed
// (DCCIMVAC) since then; otherwise a real cache could hand the engine stale data or later
// overwrite what it wrote. The rule holds for the program's own memory (below
// Board::kProgramEnd) and for any other line once the firmware has maintained it; the
// harness's scratch memory is otherwise written and read behind the CPU, so no cache holds
// it. CPU stores are not tracked, so a store after the clean goes unnoticed. Only level 1
// is checked: no DRAM address of this program is level-2 cacheable. Exempt are the
// descriptor report words the engine writes and the program never reads.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Elf.h"
#include "KesiCSL_L2CC.h"
#include "models/RegisterMap.h"

namespace kesi::board {

struct CacheOp {
    enum class Kind {
        L1Invalidate,        // DCIMVAC, value = virtual address
        L1Clean,             // DCCMVAC
        L1Flush,             // DCCIMVAC
        L1InvalidateSetWay,  // DCISW, value = set/way operand
        Dsb,
        L2InvalidatePa,   // Invalidate Line by PA, value = physical address
        L2CleanPa,        // Clean Line by PA
        L2FlushPa,        // Clean and Invalidate Line by PA
        L2InvalidateWay,  // Invalidate by Way, value = way mask
        L2Sync,           // Cache Sync
    };
    Kind kind;
    uint32_t value = 0;
    uint32_t pc = 0;
    bool operator==(const CacheOp& o) const { return kind == o.kind && value == o.value; }
};
const char* cacheOpName(CacheOp::Kind kind);
std::string describe(const CacheOp& op);

class CacheMonitor {
public:
    static constexpr uint32_t kLine = 32;

    // Hooks the maintenance instructions of the loaded image and observes the DMA engines.
    explicit CacheMonitor(Board& board);
    // What it looks up in the image.
    static ImageUse imageUse();

    // Log of the operations between start and stop (the log is off otherwise: a whole run
    // makes millions of them).
    void startLog();
    std::vector<CacheOp> stopLog();
    size_t logged() const { return log_.size(); }  // operations logged so far
    void record(CacheOp::Kind kind, uint32_t value, uint32_t pc = 0);

    // DMA accesses that broke the coherence rule (each is also a guest error of the board and
    // stops the run as a model error).
    const std::vector<std::string>& violations() const { return violations_; }

    // Number of hooked instruction sites, by kind (for the tests of the hooks themselves).
    size_t hookedSites(CacheOp::Kind kind) const;

private:
    enum : uint8_t { kCleaned = 1, kFlushed = 2, kManaged = 4 };

    void hook(uint32_t mask, uint32_t value, CacheOp::Kind kind);
    void lineOp(CacheOp::Kind kind, uint32_t address, uint32_t pc);
    void onDma(uint32_t address, size_t len, bool deviceWrites);
    bool exempt(uint32_t address, size_t len) const;
    bool tracked(uint32_t line) const;

    Board& board_;
    bool logging_ = false;
    std::vector<CacheOp> log_;
    // Maintenance since the last device access, by line address; 0 for a line never
    // maintained. A run maintains millions of DRAM lines: those sit in one flat array, any
    // other line in a map.
    class LineStates {
    public:
        explicit LineStates(uint32_t dramBytes) : dram_(dramBytes / kLine) {}
        uint8_t get(uint32_t line) const {
            if (line / kLine < dram_.size()) return dram_[line / kLine];
            auto it = other_.find(line);
            return it == other_.end() ? 0 : it->second;
        }
        uint8_t& at(uint32_t line) { return line / kLine < dram_.size() ? dram_[line / kLine] : other_[line]; }

    private:
        std::vector<uint8_t> dram_;
        std::unordered_map<uint32_t, uint8_t> other_;
    };
    LineStates lines_;
    std::vector<std::pair<uint32_t, uint32_t>> exempt_;
    std::vector<std::string> violations_;
    std::vector<std::pair<CacheOp::Kind, uint32_t>> sites_;
};

// L2C-310 level-2 cache controller (KESI_L2CC_REG_s at KESI_L2CC_BASE_ADDR): the Cache ID
// (read-only), the Control word (its reset value is a board setting), the three line
// operations by PA, Invalidate by Way and Cache Sync. Other offsets are reported as unmodelled. Invalidate by Way runs
// in the background for a modelled time: a read while it runs moves time to its end and shows 0; a maintenance write
// while it runs (a missing poll) is a model error, as the controller does not accept one.
class L2CacheController : public RegisterMap {
public:
    static constexpr uint64_t kInvalidateByWayPs = 20000000;  // 20 us for all ways

    L2CacheController(Board& board, uint32_t control);

    uint32_t control() const;

private:
    bool busy();
    void maintenance(CacheOp::Kind kind, uint32_t value);

    uint64_t waysDonePs_ = 0;
};

}  // namespace kesi::board
