#include "Board.h"

#include <unicorn/unicorn.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "Console.h"
#include "Hex.h"
#include "models/Cache.h"

namespace kesi::board {

namespace {

constexpr size_t kBlockCacheSize = 1 << 16;
constexpr size_t kRecentAccesses = 16;
constexpr uint32_t kPage = 0x1000;

// Parsed images are shared between boards of one process (tests build many boards).
std::shared_ptr<const ElfImage> loadElf(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::pair<int64_t, std::shared_ptr<const ElfImage>>> cache;
    struct stat st {};
    int64_t stamp = stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end() && it->second.first == stamp) return it->second.second;
    auto image = std::make_shared<const ElfImage>(path);
    cache[path] = {stamp, image};
    return image;
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// Every entry from the engine into board code (register blocks, code, block, interrupt and
// unmapped-access hooks, and through them the models and the wires between them) runs in
// here: an exception must not unwind through the engine's C frames, so it ends the run as
// a model error with its message instead.
template <class Fn>
auto guarded(Board& board, Fn&& fn) noexcept -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::exception& e) {
        board.modelError(e.what());
    } catch (...) {
        board.modelError("an exception of unknown type left a board callback");
    }
    if constexpr (!std::is_void_v<decltype(fn())>) return {};
}

std::mutex observerMutex;
GuestErrorObserver& observer() {
    static GuestErrorObserver o;
    return o;
}

}  // namespace

const char* guestErrorKindName(GuestErrorKind kind) {
    switch (kind) {
        case GuestErrorKind::Unmodelled: return "unmodelled access";
        case GuestErrorKind::Coherence: return "cache-coherence violation";
        case GuestErrorKind::Model: return "model error";
    }
    return "?";
}

std::string describe(const GuestError& e) {
    return std::string(guestErrorKindName(e.kind)) + " in " +
           (e.function.empty() ? "code outside the firmware" : e.function) + " (pc " + hex32(e.pc) + "): " + e.what;
}

GuestErrorObserver setGuestErrorObserver(GuestErrorObserver o) {
    std::lock_guard<std::mutex> lock(observerMutex);
    std::swap(observer(), o);
    return o;
}

const char* exitName(Exit e) {
    switch (e) {
        case Exit::Handback: return "handback";
        case Exit::Returned: return "returned";
        case Exit::Halt: return "halt";
        case Exit::Hang: return "hang";
        case Exit::Fault: return "fault";
        case Exit::ModelError: return "model_error";
    }
    return "?";
}

struct Board::Page {
    Board* board;
    uint32_t base;
};

struct Board::CodeHook {
    Board* board;
    std::function<void()> fn;
};

Board::Board(const std::string& elfPath, BoardConfig config) : config_(config), elf_(loadElf(elfPath)) {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    // The CPU model must be chosen before anything else touches the engine.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_A9), "select Cortex-A9");
    mapDram();

    blockCache_.resize(kBlockCacheSize);
    recent_.resize(kRecentAccesses);
    installPlatform();

    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Board::blockHook), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Board::intrHook), this, 1, 0), "intr hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Board::unmappedHook), this, 1, 0),
          "unmapped hook");
    // The hand-back: a jump to address 0 ends the run before anything there executes.
    hookCode(0, [this] { stopRun(Exit::Handback, "jump to address 0"); });
    // The return of a harness call. A hook, not the engine's end address: the engine drops
    // the code it translated at an end address after every run, so each call would translate
    // its return again; the hooked block stays translated from call to call.
    hookCode(kReturnTrap, [this] {
        if (inCall_) stopRun(Exit::Returned, "returned");
    });
    overrideMrc(0x0E100FB0, 0x80000000u | (config_.core & 3u));  // MPIDR: c0, c0, 5
    if (config_.sctlr) overrideMrc(0x0E110F10, *config_.sctlr);    // SCTLR: c1, c0, 0
    caches_ = std::make_unique<CacheMonitor>(*this);
    installConsoleTap();

    uint32_t pc = elf_->entry();
    setReg(UC_ARM_REG_PC, pc);
}

