// The board itself: the engine with the Cortex-A9, DRAM with the image loaded as the boot
// ROM loads it, the host's view of memory and CPU registers, guest errors and their observer,
// and the result record as the host download tool reads it. The board's other jobs have
// files of their own: Runner.cpp, Bus.cpp, Harness.cpp, ConsoleTap.cpp, Cp15.cpp and
// Platform.cpp.
#include "Board.h"

#include <unicorn/unicorn.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "EngineCalls.h"
#include "Hex.h"
#include "models/Cache.h"

namespace kesi::board {

namespace {

// Parsed images are shared between boards of one process (tests build many boards).
std::shared_ptr<const ElfImage> loadElf(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::pair<int64_t, std::shared_ptr<const ElfImage>>> cache;
    struct stat st {};
    int64_t stamp =
        stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end() && it->second.first == stamp) return it->second.second;
    auto image = std::make_shared<const ElfImage>(path);
    checkImageUses(*image, Board::imageUses());
    cache[path] = {stamp, image};
    return image;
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
        case Exit::PowerCut: return "power_cut";
    }
    return "?";
}

std::vector<ImageUse> Board::imageUses() { return {runnerUse(), consoleTapUse(), CacheMonitor::imageUse()}; }

void Board::EngineClose::operator()(uc_struct* uc) const { uc_close(uc); }
void Board::DramUnmap::operator()(void* dram) const { munmap(dram, bytes); }

Board::Board(const std::string& elfPath, BoardConfig config) : config_(config), elf_(loadElf(elfPath)) {
    const uint64_t end = uint64_t{elf_->loadAddress()} + elf_->loadBytes().size();
    if (end > config_.dramSize)
        throw ElfError(elf_->path() + ": its loadable segment of " + std::to_string(elf_->loadBytes().size()) +
                       " bytes at " + hex32(elf_->loadAddress()) + " does not fit in DRAM: " +
                       std::to_string(config_.dramSize - std::min<uint64_t>(config_.dramSize, elf_->loadAddress())) +
                       " bytes of room from there to the end of DRAM at " + hex32(config_.dramSize));
    uc_struct* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "uc_open");
    engine_.reset(uc);
    uc_ = uc;
    // The CPU model must be chosen before anything else touches the engine.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_A9), "select Cortex-A9");
    mapDram();

    installPlatform();
    installRunner();
    installHarness();
    installCp15Answers();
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
    // The engine first: it uses DRAM in place.
    engine_.reset();
    dramMap_.reset();
}

// DRAM is host memory the engine uses in place: anonymous pages stay unresident (and read 0)
// until touched, and the image's whole pages map the ELF file copy-on-write, so a board pays
// only for the pages the firmware and the host write. A fill pattern or an image whose file
// offset does not share its page offset with the load address is copied instead.
void Board::mapDram() {
    void* dram =
        mmap(nullptr, config_.dramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (dram == MAP_FAILED)
        throw std::runtime_error("map DRAM: no host memory for " + std::to_string(config_.dramSize) + " bytes");
    dramMap_ = std::unique_ptr<void, DramUnmap>(dram, DramUnmap{config_.dramSize});
    dram_ = dram;
    check(uc_mem_map_ptr(uc_, 0, config_.dramSize, UC_PROT_ALL, dram_), "map DRAM");

    const std::span<const uint8_t> bytes = elf_->loadBytes();
    const uint32_t at = elf_->loadAddress();
    const uint64_t fileOffset = elf_->loadFileOffset();
    const size_t whole = bytes.size() & ~size_t{kPage - 1};
    size_t mapped = 0;
    if (!config_.dramFill && whole && uint64_t{at} + bytes.size() <= config_.dramSize &&
        fileOffset % kPage == at % kPage) {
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

void Board::modelError(const std::string& what) { guestError(GuestErrorKind::Model, what); }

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
