// Helpers of the NAND manager tests: a started board whose flash drivers are set up as the
// programmer's start-up and the manager's initialisation leave them, views of the chip model
// (a page's main and spare bytes, the bad-block markers, the table copies), the manager's
// records in firmware memory, and the console lines since a mark.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bch.h"
#include "FlashDriverTest.h"
#include "FwOffsets.h"
#include "FwTest.h"
#include "models/FlashUnit.h"

namespace kesi::test::nand {

constexpr uint32_t kNoBlock = 0xFFFFFFFF;
constexpr uint32_t kBbtBytes = 2048;
constexpr uint32_t kPinNandWp = 0x2036;  // pin 54, function 2: NAND write protect

// Block status as the manager reports it.
enum Status : int32_t { Good = 0, FactoryBad = 1, LateBad = 2 };

class NandManagerTest : public ::testing::Test {
protected:
    void SetUp() override { boot({}); }

    // A fresh board configured with `config` (chip geometry, faults). The drivers are set up
    // as start-up and the manager's initialisation do: flash I/O reset and random mode off,
    // the chip reset, the device row taken over at a 432 MHz core PLL, pin 54 switched to
    // the NAND write protect, the host record set up. A chip of another shape gets a device
    // row of the same shape (patched in the loaded image before it is taken over); 8-bit BCH
    // where the spare area has 128 bytes, as the drivers require.
    void boot(board::BoardConfig config) {
        startBoard(std::move(config));
        flash::flashStartup(*b);
        flash::setCorePllHz(*b, 432000000);
        callOk(*b, "KesiNonOS_NandReset");
        uint32_t dev = callOk(*b, "KesiRTSL_NandGetDev");
        callOk(*b, "KesiRTSL_NandSetDevInfo", {dev, b->symbol("KesiNAND_DevInfo")});
        callOk(*b, "KesiRTSL_GpioConfigAltFunc", {kPinNandWp});
        callOk(*b, "KesiRTSL_NandInit", {dev, dev});
        fioBuf = callOk(*b, "KesiRTSL_FioGetBuf");
        mark();
    }

    // Only the board: started to main, the transfer counters hooked, the device row shaped
    // like the chip; nothing of the flash set-up has run (for tests that run it themselves).
    void startBoard(board::BoardConfig config) {
        config_ = config;
        b = startedBoard(std::move(config));
        // Hooked before the routines first run: a hook added later misses their translated code.
        programs_ = countCalls("KesiRTSL_NandProgram");
        reads_ = countCalls("KesiRTSL_NandRead");
        erases_ = countCalls("KesiRTSL_NandErase");
        describeChip();
    }

    const board::NandGeometry& geometry() const { return config_.nand.geometry; }
    uint32_t blocks() const { return geometry().blocks; }
    uint32_t pagesPerBlock() const { return geometry().pagesPerBlock; }
    uint32_t mainBytes() const { return geometry().mainBytes; }
    uint32_t spareBytes() const { return geometry().spareBytes; }

    // A routine of the manager that must return; its int result.
    int32_t call(const std::string& fn, const std::vector<uint32_t>& args = {}) {
        return static_cast<int32_t>(callOk(*b, fn, args));
    }

