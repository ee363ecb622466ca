// How a run is shown: its JSON, its tables and its exit status.
#include "Report.h"

#include <algorithm>
#include <cstdio>

#include "Hex.h"
#include "models/Cache.h"
#include "models/FlashUnit.h"
#include "models/Uart.h"

namespace kesi::board {

using Json = nlohmann::ordered_json;

namespace {

// Turns a finished run into JSON, a text report and a list of problems. runJson and printRun both
// take the board after the run plus a RunReport, and both derive the status from runProblems: an
// empty list gives 0, otherwise 1, so the two outputs agree. recordLines picks the partitions for
// the JSON record and the printed table alike, while recordProblems walks all ids itself and
// judges them against the carried images. Several helpers return JSON null where there is nothing
// to show.
Json accessJson(const BusAccess& a) {
    return Json{{"block", a.block},
                {"reg", a.reg},
                {"address", hex32(a.address)},
                {"dir", a.write ? "write" : "read"},
                {"value", hex32(a.value)},
                {"function", a.function}};
}

// An access without a register name shows its address instead. The hex32 temporaries live until
// the snprintf call ends, so their c_str() pointers are good for it; text beyond 199 characters is
// cut.
std::string accessText(const BusAccess& a) {
    char buf[200];
    snprintf(buf, sizeof buf, "%s %s at %s = %s (%s)", a.write ? "write" : "read", a.block.c_str(),
             a.reg.empty() ? hex32(a.address).c_str() : a.reg.c_str(), hex32(a.value).c_str(), a.function.c_str());
    return buf;
}

Json nandJson(Board& board) {
    // The failed sectors on programmed pages are derived below from two of these counters: 7
    // failed, 5 of them on erased pages, gives 2. Busy time is in nanoseconds, bus and firmware
    // time in picoseconds, hence the different factors.
    const NandCounters c = board.flash().counters();
    return Json{{"erases", c.erases},
                {"programs", c.programs},
                {"reads", c.reads},
                {"resets", c.resets},
                {"erase_failures", c.eraseFailures},
                {"program_failures", c.programFailures},
                {"bits_corrected", c.bitsCorrected},
                {"sectors_failed", c.sectorsFailed},
                {"sectors_failed_erased", c.sectorsFailedErased},
                {"sectors_failed_programmed", c.sectorsFailed - c.sectorsFailedErased},
                {"busy_seconds", static_cast<double>(c.busyNs) * 1e-9},
                {"bus_seconds", static_cast<double>(c.busPs) * 1e-12},
                {"firmware_seconds", static_cast<double>(board.clock().firmwarePs()) * 1e-12}};
}

// The console line as the firmware configured UART0 (null without a UART0 model).
const UartModel* consoleUart(Board& board) {
    for (const auto& d : board.devices())
        if (d->name() == "UART0") return dynamic_cast<const UartModel*>(d.get());
    return nullptr;
}

Json uartJson(Board& board) {
    const UartModel* uart = consoleUart(board);
    if (!uart) return nullptr;
    UartLine l = uart->line();
    // Any parity letter other than N or E is reported as odd.
    return Json{{"data_bits", l.dataBits},
                {"parity", l.parity == 'N'   ? "none"
                           : l.parity == 'E' ? "even"
                                             : "odd"},
                {"stop_bits", l.stopBits},
                {"flow_control", l.autoFlow ? "hardware" : "none"},
                {"clock_divider", l.clockDivider},
                {"divisor", l.divisor},
                {"baud", l.baud}};
}

// The partitions a result record speaks of: those with a non-zero flag word, and a carried
// partition whose flag word of 0 is the record's success for a stretch of k * 2^24 bytes.
struct RecordLine {
    int id;
    uint32_t length;
    unsigned result;
    // Stretch length from the image table, header and zero fill included; empty when the image
    // carries nothing for this partition.
    std::optional<uint32_t> carried;
    bool zeroFlag;  // flag word 0, read as success: the record cannot tell it from a word never written
    // The record's field holds the carried length modulo 2^24.
    bool lengthCut() const { return carried && *carried > ResultRecord::kLengthMask; }
};
std::optional<uint32_t> carriedLength(const ImageTable& table, int id) {
    const CarriedKind* k = table.ofPartition(id);
    return k ? std::optional<uint32_t>(k->stretchBytes) : std::nullopt;
}
std::vector<RecordLine> recordLines(const ResultRecord& rec, const ImageTable& table) {
    std::vector<RecordLine> lines;
    for (int id = 0; id < kPartitions; id++) {
        const std::optional<uint32_t> carried = carriedLength(table, id);
        // A zero flag word counts only when the carried length explains it. A stretch of
        // 0x02000000 bytes has its low 24 bits clear, so it gets a line with zeroFlag set; one of
        // 0x02000800 bytes with flag word 0 gets no line here and is left to recordProblems.
        const bool zeroFlag = !rec.flag[id] && carried && ResultRecord::packsToZero(*carried);
        if (rec.flag[id] || zeroFlag) lines.push_back({id, rec.length(id), rec.result(id), carried, zeroFlag});
    }
    return lines;
}

Json recordJson(const ImageTable& table, const ResultRecord& rec) {
    // Without the magic the other words mean nothing, so the whole record becomes null.
    if (!rec.valid()) return nullptr;
    Json flags = Json::array();
    // The raw words of every partition, zero ones too, stand beside the decoded lines below, which
    // leave out partitions the record says nothing about.
    for (uint32_t f : rec.flag) flags.push_back(hex32(f));
    Json parts = Json::array();
    for (const RecordLine& l : recordLines(rec, table))
        parts.push_back({{"id", l.id},
                         {"name", table.partitionNames[l.id]},
                         {"length", l.length},
                         {"carried_length", l.carried ? Json(*l.carried) : Json(nullptr)},
                         {"length_cut", l.lengthCut()},
                         {"result", l.result},
                         {"meaning", resultMeaning(l.result)},
                         {"zero_flag", l.zeroFlag}});
    return Json{{"address", hex32(rec.address)},
                {"magic", hex32(rec.magic)},
                {"bad_block_info", hex32(rec.badBlockInfo)},
                {"flag", flags},
                {"partitions", parts}};
}

Json optionalBlock(const std::optional<uint32_t>& b) { return b ? Json(*b) : Json(nullptr); }

Json powerCutJson(Board& board) {
    const std::optional<NandPowerCutEvent>& cut = board.powerCut();
    if (!cut) return nullptr;
    // Operation, number and done are null together when the event names no chip operation; block
    // and page each have an optional of their own.
    return Json{{"seconds", static_cast<double>(cut->atNs) / 1e9},
                {"operation", cut->op ? Json(nandOpName(*cut->op)) : Json(nullptr)},
                {"block", optionalBlock(cut->block)},
                {"page", optionalBlock(cut->page)},
                {"number", cut->op ? Json(cut->operation) : Json(nullptr)},
                {"done", cut->op ? Json(cut->done) : Json(nullptr)}};
}

Json verifyJson(const FlashVerify& v) {
    Json parts = Json::array();
    for (const PartitionVerify& p : v.partitions) {
        Json bad = Json::array();
        for (const BadBlock& b : p.badBlocks) bad.push_back({{"block", b.block}, {"why", b.why}});
        // A null in reported means there is no record for the partition, which differs from 0, a
        // reported success; verified is what the read-back found.
        parts.push_back({{"id", p.id},
                         {"name", p.name},
                         {"image", p.code},
                         {"first_block", p.range.start},
                         {"blocks", p.range.count},
                         {"image_bytes", p.imageBytes},
                         {"blocks_used", p.blocksUsed},
                         {"bad_blocks", bad},
                         {"reported", p.reported ? Json(*p.reported) : Json(nullptr)},
                         {"verified", p.verified},
                         {"problems", p.problems}});
    }
    return Json{{"ok", v.ok()},
                {"table_block", optionalBlock(v.tableBlock)},
                {"bbt_main_block", optionalBlock(v.bbtMain)},
                {"bbt_mirror_block", optionalBlock(v.bbtMirror)},
                {"table_problems", v.tableProblems},
                {"partitions", parts}};
}

void printRecord(std::ostream& out, const ImageTable& table, const ResultRecord& rec) {
    out << "=== result record at " << hex32(rec.address) << ": ";
    if (!rec.valid()) {
        out << "not written (magic " << hex32(rec.magic) << ")\n";
        return;
    }
    out << "magic " << hex32(rec.magic) << ", bad-block info " << hex32(rec.badBlockInfo) << "\n";
    const auto lines = recordLines(rec, table);
    if (lines.empty()) {
        out << "    no partition reported\n";
        return;
    }
    const auto& names = table.partitionNames;
    char buf[256];
    snprintf(buf, sizeof buf, "    %2s  %-25s  %10s   %10s  %s\n", "id", "partition", "length", "carried", "result");
    out << buf;
    for (const RecordLine& l : lines) {
        const std::string carried = l.carried ? std::to_string(*l.carried) : "none";
        // The cut mark takes a one-character column, blank when there is none, so the columns stay
        // aligned. The shift binds tighter than the &, so bad-block info 0x20 marks the row of id
        // 5 alone.
        snprintf(buf, sizeof buf, "    %2d  %-25s  %10u%c  %10s  %u %s%s%s\n", l.id, names[l.id].c_str(), l.length,
                 l.lengthCut() ? '*' : ' ', carried.c_str(), l.result, resultMeaning(l.result), l.zeroFlag ? "?" : "",
                 rec.badBlockInfo >> l.id & 1 ? " (bad-block info bit set)" : "");
        out << buf;
    }
    if (std::any_of(lines.begin(), lines.end(), [](const RecordLine& l) { return l.lengthCut(); }))
        out << "    * cut: the record's 24-bit length field holds the carried length modulo 2^24\n";
    if (std::any_of(lines.begin(), lines.end(), [](const RecordLine& l) { return l.zeroFlag; }))
        out << "    ? flag word 0: a stretch of k x 2^24 bytes programmed packs to 0, which the record cannot tell "
               "from a word never written; --verify's read-back decides\n";
}

std::string badList(const std::vector<BadBlock>& bad) {
    if (bad.empty()) return "-";
    std::string s;
    // Names at most four blocks to keep the column narrow: blocks 3, 7, 9, 12, 20 and 21 give
    // 3,7,9,12,+2.
    for (size_t i = 0; i < bad.size() && i < 4; i++) s += (i ? "," : "") + std::to_string(bad[i].block);
    if (bad.size() > 4) s += ",+" + std::to_string(bad.size() - 4);
    return s;
}

void printVerify(std::ostream& out, const FlashVerify& v) {
    auto block = [](const std::optional<uint32_t>& b) { return b ? std::to_string(*b) : std::string("none"); };
    out << "=== flash read back: partition table in block " << block(v.tableBlock) << ", bad-block table copies: main "
        << block(v.bbtMain) << ", mirror " << block(v.bbtMirror) << "\n";
    char buf[256];
    snprintf(buf, sizeof buf, "    %2s  %-25s  %-9s  %4s  %-12s  %-9s  %s\n", "id", "partition", "blocks", "used",
             "bad met", "reported", "verified");
    out << buf;
    for (const PartitionVerify& p : v.partitions) {
        // The last block is inclusive: start 10 with count 4 prints 10-13. A count of 0 is taken
        // first, since start + 0 - 1 would name the block before the range.
        const std::string range = p.range.count == 0   ? "none"
                                  : p.range.count == 1 ? std::to_string(p.range.start)
                                                       : std::to_string(p.range.start) + "-" +
                                                             std::to_string(p.range.start + p.range.count - 1);
        const std::string reported = !p.reported        ? "no record"
                                     : *p.reported == 0 ? "success"
                                                        : "FAILED " + std::to_string(*p.reported);
        snprintf(buf, sizeof buf, "    %2d  %-25s  %-9s  %4u  %-12s  %-9s  %s\n", p.id, p.name.c_str(), range.c_str(),
                 p.blocksUsed, badList(p.badBlocks).c_str(), reported.c_str(), p.verified ? "yes" : "no");
        out << buf;
        // Shared problems of the table block are listed once, below the table.
        size_t own = p.problems.size() - std::min(p.problems.size(), v.tableProblems.size());
        // own is the partition's problem count less the shared ones, kept from wrapping below 0 by
        // the min. Showing the first own entries relies on the shared problems standing at the end
        // of each partition's list. With 7 problems, 2 of them shared, own is 5: three are
        // printed, then (2 more).
        for (size_t i = 0; i < own && i < 3; i++) out << "          " << p.problems[i] << "\n";
        if (own > 3) out << "          (" << own - 3 << " more)\n";
    }
    if (!v.tableProblems.empty()) {
        out << "    partition table block and meta record (every partition above shares these):\n";
        for (const std::string& s : v.tableProblems) out << "          " << s << "\n";
    }
}

// A power cut asked for that the run never reached: the run did not test what was asked.
std::optional<std::string> unreachedPowerCut(Board& board) {
    const NandPowerCut& cut = board.flash().chip().faults().powerCut;
    // Nothing to report when the cut took place or none was asked for. Past this test at least one
    // of the two triggers is set, so the else branch below may read atSeconds. With both set, only
    // the operation is named.
    if (board.powerCut() || (!cut.duringOperation && !cut.atSeconds)) return std::nullopt;
    const NandCounters c = board.flash().counters();
    char buf[256];
    if (cut.duringOperation)
        snprintf(buf, sizeof buf, "during chip operation %llu never came: the run ended after %llu chip operations",
                 static_cast<unsigned long long>(*cut.duringOperation),
                 static_cast<unsigned long long>(c.erases + c.programs + c.reads + c.resets));
    else
        snprintf(buf, sizeof buf, "at %g s of modelled time never came: the run ended at %.9f s", *cut.atSeconds,
                 board.clock().seconds());
    return std::string("the power cut asked for ") + buf + "; the run did not test what was asked";
}

// The record's verdict on the images the ELF carries: each carried partition's flag word must
// report result 0, and a word for a partition the image does not carry means the record and
// the image disagree.
void recordProblems(Board& board, const ImageTable& table, std::vector<std::string>& problems) {
    const ResultRecord rec = board.readResult();
    // One problem stands for all: without the magic the flag words say nothing, and going on could
    // add a line for each carried partition.
    if (!rec.valid()) {
        problems.push_back("no result record at " + hex32(rec.address) + ": its magic reads " + hex32(rec.magic) +
                           ", not " + hex32(ResultRecord::kMagic));
        return;
    }
    for (int id = 0; id < kPartitions; id++) {
        const uint32_t flag = rec.flag[id];
        const std::string who = "partition " + std::to_string(id) + " (" + table.partitionNames[id] + ")";
        const unsigned result = rec.result(id);
        // Ids run from 0, so the device tree's stretch, with partition -1, matches none and is not
        // judged here.
        const std::optional<uint32_t> carried = carriedLength(table, id);
        if (!carried) {
            // A zero word for a partition the image does not carry is the expected state and
            // passes silently.
            if (flag)
                problems.push_back("the result record reports " + who +
                                   ", for which the image carries no image (flag word " + hex32(flag) + ")");
        } else if (!flag) {
            // For a stretch of 0x01000000 bytes a zero word is what success looks like, so it is
            // no problem here, though printRecord marks it with a question mark; only the
            // read-back can tell it from a word never written.
            if (ResultRecord::packsToZero(*carried)) continue;  // the record's success for this length
            problems.push_back(who + " carries an image the result record does not report (flag word 0)");
        } else if (result) {
            problems.push_back(who + " failed: the result record reports " + std::to_string(result) + " (" +
                               resultMeaning(result) + ")");
        }
    }
}

}  // namespace

// Collects the reasons for status 1 in a fixed order: how the run ended, a power cut never
// reached, guest errors, the record, the read-back, then failed saves. Later checks still run
// after an earlier one finds something, so one bad run can give several lines.
std::vector<std::string> runProblems(Board& board, const RunReport& report) {
    std::vector<std::string> problems;
    const RunResult& r = report.run;
    // Handback is the only good ending; even Returned, which ends a harness call, counts as a
    // problem here.
    if (r.exit != Exit::Handback)
        problems.push_back(std::string("the run did not hand back: ") + exitName(r.exit) +
                           (r.function.empty() ? "" : " in " + r.function) + ": " + r.detail);
    if (auto cut = unreachedPowerCut(board)) problems.push_back(*cut);
    // A model error ends the run: the line above says so.
    for (const auto& [kind, what] : {std::pair{GuestErrorKind::Unmodelled, "accesses the board does not model"},
                                     std::pair{GuestErrorKind::Coherence, "DMA accesses that broke cache coherence"}}) {
        const auto& errors = board.guestErrors();
        // Counted per kind, so an error repeated thousands of times costs one line with its number
        // and first case. The init-capture copies kind, because a structured binding could not be
        // captured by name before C++20.
        const auto n =
            std::count_if(errors.begin(), errors.end(), [k = kind](const GuestError& e) { return e.kind == k; });
        if (n == 0) continue;
        const auto first =
            std::find_if(errors.begin(), errors.end(), [k = kind](const GuestError& e) { return e.kind == k; });
        problems.push_back(std::to_string(n) + " " + what + ", the first: " + describe(*first));
    }
    recordProblems(board, report.table, problems);
    // Without a read-back nothing is added. Each partition from failures() must have at least one
    // problem text, since front() is undefined on an empty list.
    if (report.verify)
        for (const PartitionVerify* p : report.verify->failures())
            problems.push_back("partition " + std::to_string(p->id) + " (" + p->name +
                               ") is reported programmed but does not hold its image: " + p->problems.front());
    problems.insert(problems.end(), report.failedSaves.begin(), report.failedSaves.end());
    return problems;
}

Json runJson(Board& board, const RunReport& report) {
    const RunResult& r = report.run;
    // The JSON type keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    Json o;
    o["exit"] = exitName(r.exit);
    o["function"] = r.function;
    o["pc"] = hex32(r.pc);
    o["detail"] = r.detail;
    o["power_cut"] = powerCutJson(board);
    o["result"] = recordJson(report.table, board.readResult());
    o["instructions"] = r.instructions;
    o["modelled_seconds"] = r.modelledSeconds;
    o["wall_seconds"] = report.wallSeconds;
    o["nand"] = nandJson(board);
    o["console"] = board.console();
    // Made an array first so that a run without entries shows [] and not null; the other lists
    // filled by push_back below need the same.
    o["last_accesses"] = Json::array();
    for (const auto& a : r.lastAccesses) o["last_accesses"].push_back(accessJson(a));
    o["unmodelled_accesses"] = Json::array();
    for (const auto& a : board.unmodelledAccesses()) o["unmodelled_accesses"].push_back(accessJson(a));
    o["coherence_violations"] = board.caches().violations();
    o["guest_errors"] = Json::array();
    for (const GuestError& e : board.guestErrors())
        o["guest_errors"].push_back(
            {{"kind", guestErrorKindName(e.kind)}, {"what", e.what}, {"function", e.function}, {"pc", hex32(e.pc)}});
    o["uart0"] = uartJson(board);
    o["verify"] = report.verify ? verifyJson(*report.verify) : Json(nullptr);
    const std::vector<std::string> problems = runProblems(board, report);
    o["status"] = problems.empty() ? 0 : 1;
    o["problems"] = problems;
    return o;
}

void printRun(std::ostream& out, Board& board, const RunReport& report) {
    const RunResult& r = report.run;
    out << "\n=== run ended: " << exitName(r.exit);
    if (!r.function.empty()) out << " in " << r.function;
    out << " (pc " << hex32(r.pc) << "): " << r.detail << "\n";
    char buf[256];
    snprintf(buf, sizeof buf, "    %llu instructions, %.6f s modelled, %.3f s wall\n",
             static_cast<unsigned long long>(r.instructions), r.modelledSeconds, report.wallSeconds);
    out << buf;
    const NandCounters c = board.flash().counters();
    snprintf(
        buf, sizeof buf,
        "    NAND: %llu erases, %llu programs, %llu reads, %llu bits corrected, %llu sectors failed (%llu on erased "
        "pages, %llu on programmed pages), %.6f s busy\n",
        static_cast<unsigned long long>(c.erases), static_cast<unsigned long long>(c.programs),
        static_cast<unsigned long long>(c.reads), static_cast<unsigned long long>(c.bitsCorrected),
        static_cast<unsigned long long>(c.sectorsFailed), static_cast<unsigned long long>(c.sectorsFailedErased),
        static_cast<unsigned long long>(c.sectorsFailed - c.sectorsFailedErased), static_cast<double>(c.busyNs) * 1e-9);
    out << buf;
    // Shown only when the run ended in some way other than handback or return, where they help to
    // find the cause; the JSON lists them for every run.
    if (r.exit != Exit::Handback && r.exit != Exit::Returned && !r.lastAccesses.empty()) {
        out << "    last register accesses:\n";
        for (const auto& a : r.lastAccesses) out << "      " << accessText(a) << "\n";
    }
    if (const auto& g = board.guestErrors(); !g.empty()) {
        out << "    " << g.size() << " guest errors:\n";
        // At most eight in full: 11 errors print eight and then (3 more), while the heading gives
        // the full count.
        for (size_t i = 0; i < g.size() && i < 8; i++) out << "      " << describe(g[i]) << "\n";
        if (g.size() > 8) out << "      (" << g.size() - 8 << " more)\n";
    }
    if (const UartModel* uart = consoleUart(board)) out << "    console UART0: " << uart->line().text() << "\n";
    printRecord(out, report.table, board.readResult());
    if (report.verify) printVerify(out, *report.verify);
    const std::vector<std::string> problems = runProblems(board, report);
    if (problems.empty()) {
        // The claim that each image is held is made only after a read-back; without one, status 0
        // rests on the record alone for what was programmed.
        out << "=== status 0: handed back; the result record reports every carried image programmed"
            << (report.verify ? ", and each holds its image" : "") << "\n";
        return;
    }
    out << "=== status 1:\n";
    for (const std::string& p : problems) out << "    " << p << "\n";
}

}  // namespace kesi::board