Board::~Board() {
    std::vector<GuestError> unexpected;
    for (const GuestError& e : guestErrors_)
        if (std::find(expectedGuestErrors_.begin(), expectedGuestErrors_.end(), e.kind) == expectedGuestErrors_.end())
            unexpected.push_back(e);
    if (!unexpected.empty()) {
        GuestErrorObserver tell;
        {
            std::lock_guard<std::mutex> lock(observerMutex);
            tell = observer();
        }
        if (tell) tell(unexpected);
    }
    if (uc_) uc_close(uc_);
    if (dram_) munmap(dram_, config_.dramSize);
}

// DRAM is host memory the engine uses in place: anonymous pages stay unresident (and read 0)
// until touched, and the image's whole pages map the ELF file copy-on-write, so a board pays
// only for the pages the firmware and the host write. A fill pattern or an image whose file
// offset does not share its page offset with the load address is copied instead.
void Board::mapDram() {
    void* dram = mmap(nullptr, config_.dramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (dram == MAP_FAILED) throw std::runtime_error("map DRAM: no host memory for " + std::to_string(config_.dramSize) + " bytes");
    dram_ = dram;
    check(uc_mem_map_ptr(uc_, 0, config_.dramSize, UC_PROT_ALL, dram_), "map DRAM");

    const std::span<const uint8_t> bytes = elf_->loadBytes();
    const uint32_t at = elf_->loadAddress();
    const uint64_t fileOffset = elf_->loadFileOffset();
    const size_t whole = bytes.size() & ~size_t{kPage - 1};
    size_t mapped = 0;
    if (!config_.dramFill && whole && uint64_t{at} + bytes.size() <= config_.dramSize && fileOffset % kPage == at % kPage) {
        void* want = static_cast<uint8_t*>(dram_) + at;
        void* got = mmap(want, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, elf_->loadFd(),
                         static_cast<off_t>(fileOffset));
        if (got == want) mapped = whole;
    }
    if (config_.dramFill) {
        std::vector<uint32_t> fill(0x10000, *config_.dramFill);
        for (uint32_t a = ElfImage::kLoadAddress; a < kProgramEnd; a += 0x40000)
            writeMem(a, fill.data(), std::min<uint32_t>(0x40000, kProgramEnd - a));
    }
    writeMem(at + static_cast<uint32_t>(mapped), bytes.data() + mapped, bytes.size() - mapped);
}

void Board::expectGuestErrors(std::initializer_list<GuestErrorKind> kinds) {
    expectedGuestErrors_.insert(expectedGuestErrors_.end(), kinds.begin(), kinds.end());
}

void Board::guestError(GuestErrorKind kind, const std::string& what) {
    GuestError e;
    e.kind = kind;
    e.what = what;
    e.pc = currentPc();
    // Harness code and the host itself run outside the image's code: no firmware function there.
    const ElfImage::Section* text = elf_->section(".text");
    if (text && e.pc >= text->address && e.pc - text->address < text->size) e.function = elf_->functionAt(e.pc);
    guestErrors_.push_back(std::move(e));
    if (kind != GuestErrorKind::Unmodelled) stopRun(Exit::ModelError, what);
}

// ---- register blocks ------------------------------------------------------------------------

void Board::addDevice(std::unique_ptr<Device> device) {
    for (auto& d : devices_) {
        if (d->name() == device->name()) {
            d = std::move(device);
            mapDevicePages(*d);
            return;
        }
    }
    devices_.push_back(std::move(device));
    mapDevicePages(*devices_.back());
}

void Board::mapDevicePages(const Device& device) {
    uint32_t first = device.base() & ~(kPage - 1);
    uint32_t last = (device.base() + device.size() - 1) & ~(kPage - 1);
    for (uint32_t page = first;; page += kPage) {
        bool mapped = std::any_of(pages_.begin(), pages_.end(), [&](const auto& p) { return p->base == page; });
        if (!mapped) {
            pages_.push_back(std::make_unique<Page>(Page{this, page}));
            check(uc_mmio_map(uc_, page, kPage, &Board::pageRead, pages_.back().get(), &Board::pageWrite,
                              pages_.back().get()),
                  "map register page");
        }
        if (page == last) break;
    }
}

Device* Board::device(const std::string& name) const {
    for (const auto& d : devices_)
        if (d->name() == name) return d.get();
    throw std::out_of_range("no register block " + name);
}

const Device* Board::deviceAt(uint32_t address) const {
    for (const auto& d : devices_)
        if (address >= d->base() && address - d->base() < d->size()) return d.get();
    return nullptr;
}

uint64_t Board::pageRead(uc_struct*, uint64_t offset, unsigned size, void* user) {
    auto* page = static_cast<Page*>(user);
    return guarded(*page->board, [&] { return page->board->mmioRead(page->base + static_cast<uint32_t>(offset), size); });
}

void Board::pageWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* page = static_cast<Page*>(user);
    guarded(*page->board, [&] {
        page->board->mmioWrite(page->base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
    });
}

uint64_t Board::mmioRead(uint32_t address, unsigned size) {
    const Device* d = deviceAt(address);
    if (!d) {
        char buf[96];
        snprintf(buf, sizeof buf, "read of %u bytes at 0x%08X, outside every register block", size, address);
        stopRun(Exit::Fault, buf);
        return 0;
    }
    uint32_t value = const_cast<Device*>(d)->read(address - d->base(), size);
    recordAccess(d, address, size, false, value);
    return value;
}

void Board::mmioWrite(uint32_t address, unsigned size, uint32_t value) {
    const Device* d = deviceAt(address);
    if (!d) {
        char buf[112];
        snprintf(buf, sizeof buf, "write of 0x%08X (%u bytes) at 0x%08X, outside every register block", value, size,
                 address);
        stopRun(Exit::Fault, buf);
        return;
    }
    recordAccess(d, address, size, true, value);
    const_cast<Device*>(d)->write(address - d->base(), size, value);
}

// The ring keeps each access as numbers; names are looked up only for a trace and for the
// accesses a run result reports.
void Board::recordAccess(const Device* device, uint32_t address, unsigned size, bool write, uint32_t value) {
    RecentAccess a;
    a.seq = accessSeq_++;
    a.device = static_cast<size_t>(std::find_if(devices_.begin(), devices_.end(),
                                                [&](const auto& d) { return d.get() == device; }) -
                                   devices_.begin());
    a.address = address;
    a.write = write;
    a.size = size;
    a.value = value;
    a.pc = currentPc();
    a.timeNs = clock_.nowNs();
    if (tracing_) trace_.push_back(describeAccess(a));
    recent_[recentNext_] = a;
    recentNext_ = (recentNext_ + 1) % recent_.size();
}

BusAccess Board::describeAccess(const RecentAccess& r) const {
    const Device& device = *devices_[r.device];
    BusAccess a;
    a.seq = r.seq;
    a.block = device.name();
    a.offset = r.address - device.base();
    a.reg = device.regName(a.offset);
    a.address = r.address;
    a.write = r.write;
    a.size = r.size;
    a.value = r.value;
    a.pc = r.pc;
    a.function = elf_->functionAt(r.pc);
    a.timeNs = r.timeNs;
    return a;
}

void Board::reportUnmodelled(const Device& device, uint32_t offset, unsigned size, bool write, uint32_t value) {
    BusAccess a;
    a.seq = accessSeq_;
    a.block = device.name();
    a.offset = offset;
    a.reg = device.regName(offset);
    a.address = device.base() + offset;
    a.write = write;
    a.size = size;
    a.value = value;
    a.pc = currentPc();
    a.function = elf_->functionAt(a.pc);
    a.timeNs = clock_.nowNs();
    char where[96];
    snprintf(where, sizeof where, "%s+0x%03X%s%s", a.block.c_str(), offset, a.reg.empty() ? "" : " ", a.reg.c_str());
    std::string what = write ? "write of " + hex32(value) + " (" + std::to_string(size) + " bytes) to " + where
                             : "read of " + std::to_string(size) + " bytes from " + where + ", giving " + hex32(value);
    what += device.modelled() ? " (an offset, field or access size its model does not serve)"
                              : " (a stand-in block without a model)";
    unmodelled_.push_back(std::move(a));
    guestError(GuestErrorKind::Unmodelled, what);
}

void Board::startTrace() {
    trace_.clear();
    tracing_ = true;
}

std::vector<BusAccess> Board::stopTrace() {
    tracing_ = false;
    return std::move(trace_);
}

void Board::modelError(const std::string& what) { guestError(GuestErrorKind::Model, what); }

void Board::stopRun(Exit exit, std::string detail) {
    if (!stopExit_) {
        stopExit_ = exit;
        stopDetail_ = std::move(detail);
        stopPc_ = currentPc();
    }
    uc_emu_stop(uc_);
}

// ---- execution ------------------------------------------------------------------------------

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
    if (address != 0) lastBlock_ = address;
    BlockInfo& slot = blockCache_[(address >> 1) & (kBlockCacheSize - 1)];
    if (slot.address != address || slot.size != size) slot = decodeBlock(address, size);
    clock_.addInstructions(slot.count);
    if (slot.selfLoop) {
        stopRun(Exit::Halt, "endless loop");
        return;
    }
    if (clock_.instructions() > config_.maxInstructions) {
        stopRun(Exit::Hang, "instruction budget spent");
        return;
    }
    // Time is compared exactly only near the budget: below the instruction count that keeps
    // it under (a margin of one part in 10^9), the per-block test needs no division.
    if (clock_.epoch() != budgetEpoch_) {
        const double limitPs = config_.maxModelledSeconds * 1e12 * (1.0 - 1e-9);
        budgetInstructions_ = limitPs <= 0 ? 0 : limitPs >= 1.8e19 ? UINT64_MAX
                                                  : clock_.instructionsUntilPs(static_cast<uint64_t>(limitPs));
        budgetEpoch_ = clock_.epoch();
    }
    if (clock_.instructions() >= budgetInstructions_ && clock_.seconds() > config_.maxModelledSeconds) {
        stopRun(Exit::Hang, "modelled-time budget spent");
    }
}

