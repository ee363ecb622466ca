// The emulated board: a Cortex-A9 core (Unicorn), DRAM from address 0, and the chip's
// register blocks. It loads the firmware as the boot ROM does, runs it to the hand-back,
// and reads the result record as the host download tool does. Tests also use it to call
// single firmware routines and to trace register accesses.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "Device.h"
#include "Elf.h"
#include "NandChip.h"

struct uc_struct;

namespace kesi::board {

class FlashUnit;
class CacheMonitor;

struct BoardConfig {
    uint32_t dramSize = 0x08000000;             // 128 MiB from address 0
    std::optional<uint32_t> dramFill;           // word pattern over DRAM before the image is loaded
    uint32_t core = 0;                          // core number reported by MPIDR
    uint64_t maxInstructions = 40000000000ull;  // hang budget
    double maxModelledSeconds = 3600.0;         // hang budget
    bool liveConsole = false;                   // print console messages as they are composed
    // Receives each console message as it is composed (instead of stdout with liveConsole).
    std::function<void(const std::string&)> consoleSink;
    NandConfig nand;                 // the NAND chip on the flash controller
    NandFaults nandFaults;           // its faults and those of the flash DMA path
    int pllPoweredDownAtReset = -1;  // a PLL (KESI_PLL_IDX_e) the boot ROM left powered down, or -1
    uint32_t l2ccControl = 0;        // level-2 cache Control word as the boot ROM left it (0: off)
    // SCTLR as the firmware's "mrc p15, 0, Rt, c1, c0, 0" reads it; unset: the CPU's own (MMU and
    // caches off). Only the read is changed: Unicorn itself keeps running without MMU or caches.
    std::optional<uint32_t> sctlr;
};

// One CPU access to a register block.
struct BusAccess {
    uint64_t seq = 0;
    std::string block;
    std::string reg;  // register name, or "" when the block names none there
    uint32_t address = 0;
    uint32_t offset = 0;  // from the block's base
    bool write = false;
    unsigned size = 4;
    uint32_t value = 0;
    uint32_t pc = 0;  // start of the translated block that made the access
    std::string function;
    uint64_t timeNs = 0;
};

// Wires between the models of different blocks, and the default each has until the model
// that drives it is installed.
struct BoardWires {
    // NAND interface clock in Hz: the core PLL output halved (the clock model drives it).
    std::function<uint64_t()> nandClockHz = [] { return uint64_t{216000000}; };
    // Whether pin 54 carries the NAND write-protect function (the pin multiplexer drives it);
    // until it does the chip's write-protect input stays asserted.
    std::function<bool()> nandWriteProtectPin = [] { return false; };
    // Soft-reset pulses of the flash blocks: the reset controller calls each with the bits
    // it asserted (KESI_PLL_SOFT_RESET1_REG_u), the flash models return to their reset state.
    std::vector<std::function<void(uint32_t bits)>> flashSoftReset;
    // Every memory access a DMA engine makes (the cache model checks coherence on them).
    std::vector<std::function<void(uint32_t address, size_t len, bool deviceWrites)>> dmaObservers;
};

enum class Exit { Handback, Returned, Halt, Hang, Fault, ModelError, PowerCut };
const char* exitName(Exit e);

// Guest errors: what the firmware did that the board does not model (an access to a stand-in
// register, an unmodelled field or offset), a DMA access that breaks the coherence rule of
// models/Cache.h, and anything a model met that real hardware would answer with undefined
// behaviour (which also ends the run as Exit::ModelError).
enum class GuestErrorKind { Unmodelled, Coherence, Model };
const char* guestErrorKindName(GuestErrorKind kind);  // "unmodelled access", ...

struct GuestError {
    GuestErrorKind kind = GuestErrorKind::Model;
    std::string what;      // in words; an access names block, register, offset, value and size
    std::string function;  // the firmware function that was running, "" outside the firmware's code
    uint32_t pc = 0;       // start of the translated block (inside a register access) or the PC
};
std::string describe(const GuestError& e);  // "<kind> in <function>: <what>"

// Process-wide observer of the guest errors a board did not expect, told when the board is
// destroyed. The test support library installs one that fails the running test; the
// command line installs none.
using GuestErrorObserver = std::function<void(const std::vector<GuestError>& unexpected)>;
GuestErrorObserver setGuestErrorObserver(GuestErrorObserver observer);  // returns the one it replaces

struct RunResult {
    Exit exit = Exit::Fault;
    std::string function;  // where the run ended
    uint32_t pc = 0;
    std::string detail;  // what happened, in words
    uint64_t instructions = 0;
    double modelledSeconds = 0;
    std::vector<BusAccess> lastAccesses;  // the last register accesses before the end
};

// What the host download tool reads after the run, and how its flag words decode.
struct ResultRecord {
    static constexpr uint32_t kMagic = 0xB0329AC3;
    // A flag word: the programmed stretch's length modulo 2^24 in bits 0-23, the partition
    // writer's result code in bits 24-31 (0: success); 0 for an id that received no image.
    static constexpr uint32_t kLengthMask = 0x00FFFFFF;
    uint32_t address = 0;
    uint32_t magic = 0;
    uint32_t badBlockInfo = 0;
    uint32_t flag[15] = {};
    bool valid() const { return magic == kMagic; }
    uint32_t length(int id) const { return flag[id] & kLengthMask; }
    unsigned result(int id) const { return flag[id] >> 24; }
    // The length field a stretch of `bytes` packs to.
    static uint32_t lengthField(uint32_t bytes) { return bytes & kLengthMask; }
    // A stretch of k * 2^24 bytes that was programmed packs to a flag word of 0, the same word
    // as an id that received no image: the record cannot tell the two apart.
    static bool packsToZero(uint32_t bytes) { return bytes != 0 && lengthField(bytes) == 0; }
};

class Board {
public:
    static constexpr uint32_t kReturnTrap = 0x000FF000;   // LR of harness calls: DRAM below the image
    static constexpr uint32_t kScratchBase = 0x04400000;  // harness buffers: DRAM the firmware never owns
    static constexpr uint32_t kProgramEnd = 0x042D0000;   // end of the memory the program owns

