#include "Report.h"

#include <cstdio>

#include "Json.h"
#include "models/FlashUnit.h"
#include "models/Uart.h"

namespace kesi::board {

namespace {

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string accessJson(const BusAccess& a) {
    return Json::Object()
        .str("block", a.block)
        .str("reg", a.reg)
        .str("address", hex(a.address))
        .str("dir", a.write ? "write" : "read")
        .str("value", hex(a.value))
        .str("function", a.function)
        .text();
}

std::string nandJson(Board& board) {
    const NandCounters c = board.flash().counters();
    return Json::Object()
        .num("erases", c.erases)
        .num("programs", c.programs)
        .num("reads", c.reads)
        .num("resets", c.resets)
        .num("erase_failures", c.eraseFailures)
        .num("program_failures", c.programFailures)
        .num("bits_corrected", c.bitsCorrected)
        .num("sectors_failed", c.sectorsFailed)
        .real("busy_seconds", static_cast<double>(c.busyNs) * 1e-9)
        .real("bus_seconds", static_cast<double>(c.busPs) * 1e-12)
        .real("firmware_seconds", static_cast<double>(board.clock().firmwarePs()) * 1e-12)
        .text();
}

// The console line as the firmware configured UART0 (null without a UART0 model).
const UartModel* consoleUart(Board& board) {
    for (const auto& d : board.devices())
        if (d->name() == "UART0") return dynamic_cast<const UartModel*>(d.get());
    return nullptr;
}

std::string uartJson(Board& board) {
    const UartModel* uart = consoleUart(board);
    if (!uart) return "null";
    UartLine l = uart->line();
    return Json::Object()
        .num("data_bits", l.dataBits)
        .str("parity", l.parity == 'N' ? "none" : l.parity == 'E' ? "even" : "odd")
        .real("stop_bits", l.stopBits)
        .str("flow_control", l.autoFlow ? "hardware" : "none")
        .num("clock_divider", l.clockDivider)
        .num("divisor", l.divisor)
        .real("baud", l.baud)
        .text();
}

}  // namespace

std::string runJson(Board& board, const RunResult& r) {
    Json::Object o;
    o.str("exit", exitName(r.exit)).str("function", r.function).str("pc", hex(r.pc)).str("detail", r.detail);
    ResultRecord rec = board.readResult();
    if (rec.valid()) {
        std::vector<std::string> flags;
        for (uint32_t f : rec.flag) flags.push_back(Json::quote(hex(f)));
        o.raw("result", Json::Object()
                            .str("address", hex(rec.address))
                            .str("magic", hex(rec.magic))
                            .str("bad_block_info", hex(rec.badBlockInfo))
                            .raw("flag", Json::array(flags))
                            .text());
    } else {
        o.raw("result", "null");
    }
    o.num("instructions", r.instructions).real("modelled_seconds", r.modelledSeconds);
    o.raw("nand", nandJson(board));
    std::vector<std::string> lines;
    for (const auto& m : board.console()) lines.push_back(Json::quote(m));
    o.raw("console", Json::array(lines));
    std::vector<std::string> last;
    for (const auto& a : r.lastAccesses) last.push_back(accessJson(a));
    o.raw("last_accesses", Json::array(last));
    std::vector<std::string> unmodelled;
    for (const auto& a : board.unmodelledAccesses()) unmodelled.push_back(accessJson(a));
    o.raw("unmodelled_accesses", Json::array(unmodelled));
    o.raw("uart0", uartJson(board));
    return o.text();
}

void printRun(std::ostream& out, Board& board, const RunResult& r) {
    out << "\n=== run ended: " << exitName(r.exit);
    if (!r.function.empty()) out << " in " << r.function;
    out << " (pc " << hex(r.pc) << "): " << r.detail << "\n";
    char buf[128];
    snprintf(buf, sizeof buf, "    %llu instructions, %.6f s modelled\n",
             static_cast<unsigned long long>(r.instructions), r.modelledSeconds);
    out << buf;
    const NandCounters c = board.flash().counters();
    char nand[200];
    snprintf(nand, sizeof nand, "    NAND: %llu erases, %llu programs, %llu reads, %llu bits corrected, %llu sectors failed, %.6f s busy\n",
             static_cast<unsigned long long>(c.erases), static_cast<unsigned long long>(c.programs),
             static_cast<unsigned long long>(c.reads), static_cast<unsigned long long>(c.bitsCorrected),
             static_cast<unsigned long long>(c.sectorsFailed), static_cast<double>(c.busyNs) * 1e-9);
    out << nand;
    if (r.exit != Exit::Handback && r.exit != Exit::Returned && !r.lastAccesses.empty()) {
        out << "    last register accesses:\n";
        for (const auto& a : r.lastAccesses) {
            snprintf(buf, sizeof buf, "      %-5s %-9s %-16s %s = %s  (%s)\n", a.write ? "write" : "read", a.block.c_str(),
                     a.reg.empty() ? hex(a.address).c_str() : a.reg.c_str(), "", hex(a.value).c_str(),
                     a.function.c_str());
            out << buf;
        }
    }
    if (!board.unmodelledAccesses().empty())
        out << "    " << board.unmodelledAccesses().size() << " accesses to register blocks the board does not model\n";
    if (const UartModel* uart = consoleUart(board)) out << "    console UART0: " << uart->line().text() << "\n";
    ResultRecord rec = board.readResult();
    out << "=== result record at " << hex(rec.address) << ": ";
    if (!rec.valid()) {
        out << "not written (magic " << hex(rec.magic) << ")\n";
        return;
    }
    out << "magic " << hex(rec.magic) << ", bad-block info " << hex(rec.badBlockInfo) << "\n";
    for (int i = 0; i < 15; i++) {
        if (!rec.flag[i]) continue;
        snprintf(buf, sizeof buf, "    flag[%2d] = %s  length %u, result %d\n", i, hex(rec.flag[i]).c_str(),
                 rec.flag[i] & 0x00FFFFFF, -static_cast<int>(rec.flag[i] >> 24));
        out << buf;
    }
}

}  // namespace kesi::board