void Board::intrHook(uc_struct* uc, uint32_t intno, void* user) {
    auto* board = static_cast<Board*>(user);
    guarded(*board, [&] { board->onInterrupt(intno); });
    uc_emu_stop(uc);
}

void Board::onInterrupt(uint32_t intno) {
    const char* what = intno == 7 ? "breakpoint" : intno == 2 ? "software interrupt" : intno == 1 ? "undefined instruction"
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
    const ElfImage::Section* text = elf_->section(".text");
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

// Some CP15 registers cannot be set through the engine (MPIDR ignores writes; the MMU and
// caches stay off), so the board sets the destination register of every matching
// "mrc p15, 0, Rt, ..." of the image right after it executes.
void Board::overrideMrc(uint32_t encoding, uint32_t value) {
    for (uint32_t a : findArmInstructions(0x0FFF0FFF, encoding)) {
        int rt = static_cast<int>((imageWord(a) >> 12) & 0xF);
        hookCode(a + 4, [this, rt, value] { setReg(UC_ARM_REG_R0 + rt, value); });
    }
}

// The firmware's print routine emits nothing; the board formats each call on the host.
void Board::installConsoleTap() {
    auto printf = elf_->symbol("KesiNonOS_UartPrintf");
    if (!printf) return;
    hookCode(*printf, [this] {
        uint32_t fmt = reg(UC_ARM_REG_R0);
        int next = 1;
        uint32_t sp = reg(UC_ARM_REG_SP);
        auto nextArg = [&]() -> uint32_t {
            if (next <= 3) return reg(UC_ARM_REG_R0 + next++);
            uint32_t v = read32(sp + 4 * static_cast<uint32_t>(next - 4));
            next++;
            return v;
        };
        std::string msg = formatPrintf(readString(fmt), nextArg, [this](uint32_t a) { return readString(a); });
        if (config_.consoleSink)
            config_.consoleSink(msg);
        else if (config_.liveConsole)
            std::cout << msg << std::flush;
        console_.push_back(std::move(msg));
    });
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
    uint32_t main = symbol("main");
    RunResult r = emulate(currentPc(), main, true);
    if (r.exit == Exit::Returned) r.detail = "reached main";
    return r;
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

// ---- memory and registers -------------------------------------------------------------------

void Board::readMem(uint32_t address, void* out, size_t len) {
    check(uc_mem_read(uc_, address, out, len), "read memory");
}

void Board::writeMem(uint32_t address, const void* in, size_t len) {
    check(uc_mem_write(uc_, address, in, len), "write memory");
}

void Board::dmaRead(uint32_t address, void* out, size_t len) {
    for (auto& observe : wires_.dmaObservers) observe(address, len, false);
    readMem(address, out, len);
}

void Board::dmaWrite(uint32_t address, const void* in, size_t len) {
    for (auto& observe : wires_.dmaObservers) observe(address, len, true);
    writeMem(address, in, len);
}

std::vector<uint8_t> Board::readBytes(uint32_t address, size_t len) {
    std::vector<uint8_t> v(len);
    if (len) readMem(address, v.data(), len);
    return v;
}

uint32_t Board::read32(uint32_t address) {
    uint32_t v = 0;
    readMem(address, &v, 4);
    return v;
}

void Board::write32(uint32_t address, uint32_t value) { writeMem(address, &value, 4); }

std::string Board::readString(uint32_t address, size_t max) {
    std::string s;
    char c;
    while (s.size() < max && uc_mem_read(uc_, address + s.size(), &c, 1) == UC_ERR_OK && c) s += c;
    return s;
}

uint32_t Board::symbol(const std::string& name) const {
    auto v = elf_->symbol(name);
    if (!v) throw std::out_of_range("no firmware symbol " + name);
    return *v;
}

void Board::mapRam(uint32_t address, uint32_t size) {
    check(uc_mem_map(uc_, address, size, UC_PROT_ALL), "map extra RAM");
    extraRam_.emplace_back(address, size);
}

uint32_t Board::alloc(uint32_t size, uint32_t align, uint32_t misalign) {
    uint32_t a = (nextScratch_ + align - 1) & ~(align - 1);
    a += misalign;
    nextScratch_ = a + size;
    if (nextScratch_ > config_.dramSize) throw std::runtime_error("harness scratch memory exhausted");
    return a;
}

uint32_t Board::reg(int ucReg) const {
    uint32_t v = 0;
    uc_reg_read(uc_, ucReg, &v);
    return v;
}

void Board::setReg(int ucReg, uint32_t value) { uc_reg_write(uc_, ucReg, &value); }

uint32_t Board::bankedSp(uint32_t mode) {
    uint32_t cpsr = reg(UC_ARM_REG_CPSR);
    setReg(UC_ARM_REG_CPSR, (cpsr & ~0x1Fu) | (mode & 0x1F));
    uint32_t sp = reg(UC_ARM_REG_SP);
    setReg(UC_ARM_REG_CPSR, cpsr);
    return sp;
}

ResultRecord Board::readResult() {
    ResultRecord rec;
    rec.address = read32(elf_->loadAddress() + 0x40);
    uint32_t words[17];
    if (uc_mem_read(uc_, rec.address, words, sizeof words) != UC_ERR_OK) return rec;
    rec.magic = words[0];
    rec.badBlockInfo = words[1];
    std::memcpy(rec.flag, &words[2], sizeof rec.flag);
    return rec;
}

}  // namespace kesi::board