    // Throws ElfError for an image the board cannot load or that lacks what imageUses() names.
    explicit Board(const std::string& elfPath, BoardConfig config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // What the board itself looks up in an image: its runner, console tap and cache monitor.
    static std::vector<ImageUse> imageUses();

    const ElfImage& elf() const { return *elf_; }
    const BoardConfig& config() const { return config_; }
    Clock& clock() { return clock_; }

    // Runs from the entry point until the hand-back or another end.
    RunResult run();
    // Runs the reset handler up to the first instruction of main (state for the call harness).
    RunResult runToMain();
    // Calls a firmware routine by name with up to any number of 32-bit arguments (AAPCS:
    // r0-r3, then the stack) and waits for its return; halts, hangs and faults are reported.
    RunResult call(const std::string& function, const std::vector<uint32_t>& args = {});
    RunResult callAddress(uint32_t address, const std::vector<uint32_t>& args = {});
    uint32_t returnValue() const;  // r0 after a call

    BoardWires& wires() { return wires_; }
    // The NAND chip, the NAND controller, FIO, flash DMA and I2S models (models/FlashUnit.h).
    FlashUnit& flash() { return *flash_; }
    // Level-1 maintenance operations and the DMA coherence check (models/Cache.h).
    CacheMonitor& caches() { return *caches_; }

    // Memory as a DMA engine sees it: the observers of wires() see every access first.
    void dmaRead(uint32_t address, void* out, size_t len);
    void dmaWrite(uint32_t address, const void* in, size_t len);

    // Memory.
    void readMem(uint32_t address, void* out, size_t len);
    void writeMem(uint32_t address, const void* in, size_t len);
    std::vector<uint8_t> readBytes(uint32_t address, size_t len);
    uint32_t read32(uint32_t address);
    void write32(uint32_t address, uint32_t value);
    std::string readString(uint32_t address, size_t max = 4096);
    uint32_t symbol(const std::string& name) const;  // throws when absent
    // Maps extra RAM (for example a release word at an address outside DRAM).
    void mapRam(uint32_t address, uint32_t size);

    // Harness buffers, beyond everything the program owns. `misalign` is added to an
    // `align`-aligned address.
    uint32_t alloc(uint32_t size, uint32_t align = 8, uint32_t misalign = 0);

    // CPU registers (UC_ARM_REG_*).
    uint32_t reg(int ucReg) const;
    void setReg(int ucReg, uint32_t value);
    // SP of a processor mode (0x11 FIQ ... 0x1F SYS), read through a mode switch.
    uint32_t bankedSp(uint32_t mode);

    // Register blocks.
    void addDevice(std::unique_ptr<Device> device);  // replaces a block with the same name
    Device* device(const std::string& name) const;
    template <class T>
    T& deviceAs(const std::string& name) const {
        return dynamic_cast<T&>(*device(name));
    }
    const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }

