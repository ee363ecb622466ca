// Helpers of the flash-driver tests: where the drivers' records lie in the firmware's memory
// (from the offsets the ARM build exports), register-file stand-ins and scripted register
// blocks, the device configured as NAND initialisation leaves it, and compact views of
// register traces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Board.h"
#include "FwOffsets.h"
#include "FwTest.h"

namespace kesi::test::flash {

// Offsets of fields in the drivers' records, as the ARM build exports them.
inline uint32_t devOffset(const std::string& field) { return fwOffset("KESI_NAND_DEV_s." + field); }
inline uint32_t hostOffset(const std::string& field) { return fwOffset("KESI_NAND_HOST_s." + field); }
inline uint32_t txOffset(const std::string& field) { return fwOffset("KESI_FLASH_TX_s." + field); }
inline uint32_t rowOffset(const std::string& field) { return fwOffset("KESI_NAND_DEV_INFO_s." + field); }

constexpr uint32_t kFioBase = 0xE0001000, kNandBase = 0xE0001100, kFdmaBase = 0xE0012000;
constexpr uint32_t kI2sBase = 0xE001A000, kRctBase = 0xEC170000, kFifo = 0xE0000000;

inline uint16_t read16(board::Board& b, uint32_t a) {
    uint16_t v;
    b.readMem(a, &v, 2);
    return v;
}
inline void write8(board::Board& b, uint32_t a, uint8_t v) { b.writeMem(a, &v, 1); }
inline void write16(board::Board& b, uint32_t a, uint16_t v) { b.writeMem(a, &v, 2); }

inline uint32_t devRecord(board::Board& b) {
    return b.symbol("g_KesiRTSL_FioCtrl") + fwOffset("KESI_RTSL_FIO_CTRL_s.NandHost");
}
inline uint32_t flashTx(board::Board& b) {
    return b.symbol("g_KesiRTSL_FioCtrl") + fwOffset("KESI_RTSL_FIO_CTRL_s.FlashTx");
}
// A field of the geometry the configuration derives (DevLogicInfo), by name.
inline uint16_t logic(board::Board& b, const std::string& field) {
    return read16(b, devRecord(b) + devOffset("DevLogicInfo." + field));
}

// The core PLL output as the clock state holds it (the NAND clock is half of it).
inline uint32_t corePllAddress(board::Board& b) {
    return b.symbol("KesiClkDomainCtrl") + fwOffset("KESI_CLK_DOMAIN_CTRL_s.PllOutClkFreq[KESI_PLL_CORE]");
}
inline void setCorePllHz(board::Board& b, uint32_t hz) { b.write32(corePllAddress(b), hz); }

// A register block that stores what is written and returns it, except that reads of an
// offset take scripted values first (to show a flag rising after some polls, a write that
// does not stick at once, a status word the hardware latched).
class ScriptedRegs : public board::Device {
public:
    ScriptedRegs(board::Board& b, std::string name, uint32_t base, uint32_t size)
        : Device(b, std::move(name), base, size) {}
    uint32_t read(uint32_t offset, unsigned) override {
        auto& q = script_[offset];
        if (!q.empty()) {
            uint32_t v = q.front();
            q.pop_front();
            return v;
        }
        return words_[offset];
    }
    void write(uint32_t offset, unsigned, uint32_t value) override { words_[offset] = value; }
    void script(uint32_t offset, std::vector<uint32_t> values) {
        for (uint32_t v : values) script_[offset].push_back(v);
    }
    void set(uint32_t offset, uint32_t value) { words_[offset] = value; }
    uint32_t get(uint32_t offset) { return words_[offset]; }

private:
    std::map<uint32_t, uint32_t> words_;
    std::map<uint32_t, std::deque<uint32_t>> script_;
};

// The flash blocks as plain register files (whatever the board models), so that a test sees
// the firmware's register sequence alone.
inline void scriptedFlashBlocks(board::Board& b) {
    b.addDevice(std::make_unique<ScriptedRegs>(b, "FIO", kFioBase, 0xA8));
    b.addDevice(std::make_unique<ScriptedRegs>(b, "NAND", kNandBase, 0x64));
    b.addDevice(std::make_unique<ScriptedRegs>(b, "FDMA", kFdmaBase, 0x400));
}
inline ScriptedRegs& regs(board::Board& b, const std::string& name) { return b.deviceAs<ScriptedRegs>(name); }

// main's flash I/O start-up: the I2S flash-DMA bits cleared, the soft reset pulsed, random-read
// mode off.
inline void flashStartup(board::Board& b) {
    callOk(b, "KesiRTSL_I2sEnableFdma");
    callOk(b, "KesiRTSL_FioResetAll");
    callOk(b, "KesiRTSL_FioExitRandomMode");
}

// The device record configured from the built-in row at a 432 MHz core PLL, as NAND
// initialisation leaves it (KesiRTSL_NandSetDevInfo, then KesiRTSL_NandInit).
inline void configureDevice(board::Board& b, uint32_t corePllHz = 432000000) {
    setCorePllHz(b, corePllHz);
    uint32_t devInfo = b.symbol("KesiNAND_DevInfo");
    uint32_t dev = callOk(b, "KesiRTSL_NandGetDev");
    callOk(b, "KesiRTSL_NandSetDevInfo", {dev, devInfo});
    callOk(b, "KesiRTSL_NandInit", {dev, dev});
}

// One register access as the tests compare them: block, offset, direction and, for a write,
// the value.
struct Access {
    std::string block;
    uint32_t offset;
    bool write;
    uint32_t value;  // compared for writes only
    bool operator==(const Access& o) const {
        return block == o.block && offset == o.offset && write == o.write && (!write || value == o.value);
    }
};
inline Access R(const std::string& block, uint32_t offset) { return {block, offset, false, 0}; }
inline Access W(const std::string& block, uint32_t offset, uint32_t value) { return {block, offset, true, value}; }

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s %s+0x%03X", a.write ? "W" : "R", a.block.c_str(), a.offset);
    os << buf;
    if (a.write) {
        snprintf(buf, sizeof buf, " = 0x%08X", a.value);
        os << buf;
    }
    return os;
}

// The accesses of a trace to the given blocks, in order.
inline std::vector<Access> accesses(const std::vector<board::BusAccess>& trace,
                                    const std::vector<std::string>& blocks) {
    std::vector<Access> out;
    for (const auto& a : trace)
        for (const auto& name : blocks)
            if (a.block == name) out.push_back({a.block, a.offset, a.write, a.value});
    return out;
}

// Values written to one register, in order.
inline std::vector<uint32_t> writesTo(const std::vector<board::BusAccess>& trace, const std::string& block,
                                      uint32_t offset) {
    std::vector<uint32_t> out;
    for (const auto& a : trace)
        if (a.block == block && a.offset == offset && a.write) out.push_back(a.value);
    return out;
}

}  // namespace kesi::test::flash
