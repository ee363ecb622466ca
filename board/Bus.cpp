// The bus and the register trace: maps the pages of every register block into the engine,
// routes each CPU access to its block, keeps the ring of recent accesses and the trace, and
// reports the accesses the models do not serve.
#include "Board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "EngineCalls.h"
#include "Hex.h"

namespace kesi::board {

// Serves the CPU's register accesses: the engine calls pageRead or pageWrite for a mapped page,
// the page offset becomes an absolute address, and mmioRead or mmioWrite finds the block and calls
// it with an offset from its own base. Accesses that reach a block also pass through recordAccess
// into the ring and, while tracing, into trace_. Ring entries name their block by its index in
// devices_, so a block replaced by name keeps its slot.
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

// The engine maps whole pages, but blocks may share one: the first block maps it, later ones find
// it in pages_, and deviceAt tells them apart. With 0x1000-byte pages, a block at 0x40001F00 of
// size 0x200 ends at 0x400020FF and needs pages 0x40001000 and 0x40002000. The size must not be
// zero.
void Board::mapDevicePages(const Device& device) {
    uint32_t first = device.base() & ~(kPage - 1);
    uint32_t last = (device.base() + device.size() - 1) & ~(kPage - 1);
    for (uint32_t page = first;; page += kPage) {
        bool mapped = std::any_of(pages_.begin(), pages_.end(), [&](const auto& p) { return p->base == page; });
        if (!mapped) {
            // The engine keeps the Page pointer as callback data, so each Page has its own
            // allocation, which stays put when pages_ grows.
            pages_.push_back(std::make_unique<Page>(Page{this, page}));
            check(uc_mmio_map(uc_, page, kPage, &Board::pageRead, pages_.back().get(), &Board::pageWrite,
                              pages_.back().get()),
                  "map register page");
        }
        // Testing for equality after the work lets a block reach the top of the address space,
        // where the next page would wrap to 0.
        if (page == last) break;
    }
}

Device* Board::device(const std::string& name) const {
    for (const auto& d : devices_)
        if (d->name() == name) return d.get();
    throw std::out_of_range("no register block " + name);
}

const Device* Board::deviceAt(uint32_t address) const {
    // Subtracting the base avoids base + size, which wraps to 0 for a block ending at 0xFFFFFFFF.
    // A gap between blocks on a mapped page gives null.
    for (const auto& d : devices_)
        if (address >= d->base() && address - d->base() < d->size()) return d.get();
    return nullptr;
}

uint64_t Board::pageRead(uc_struct*, uint64_t offset, unsigned size, void* user) {
    auto* page = static_cast<Page*>(user);
    return guarded(*page->board,
                   [&] { return page->board->mmioRead(page->base + static_cast<uint32_t>(offset), size); });
}

void Board::pageWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* page = static_cast<Page*>(user);
    guarded(*page->board, [&] {
        page->board->mmioWrite(page->base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
    });
}

// Once the power has failed, the engine may still finish the block it was translating:
// the register blocks are dead and answer nothing.
uint64_t Board::mmioRead(uint32_t address, unsigned size) {
    if (powerCut_) return 0;
    const Device* d = deviceAt(address);
    if (!d) {
        char buf[96];
        snprintf(buf, sizeof buf, "read of %u bytes at 0x%08X, outside every register block", size, address);
        // The access is not recorded, as it has no block; the engine still needs a value back.
        stopRun(Exit::Fault, buf);
        return 0;
    }
    // A read is recorded after the block answers, since only then is its value known. If the block
    // moves the clock forward, the recorded time is the later one.
    uint32_t value = const_cast<Device*>(d)->read(address - d->base(), size);
    recordAccess(d, address, size, false, value);
    return value;
}

void Board::mmioWrite(uint32_t address, unsigned size, uint32_t value) {
    if (powerCut_) return;
    const Device* d = deviceAt(address);
    if (!d) {
        char buf[112];
        snprintf(buf, sizeof buf, "write of 0x%08X (%u bytes) at 0x%08X, outside every register block", value, size,
                 address);
        stopRun(Exit::Fault, buf);
        return;
    }
    // Recorded before the block acts, so the time is that of the write itself, not of what it sets
    // off.
    recordAccess(d, address, size, true, value);
    const_cast<Device*>(d)->write(address - d->base(), size, value);
}

// The ring keeps each access as numbers; names are looked up only for a trace and for the
// accesses a run result reports.
void Board::recordAccess(const Device* device, uint32_t address, unsigned size, bool write, uint32_t value) {
    RecentAccess a;
    a.seq = accessSeq_++;
    // The pointer comes from deviceAt, so the search finds it and the index is valid.
    a.device = static_cast<size_t>(
        std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == device; }) -
        devices_.begin());
    a.address = address;
    a.write = write;
    a.size = size;
    a.value = value;
    a.pc = currentPc();
    a.timeNs = clock_.nowNs();
    if (tracing_) trace_.push_back(describeAccess(a));
    recent_[recentNext_] = a;
    // recentNext_ is the slot to fill next; once the ring is full it holds the oldest access,
    // which is overwritten.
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
    // Reads the counter without advancing it; only recordAccess uses up a number.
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
    // A register LSR at offset 0x14 of block UART gives "UART+0x014 LSR"; without a register name
    // the text ends after the offset.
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
    // A member is not moved implicitly on return, so the move spares a copy of the trace;
    // startTrace clears what is left.
    return std::move(trace_);
}

}  // namespace kesi::board