    // Register trace: every access between start and stop.
    void startTrace();
    std::vector<BusAccess> stopTrace();
    // Accesses the board does not model: to stand-in blocks, unknown offsets, unmodelled fields.
    const std::vector<BusAccess>& unmodelledAccesses() const { return unmodelled_; }
    void reportUnmodelled(const Device& device, uint32_t offset, unsigned size, bool write, uint32_t value);
    // A model that meets something the hardware would do undefined things with stops the run.
    void modelError(const std::string& what);
    // Records a guest error of any kind; a coherence violation or a model error also stops the run.
    void guestError(GuestErrorKind kind, const std::string& what);
    // Every guest error so far, in order.
    const std::vector<GuestError>& guestErrors() const { return guestErrors_; }
    // Says that this board's guest errors of these kinds are expected: they are not handed to
    // the observer. A test that provokes one says so, best before the step that does (any
    // time before the board is destroyed counts).
    void expectGuestErrors(std::initializer_list<GuestErrorKind> kinds = {
                               GuestErrorKind::Unmodelled, GuestErrorKind::Coherence, GuestErrorKind::Model});

    // Console messages composed by the firmware's print routine, one entry per call.
    const std::vector<std::string>& console() const { return console_; }

    // Hooks a code address: `fn` runs before the instruction there executes.
    void hookCode(uint32_t address, std::function<void()> fn);
    // Told the start address, size in bytes and instruction count of every block the CPU
    // executes (a profile); an empty function removes it.
    using BlockObserver = std::function<void(uint32_t address, uint32_t bytes, uint32_t instructions)>;
    void observeBlocks(BlockObserver fn) { blockObserver_ = std::move(fn); }
    // Every ARM-state instruction word of the loaded image with (word & mask) == value.
    std::vector<uint32_t> findArmInstructions(uint32_t mask, uint32_t value) const;
    // The word of the loaded image at `address` (as loaded, whatever the firmware wrote since).
    uint32_t imageWord(uint32_t address) const;

    ResultRecord readResult();

    // Ends the current run from inside a hook or a model.
    void stopRun(Exit exit, std::string detail);
    // The power fails (NandFaults::powerCut): the clock moves to the cut, the run ends as
    // Exit::PowerCut, and every later run or call ends so before its first instruction.
    void cutPower(const NandPowerCutEvent& cut);
    const std::optional<NandPowerCutEvent>& powerCut() const { return powerCut_; }

private:
    // The user data of the engine's callbacks: a register page, a hooked code address.
    struct Page {
        Board* board;
        uint32_t base;
    };
    struct CodeHook {
        Board* board;
        std::function<void()> fn;
    };
    // An access in the ring of recent ones: `device` indexes devices_ (models replace
    // each other in place), past the end while the slot is unused.
    struct RecentAccess {
        uint64_t seq = 0;
        size_t device = SIZE_MAX;
        uint32_t address = 0;
        uint32_t value = 0;
        uint32_t pc = 0;
        unsigned size = 4;
        bool write = false;
        uint64_t timeNs = 0;
    };
    struct BlockInfo {
        uint32_t address = 0xFFFFFFFF;
        uint32_t size = 0;
        uint32_t count = 0;
        bool selfLoop = false;
    };