    // Chip contents, as stored (without flips).
    std::vector<uint8_t> chipMain(uint32_t block, uint32_t page) {
        auto p = b->flash().chip().page(block * pagesPerBlock() + page);
        return {p.begin(), p.begin() + mainBytes()};
    }
    std::vector<uint8_t> chipSpare(uint32_t block, uint32_t page) {
        auto p = b->flash().chip().page(block * pagesPerBlock() + page);
        return {p.begin() + mainBytes(), p.end()};
    }
    bool blockErased(uint32_t block) {
        for (uint32_t p = 0; p < pagesPerBlock(); p++) {
            auto pg = b->flash().chip().page(block * pagesPerBlock() + p);
            for (uint8_t x : pg)
                if (x != 0xFF) return false;
        }
        return true;
    }
    // Puts a page on the chip as the controller programs it with 6-bit BCH (64-byte spare:
    // one 16-byte slice per 512-byte sector, slice bytes 0-5 from `spareUser`, the parity in
    // bytes 6-15), without the firmware: flash state for a test to start from.
    void writeEccPage(uint32_t block, uint32_t page, const std::vector<uint8_t>& main,
                      const std::vector<uint8_t>& spareUser) {
        const uint32_t sectors = mainBytes() / 512, slice = spareBytes() / sectors;
        board::Bch bch(6);
        std::vector<uint8_t> raw(main);
        raw.resize(mainBytes(), 0xFF);
        std::vector<uint8_t> spare(spareBytes(), 0xFF);
        for (uint32_t s = 0; s < sectors; s++) {
            std::vector<uint8_t> data(raw.begin() + 512 * s, raw.begin() + 512 * (s + 1));
            for (uint32_t i = 0; i < 6; i++) {
                uint32_t at = slice * s + i;
                spare[at] = at < spareUser.size() ? spareUser[at] : 0xFF;
                data.push_back(spare[at]);
            }
            bch.encode(data, std::span<uint8_t>(spare.data() + slice * s + 6, bch.parityBytes()));
        }
        raw.insert(raw.end(), spare.begin(), spare.end());
        chipProgram(block, page, raw);
    }
    // Clears (programs to 0x00) the bad-block byte of a page, as a chip maker or an earlier
    // marking left it.
    void putMarker(uint32_t block, uint32_t page) {
        std::vector<uint8_t> raw(mainBytes() + spareBytes(), 0xFF);
        raw[mainBytes() + (spareBytes() == 16 ? 5 : 0)] = 0x00;
        chipProgram(block, page, raw);
    }
    // Programs a whole page (main and spare bytes) on the chip directly, as an earlier run left
    // it: the chip ANDs the bytes in. The write-protect input follows the controller again after.
    void chipProgram(uint32_t block, uint32_t page, const std::vector<uint8_t>& raw) {
        auto& chip = b->flash().chip();
        chip.setWriteProtectReleased(true);
        chip.program(block * pagesPerBlock() + page, 0, raw);
        b->flash().applyWriteProtect();
    }

    // The bad-block byte of a page: spare byte 0, or byte 5 of a 16-byte small-page spare.
    uint8_t marker(uint32_t block, uint32_t page) {
        auto s = chipSpare(block, page);
        return s[spareBytes() == 16 ? 5 : 0];
    }
    // Spare bytes 1-4 of page 0: the pattern of a table copy ("Bbt2" main, "3tbB" mirror).
    std::string copyPattern(uint32_t block) {
        auto s = chipSpare(block, 0);
        return std::string(s.begin() + 1, s.begin() + 5);
    }

    // Two-bit table codes of a block as a copy on flash stores them (complemented) and as
    // g_Bbt holds them.
    uint32_t codeOnFlash(uint32_t copyBlock, uint32_t block) {
        return (chipMain(copyBlock, 0)[block / 4] >> (2 * (block % 4))) & 3u;
    }
    std::vector<uint8_t> bbt() { return b->readBytes(b->symbol("g_Bbt"), kBbtBytes); }
    uint32_t code(uint32_t block) { return (bbt()[block / 4] >> (2 * (block % 4))) & 3u; }
    void setCode(uint32_t block, uint32_t code) {
        uint32_t a = b->symbol("g_Bbt") + block / 4;
        uint8_t v = b->readBytes(a, 1)[0];
        v = static_cast<uint8_t>((v & ~(3u << (2 * (block % 4)))) | (code << (2 * (block % 4))));
        b->writeMem(a, &v, 1);
    }
    int32_t bbtExist() { return static_cast<int32_t>(b->read32(b->symbol("BBT_EXIST"))); }
    void setBbtExist(int32_t v) { b->write32(b->symbol("BBT_EXIST"), static_cast<uint32_t>(v)); }
    uint32_t mainDesc() { return b->symbol("g_MainBbtDesc"); }
    uint32_t mirrDesc() { return b->symbol("g_MirrBbtDesc"); }
    uint32_t copyBlock(uint32_t desc) { return b->read32(desc + fwOffset("KESI_NAND_BBT_DESC_s.Block")); }
    void setCopyBlock(uint32_t desc, uint32_t block) {
        b->write32(desc + fwOffset("KESI_NAND_BBT_DESC_s.Block"), block);
    }
    // The table module as a new run finds it: nothing loaded, no copy known, every block good
    // in memory; the flash stays as the last run left it.
    void newRun() {
        setBbtExist(-1);
        setCopyBlock(mainDesc(), kNoBlock);
        setCopyBlock(mirrDesc(), kNoBlock);
        std::vector<uint8_t> zero(kBbtBytes, 0);
        b->writeMem(b->symbol("g_Bbt"), zero.data(), zero.size());
        mark();
    }

    int32_t status(uint32_t block) { return call("KesiNonOS_NandBbtIsBadBlock", {block}); }

    // Loads or builds the table as initialisation does; the table is live afterwards.
    int32_t bbtExistCall() { return call("KesiNonOS_NandBbtExist"); }

    // Transfers and erases the firmware has started since boot() or startBoard() (calls of the
    // drivers' starts; a failed or refused operation counts too, whatever reached the chip).
    int programs() const { return *programs_; }
    int reads() const { return *reads_; }
    int erases() const { return *erases_; }

    // Console lines composed since the last mark().
    void mark() { consoleMark_ = b->console().size(); }
    std::vector<std::string> lines() const {
        return {b->console().begin() + static_cast<std::ptrdiff_t>(consoleMark_), b->console().end()};
    }

    // Harness buffers.
    uint32_t put(const std::vector<uint8_t>& bytes, uint32_t align = 32, uint32_t misalign = 0) {
        uint32_t a = b->alloc(static_cast<uint32_t>(bytes.size()), align, misalign);
        b->writeMem(a, bytes.data(), bytes.size());
        return a;
    }
    std::vector<uint8_t> get(uint32_t address, size_t len) { return b->readBytes(address, len); }

    std::unique_ptr<board::Board> b;
    uint32_t fioBuf = 0;
    board::BoardConfig config_;

private:
    std::shared_ptr<int> countCalls(const std::string& fn) {
        auto n = std::make_shared<int>(0);
        b->hookCode(b->symbol(fn), [n] { ++*n; });
        return n;
    }

    void describeChip() {
        const board::NandGeometry& g = geometry();
        if (g.blocks == board::NandGeometry{}.blocks && g.pagesPerBlock == board::NandGeometry{}.pagesPerBlock &&
            g.spareBytes == board::NandGeometry{}.spareBytes && g.planes == board::NandGeometry{}.planes)
            return;
        uint32_t row = b->symbol("KesiNAND_DevInfo");
        flash::write16(*b, row + flash::rowOffset("PageSize"), static_cast<uint16_t>(g.mainBytes + g.spareBytes));
        flash::write16(*b, row + flash::rowOffset("SpareSize"), static_cast<uint16_t>(g.spareBytes));
        flash::write16(*b, row + flash::rowOffset("PagesPerBlock"), static_cast<uint16_t>(g.pagesPerBlock));
        flash::write16(*b, row + flash::rowOffset("BlocksPerPlane"), static_cast<uint16_t>(g.blocks / g.planes));
        flash::write16(*b, row + flash::rowOffset("BlocksPerZone"), static_cast<uint16_t>(g.blocks / g.planes));
        flash::write8(*b, row + flash::rowOffset("TotalPlanes"), static_cast<uint8_t>(g.planes));
        if (g.spareBytes == 128) flash::write8(*b, row + flash::rowOffset("EccBits"), 8);
    }

    size_t consoleMark_ = 0;
    std::shared_ptr<int> programs_, reads_, erases_;
};

}  // namespace kesi::test::nand