    static constexpr size_t kBlockCacheSize = 1 << 16;  // decoded blocks, by address
    static constexpr size_t kRecentAccesses = 16;

    static ImageUse runnerUse();      // Runner.cpp
    static ImageUse consoleTapUse();  // ConsoleTap.cpp

    void mapDram();
    void installPlatform();     // Platform.cpp
    void installRunner();       // Runner.cpp
    void installHarness();      // Harness.cpp
    void installCp15Answers();  // Cp15.cpp
    void mapDevicePages(const Device& device);
    uint64_t mmioRead(uint32_t address, unsigned size);
    void mmioWrite(uint32_t address, unsigned size, uint32_t value);
    void recordAccess(const Device* device, uint32_t address, unsigned size, bool write, uint32_t value);
    BusAccess describeAccess(const RecentAccess& access) const;
    const Device* deviceAt(uint32_t address) const;
    void onBlock(uint64_t address, uint32_t size);
    void onInterrupt(uint32_t intno);
    bool onUnmapped(int type, uint32_t address, int size, int64_t value);
    BlockInfo decodeBlock(uint32_t address, uint32_t size);
    RunResult emulate(uint32_t begin, uint32_t until, bool expectReturn);
    void installConsoleTap();                             // ConsoleTap.cpp
    void overrideMrc(uint32_t encoding, uint32_t value);  // Cp15.cpp
    uint32_t currentPc() const;

    static void blockHook(uc_struct* uc, uint64_t address, uint32_t size, void* user);
    static void codeHook(uc_struct* uc, uint64_t address, uint32_t size, void* user);
    static void intrHook(uc_struct* uc, uint32_t intno, void* user);
    static bool unmappedHook(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* user);
    static uint64_t pageRead(uc_struct* uc, uint64_t offset, unsigned size, void* user);
    static void pageWrite(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* user);

    BoardConfig config_;
    BoardWires wires_;
    std::shared_ptr<const ElfImage> elf_;
    // Owned through deleters, so that a construction that throws releases what it took.
    struct EngineClose {
        void operator()(uc_struct* uc) const;
    };
    struct DramUnmap {
        size_t bytes;  // no initialiser: the deleter must be default-constructible inside Board
        void operator()(void* dram) const;
    };
    std::unique_ptr<void, DramUnmap> dramMap_;        // host memory of DRAM, config_.dramSize bytes
    void* dram_ = nullptr;                            // dramMap_.get()
    std::unique_ptr<uc_struct, EngineClose> engine_;  // closed before DRAM is unmapped
    uc_struct* uc_ = nullptr;                         // engine_.get(), as every engine call takes it
    Clock clock_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Page>> pages_;
    std::vector<std::unique_ptr<CodeHook>> codeHooks_;
    std::vector<BlockInfo> blockCache_ = std::vector<BlockInfo>(kBlockCacheSize);
    BlockObserver blockObserver_;
    std::unique_ptr<CacheMonitor> caches_;

    bool tracing_ = false;
    std::vector<BusAccess> trace_;
    std::vector<RecentAccess> recent_ = std::vector<RecentAccess>(kRecentAccesses);  // ring of the last accesses
    size_t recentNext_ = 0;
    uint64_t accessSeq_ = 0;
    std::vector<BusAccess> unmodelled_;
    std::vector<GuestError> guestErrors_;
    std::vector<GuestErrorKind> expectedGuestErrors_;
    std::vector<std::string> console_;

    std::optional<NandPowerCutEvent> powerCut_;
    std::optional<Exit> stopExit_;
    std::string stopDetail_;
    uint32_t stopPc_ = 0;
    uint32_t lastBlock_ = 0;             // start of the last block executed outside address 0
    uint64_t budgetInstructions_ = 0;    // below this count the modelled-time budget holds
    uint64_t budgetEpoch_ = UINT64_MAX;  // clock epoch it was computed for (none yet)
    uint32_t nextScratch_ = kScratchBase;
    bool inCall_ = false;  // a harness call runs: the return trap ends it
    std::vector<std::pair<uint32_t, uint32_t>> extraRam_;
    std::shared_ptr<FlashUnit> flash_;
};

}  // namespace kesi::board
