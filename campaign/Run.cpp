#include "Run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "Cleanup.h"
#include "FwImage.h"
#include "PageEcc.h"
#include "Regex.h"
#include "models/FlashUnit.h"

namespace kesi::campaign {

using board::Board;
using board::BoardConfig;
using board::Exit;
using board::NandFaults;

namespace {

constexpr uint32_t kHeaderBytes = 256;
constexpr uint32_t kBstLimit = 2048;             // the bootstrap's fixed size limit
constexpr uint32_t kStableDramEnd = 0x0420E000;  // the bounce buffer and the run's data start here
constexpr int kTable = 1, kKernel = 7;
// The two service routines every erase and program the firmware starts goes through: the
// recovery check counts the chip writes at their starts.
constexpr const char* kEraseStart = "KesiRTSL_NandErase";
constexpr const char* kProgramStart = "KesiRTSL_NandProgram";

const char* codeOf(int partition) {
    switch (partition) {
        case 0: return "bst";
        case 2: return "bld";
        case 3: return "pba";
        case 4: return "sys";
        case 5: return "dsp";
        case 6: return "rom";
        case 7: return "lnx";
        case 8: return "rfs";
        default: return nullptr;
    }
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Writes the damage into the loaded image in DRAM and into the host's copy of the carried
// image, so that the read-back judges the image the firmware was given.
void applyDamage(const ImageDamage& dmg, Board& board, board::VerifyInput& input, const Firmwares& fw) {
    const bool dtbKind =
        dmg.kind == Damage::DtbVersion16 || dmg.kind == Damage::DtbMagic || dmg.kind == Damage::DtbTooLong;
    const std::string code = dtbKind ? "dtb" : codeOf(dmg.partition);
    const uint32_t hdr = board.read32(board.symbol("begin_" + code + "_image"));
    if (hdr == 0) throw std::runtime_error("the image set carries no " + code + " image to damage");
    const uint32_t imgLen = board.read32(hdr + 12);
    std::vector<std::pair<uint32_t, uint32_t>> words;  // stretch offset, new word
    auto lengthened = [&](uint32_t len) {
        if (hdr + kHeaderBytes + uint64_t{len} > kStableDramEnd)
            throw std::runtime_error("a " + code + " body of " + std::to_string(len) +
                                     " bytes reaches past the loaded image");
        const std::vector<uint8_t> body = board.readBytes(hdr + kHeaderBytes, len);
        words.push_back({0, tools::crc32(body.data(), body.size())});
        words.push_back({12, len});
    };
    switch (dmg.kind) {
        case Damage::Magic: words.push_back({24, 0xA324EB91}); break;
        case Damage::Version: words.push_back({4, 0}); break;
        case Damage::Date: words.push_back({8, 0}); break;
        case Damage::Crc: {
            const uint32_t at = kHeaderBytes + imgLen / 2 / 4 * 4;
            words.push_back({at, board.read32(hdr + at) ^ 0x00000100u});
            break;
        }
        case Damage::TooLong:
            lengthened(dmg.partition == 0 ? kBstLimit + 1
                                          : static_cast<uint32_t>(input.partitionSizes[dmg.partition]) + 1);
            break;
        case Damage::NoDtbRoom:  // one byte more than the blocks before the device tree's hold
            lengthened((fw.layout.firmware[kKernel].second - 1) * fw.blockBytes + 1);
            break;
        case Damage::DtbVersion16: words.push_back({kHeaderBytes + 20, 0x10000000}); break;  // big-endian 16
        case Damage::DtbMagic: words.push_back({kHeaderBytes, board.read32(hdr + kHeaderBytes) ^ 0xFF}); break;
        case Damage::DtbTooLong:  // one byte past the stretch
            words.push_back({12, board.read32(board.symbol("end_dtb_image")) - hdr - kHeaderBytes + 1});
            break;
    }
    auto image = std::find_if(input.images.begin(), input.images.end(), [&](const auto& i) { return i.code == code; });
    for (const auto& [off, w] : words) {
        board.write32(hdr + off, w);
        if (image != input.images.end() && off + 4 <= image->stretch.size())
            for (int i = 0; i < 4; i++) image->stretch[off + i] = static_cast<uint8_t>(w >> (8 * i));
    }
}

// A table as an older programmer left it in pages 0-1 of the partition table's first block:
// entries without the entry magic, a parameter block with it. Written straight into the chip
// with the controller's ECC, as if by an earlier run.
void writeForeignTable(Board& board, const Firmwares& fw, int eccBits) {
    board::NandChip& chip = board.flash().chip();
    const board::NandGeometry& g = chip.geometry();
    std::vector<uint8_t> table(4096, 0);
    for (int id = 0; id < 10; id++)
        for (int w = 0; w < 6; w++) table[static_cast<size_t>(id * 28 + w * 4)] = static_cast<uint8_t>(id + w + 1);
    const char sn[] = "CAM-0001", cmd[] = "console=ttyS0,115200";
    std::copy(sn, sn + sizeof sn - 1, table.begin() + 420);
    std::copy(cmd, cmd + sizeof cmd - 1, table.begin() + 420 + 36);
    for (int i = 0; i < 4; i++) table[1524 + i] = static_cast<uint8_t>(0x8732DFE6u >> (8 * i));
    const board::PageEcc ecc(g, eccBits);
    chip.connectWriteProtectPin([] { return true; });
    chip.setWriteProtectReleased(true);
    const uint32_t block = fw.layout.firmware[kTable].first;
    for (uint32_t p = 0; p < 2; p++) {
        std::vector<uint8_t> page(g.pageBytes(), 0xFF);
        std::copy_n(table.begin() + p * g.mainBytes, g.mainBytes, page.begin());
        ecc.encode(page);
        chip.program(g.row(block, p), 0, page);
    }
    chip.connectWriteProtectPin([b = &board] { return b->wires().nandWriteProtectPin(); });
    board.flash().applyWriteProtect();
}

// Chip operations started so far: the count a power cut at an operation number goes by.
uint64_t chipOperations(const board::NandChip& chip) {
    const board::NandCounters& c = chip.counters();
    return c.erases + c.programs + c.reads + c.resets;
}

// ---- what the faults explain -------------------------------------------------------------

class Explainer {
public:
    Explainer(const NandFaults& f, const Firmwares& fw, const board::VerifyInput& input, const Scenario& sc)
        : f_(f), fw_(fw) {
        global_ = f.writeProtected ||
                  std::any_of(f.dmaErrors.begin(), f.dmaErrors.end(), [](const auto& e) { return !e.block; });
        auto hostile = [this](uint32_t b) { hostile_.insert(b); };
        for (auto b : f.failErase) hostile(b);
        for (const auto& x : f.failEraseResidue) hostile(x.block);  // a failing erase, residue or not
        for (const auto& x : f.failProgram) hostile(x.block);
        for (const auto& x : f.lostProgram) hostile(x.block);
        for (const auto& x : f.programEccFail) hostile(x.block);
        for (const auto& x : f.dmaErrors)
            if (x.block) hostile(*x.block);
        // Defective cells show on every read; a weak page's flips show once the page is
        // programmed (as the writer does before its read-back) and until the block's next
        // passing erase. Either makes a block fail its read-back only where a sector may hold
        // more flipped bits than the BCH code corrects, the faults on the same sector added up.
        std::map<uint32_t, std::vector<uint32_t>> bits;  // per block: bits per page and sector
        auto addBits = [&](const board::NandFlip& x) {
            auto& cells = bits[x.block];
            const uint32_t pages = fw.layout.pagesPerBlock, sectors = board::NandGeometry{}.sectorsPerPage();
            cells.resize(pages * sectors);
            for (uint32_t p = 0; p < pages; p++)
                for (uint32_t sec = 0; sec < sectors; sec++)
                    if ((!x.page || *x.page == p) && (!x.sector || *x.sector == sec))
                        cells[p * sectors + sec] += x.bits;
        };
        for (const auto& x : f.flips) addBits(x);
        for (const auto& x : f.weakPages) addBits(x);
        for (const auto& [b, cells] : bits)
            if (std::any_of(cells.begin(), cells.end(), [](uint32_t n) { return n > kCorrectableBits; })) hostile(b);
        touched_ = hostile_;
        for (auto b : f.factoryBad) touched_.insert(b);
        for (const auto& [b, cells] : bits) touched_.insert(b);
        for (const auto& x : f.stuckBusy)
            if (x.block) touched_.insert(*x.block);
        if (sc.damage) damage_ = sc.damage;
        const board::CarriedImage* dtb = nullptr;
        for (const auto& i : input.images)
            if (i.code == "dtb") dtb = &i;
        dtbFound_ = dtb && dtb->stretch.size() >= kHeaderBytes + 24 &&
                    le32(&dtb->stretch[kHeaderBytes]) == 0xEDFE0DD0 &&
                    (uint32_t{dtb->stretch[kHeaderBytes + 20]} << 24 | uint32_t{dtb->stretch[kHeaderBytes + 21]} << 16 |
                     uint32_t{dtb->stretch[kHeaderBytes + 22]} << 8 | dtb->stretch[kHeaderBytes + 23]) > 16;
        for (const auto& i : input.images)
            if (i.partition >= 0 && i.stretch.size() >= kHeaderBytes) imgLen_[i.partition] = le32(&i.stretch[12]);
        // The table copies go to the top 64 blocks; a fault there can keep every copy off flash,
        // and then a block the writer skips without its markers is recorded nowhere a reader
        // looks, so the writer fails the image rather than report it written.
        const uint32_t top = fw.layout.blocks;
        for (uint32_t b = top > kTableCandidates ? top - kTableCandidates : 0; b < top; b++)
            if (hostile_.count(b) > 0 || std::find(f.factoryBad.begin(), f.factoryBad.end(), b) != f.factoryBad.end())
                tableAtRisk_ = true;
    }

    bool global() const { return global_; }
    bool hostile(uint32_t b) const { return hostile_.count(b) > 0; }
    bool touched(uint32_t b) const { return global_ || touched_.count(b) > 0; }
    bool failsErase(uint32_t b) const {
        return std::find(f_.failErase.begin(), f_.failErase.end(), b) != f_.failErase.end() ||
               std::any_of(f_.failEraseResidue.begin(), f_.failEraseResidue.end(),
                           [b](const board::NandEraseResidue& x) { return x.block == b; });
    }

    // Why the result `r` of partition `id` is what the faults and the damage make of it, or
    // empty when nothing explains it.
    std::optional<std::string> explain(int id, int r) const {
        if (damage_ && damage_->kind == Damage::DtbTooLong && damage_->partition == id) {
            // The device tree is not written, and the kernel fails once its own write and its
            // table entry are done; a table or meta write that fails keeps its own code.
            if (r == -1) return std::string("the device tree is not written (its length reaches past its stretch)");
            if (r != -3 && r != -4) return std::nullopt;
        } else if (damage_ && damage_->partition == id && expectedRefusal(damage_->kind) != 0) {
            if (r == expectedRefusal(damage_->kind)) return std::string("the damaged image is refused");
            return std::nullopt;  // a refusal comes before any flash access: nothing else may change it
        }
        if (global_) return std::string("every erase and program fails");
        switch (r) {
            case -1: return writerFails(id);
            case -3: return writeFails(fw_.layout.firmware[kTable], 1, "the partition table");
            case -4: {
                const auto [s, n] = fw_.layout.firmware[kTable];
                for (uint32_t b = s; b < s + n; b++)
                    if (hostile(b)) return "block " + std::to_string(b) + " of the partition table is faulty";
                return std::nullopt;
            }
            default: return std::nullopt;
        }
    }

    // The range the writer of partition `id` takes and the blocks its image needs.
    std::pair<uint32_t, uint32_t> writerRange(int id) const {
        auto r = fw_.layout.firmware[static_cast<size_t>(id)];
        if (id == kKernel && dtbFound_ && r.second > 0) r.second--;
        return r;
    }
    uint32_t blocksNeeded(int id) const {
        auto it = imgLen_.find(id);
        const uint32_t len = it == imgLen_.end() ? 0 : it->second;
        return std::max<uint32_t>(1, (len + fw_.blockBytes - 1) / fw_.blockBytes);
    }

private:
    static constexpr uint32_t kCorrectableBits = 6;   // BCH-6 per sector
    static constexpr uint32_t kTableCandidates = 64;  // blocks a table copy may go to

    std::optional<std::string> writerFails(int id) const {
        if (damage_ && damage_->partition == id && damage_->kind == Damage::Magic) return std::string("wrong magic");
        if (auto why = writeFails(writerRange(id), blocksNeeded(id), "its image")) return why;
        // A kernel whose device tree did not reach its block is not programmed.
        if (id == kKernel && dtbFound_) {
            const auto [s, n] = fw_.layout.firmware[kKernel];
            if (n) return writeFails({s + n - 1, 1}, 1, "the device tree");
        }
        return std::nullopt;
    }
    // The verified block writer fails only when fewer blocks of the range than needed are
    // free of faults, or when the range's last block fails its erase.
    std::optional<std::string> writeFails(std::pair<uint32_t, uint32_t> range, uint32_t need,
                                          const std::string& what) const {
        const auto [s, n] = range;
        uint32_t sound = 0;
        for (uint32_t b = s; b < s + n; b++) sound += hostile(b) ? 0 : 1;
        if (sound < need)
            return what + " needs " + std::to_string(need) + " blocks and only " + std::to_string(sound) +
                   " of blocks " + std::to_string(s) + "-" + std::to_string(s + n - 1) + " are free of faults";
        if (n && failsErase(s + n - 1)) return "the last block " + std::to_string(s + n - 1) + " fails its erase";
        if (tableAtRisk_) {
            for (uint32_t b = s; b < s + n; b++)
                if (hostile(b))
                    return "block " + std::to_string(b) + " of " + what +
                           " is faulty and the table copies' blocks are too, so it may be recorded nowhere on flash";
        }
        return std::nullopt;
    }

    const NandFaults& f_;
    const Firmwares& fw_;
    bool global_ = false;
    bool dtbFound_ = false;
    bool tableAtRisk_ = false;
    std::set<uint32_t> hostile_, touched_;
    std::optional<ImageDamage> damage_;
    std::map<int, uint32_t> imgLen_;
};

// A hang is explained when a stuck-busy fault matches the operation it names.
// An erase, program or reset first waits for the NAND controller's command-done flag, a
// read for the flash DMA engine's interrupt.
bool hangExplained(const board::RunResult& r, const NandFaults& f) {
    static const std::regex kOp(
        R"(the (erase of block (\d+)|NAND reset|(program|read) of (\d+) page\(s\) from block (\d+) page (\d+)) never ends)");
    std::smatch m;
    if (!std::regex_search(r.detail, m, kOp)) return false;
    board::NandOp op = board::NandOp::Reset;
    std::optional<uint32_t> block, first, pages;
    if (m[2].matched) {
        op = board::NandOp::Erase;
        block = static_cast<uint32_t>(std::stoul(m[2]));
    } else if (m[3].matched) {
        op = m[3] == "program" ? board::NandOp::Program : board::NandOp::Read;
        pages = static_cast<uint32_t>(std::stoul(m[4]));
        block = static_cast<uint32_t>(std::stoul(m[5]));
        first = static_cast<uint32_t>(std::stoul(m[6]));
    }
    if (r.function != (op == board::NandOp::Read ? "KesiRTSL_FDmaWaitInt" : "KesiCSL_NandWaitInt")) return false;
    for (const auto& s : f.stuckBusy) {
        if (s.op && *s.op != op) continue;
        if (s.block && s.block != block) continue;
        if (s.page && (!first || *s.page < *first || *s.page >= *first + *pages)) continue;
        return true;
    }
    return false;
}

// Each carried partition of a run that handed back with a record: one reported programmed must
// hold its image, a damaged image must not be reported programmed, and a failure must be one
// the scenario explains.
std::vector<PartitionOutcome> judgePartitions(const board::FlashVerify& v, const Explainer& ex, const Scenario& sc,
                                              std::vector<Finding>& findings) {
    std::vector<PartitionOutcome> outcomes;
    for (const board::PartitionVerify& p : v.partitions) {
        PartitionOutcome po{p.id, std::nullopt, p.verified, p.problems.empty() ? "" : p.problems.front()};
        if (p.reported) po.result = -static_cast<int>(*p.reported);
        const std::string who = "partition " + std::to_string(p.id) + " (" + p.name + ")";
        if (p.reportedSuccess() && !p.verified) {
            findings.push_back({FindingKind::FalseSuccess, who + " reported programmed: " + po.problem});
        } else if (po.result && *po.result != 0 && !ex.explain(p.id, *po.result)) {
            findings.push_back({FindingKind::UnexplainedFailure,
                                who + " reported " + std::to_string(*po.result) + " (" +
                                    board::resultMeaning(static_cast<unsigned>(-*po.result)) +
                                    "); no fault of the scenario explains it"});
        } else if (po.result && *po.result == 0 && sc.damage && sc.damage->partition == p.id &&
                   expectedRefusal(sc.damage->kind) != 0) {
            findings.push_back({FindingKind::FalseSuccess,
                                who + " reported programmed with a damaged image (" + damageName(sc.damage->kind) + ")"});
        }
        outcomes.push_back(po);
    }
    return outcomes;
}

// The bad-block table copies on flash against each other and against the markers.
void checkTableCopies(const board::NandChip& chip, const board::FlashVerify& v, const Explainer& ex,
                      std::vector<Finding>& findings) {
    const board::NandGeometry& g = chip.geometry();
    std::vector<uint32_t> copies;
    if (v.bbtMain) copies.push_back(*v.bbtMain);
    if (v.bbtMirror) copies.push_back(*v.bbtMirror);
    if (copies.empty()) return;
    const bool copiesFaulty = std::any_of(copies.begin(), copies.end(), [&](uint32_t b) { return ex.touched(b); });
    const std::size_t tableBytes = (g.blocks + 3) / 4;
    if (copies.size() == 2) {
        const auto a = chip.page(g.row(copies[0], 0)), b = chip.page(g.row(copies[1], 0));
        if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(tableBytes), b.begin()) && !copiesFaulty)
            findings.push_back({FindingKind::TableCopies, "the bad-block table copies in blocks " +
                                                              std::to_string(copies[0]) + " and " +
                                                              std::to_string(copies[1]) + " differ"});
    }
    const auto table = chip.page(g.row(copies[0], 0));
    static constexpr const char* kStatus[] = {"good", "factory bad", "late bad"};
    for (uint32_t b = 0; b < g.blocks; b++) {
        int marker = 0;
        for (uint32_t p = 0; p < 4; p++)
            if (chip.page(g.row(b, p))[g.mainBytes] != 0xFF) {
                marker = p < 2 ? 1 : 2;
                break;
            }
        const unsigned field = (table[b / 4] >> (2 * (b % 4))) & 3u;  // stored complemented: 11 good, 00 factory
        const int listed = field == 3 ? 0 : field == 0 ? 1 : 2;
        if (marker == listed) continue;
        // Block 0 cannot be marked in the table (a mark request for it clears it), so its
        // markers may say late bad while the table keeps it good.
        if (b == 0 && marker == 2 && listed == 0) continue;
        if (copiesFaulty || ex.touched(b)) continue;
        findings.push_back({FindingKind::TableCopies, "block " + std::to_string(b) + " is " + kStatus[listed] +
                                                          " in the bad-block table copy in block " +
                                                          std::to_string(copies[0]) + " but its markers say " +
                                                          kStatus[marker]});
    }
}

}  // namespace

nlohmann::json outcomeJson(const RunOutcome& r) {
    nlohmann::json j;
    j["end"] = r.end;
    j["end_detail"] = r.endDetail;
    j["partitions"] = nlohmann::json::array();
    for (const PartitionOutcome& p : r.partitions)
        j["partitions"].push_back({{"id", p.id},
                                   {"result", p.result ? nlohmann::json(*p.result) : nlohmann::json()},
                                   {"verified", p.verified},
                                   {"problem", p.problem}});
    j["findings"] = nlohmann::json::array();
    for (const Finding& f : r.findings) j["findings"].push_back({{"kind", static_cast<int>(f.kind)}, {"what", f.what}});
    j["console"] = r.console;
    j["wall_seconds"] = r.wallSeconds;
    j["modelled_seconds"] = r.modelledSeconds;
    j["writes"] = r.writes;
    j["operations"] = r.operations;
    return j;
}

RunOutcome outcomeFromJson(const nlohmann::json& j) {
    RunOutcome r;
    r.end = j.at("end");
    r.endDetail = j.at("end_detail");
    for (const auto& p : j.at("partitions"))
        r.partitions.push_back({p.at("id"),
                                p.at("result").is_null() ? std::nullopt : std::optional<int>(p.at("result")),
                                p.at("verified"), p.at("problem")});
    for (const auto& f : j.at("findings"))
        r.findings.push_back({static_cast<FindingKind>(f.at("kind").get<int>()), f.at("what")});
    r.console = j.at("console").get<std::vector<std::string>>();
    r.wallSeconds = j.at("wall_seconds");
    r.modelledSeconds = j.at("modelled_seconds");
    r.writes = j.at("writes");
    r.operations = j.at("operations");
    return r;
}

std::string runChild(const std::vector<std::string>& args, int& status) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + strerror(err));
    }
    // A signal that ends the campaign ends the worker first, which removes what it made.
    hostio::addChild(pid);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    hostio::removeChild(pid);
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return out;
}

const char* findingKindName(FindingKind k) {
    switch (k) {
        case FindingKind::FalseSuccess: return "false success";
        case FindingKind::UnexplainedFailure: return "unexplained failure";
        case FindingKind::BadEnd: return "bad end";
        case FindingKind::GuestError: return "guest error";
        case FindingKind::TableCopies: return "table copies";
    }
    return "?";
}

int RunOutcome::reported(bool success) const {
    return static_cast<int>(std::count_if(partitions.begin(), partitions.end(), [success](const PartitionOutcome& p) {
        return p.result && (*p.result == 0) == success;
    }));
}

int RunOutcome::count(FindingKind k) const {
    return static_cast<int>(
        std::count_if(findings.begin(), findings.end(), [k](const Finding& f) { return f.kind == k; }));
}

Firmwares Firmwares::load(const std::filesystem::path& fwDir) {
    Firmwares fw;
    auto one = [&](const std::string& name) {
        Firmware f;
        f.elf = (fwDir / (name + ".elf")).string();
        if (!std::filesystem::exists(f.elf)) throw std::runtime_error("no programmer image " + f.elf);
        const board::ElfImage elf(f.elf);
        std::vector<board::ImageUse> uses = Board::imageUses();
        uses.push_back(board::imageTableUse());
        uses.push_back(board::verifierUse());
        uses.push_back({"the campaign's recovery check", {kEraseStart, kProgramStart}, {}});
        board::checkImageUses(elf, uses);
        f.input = board::verifyInputFromElf(elf);
        return f;
    };
    fw.small = one("fwprog-small");
    fw.fullSet = one("fwprog");
    const board::NandGeometry g;
    fw.blockBytes = g.mainBytes * g.pagesPerBlock;
    fw.layout.blocks = g.blocks;
    fw.layout.pagesPerBlock = g.pagesPerBlock;
    for (const board::BlockRange& r : board::firmwareLayout(fw.small.input.partitionSizes, fw.blockBytes))
        fw.layout.firmware.emplace_back(r.start, r.count);
    return fw;
}

std::optional<std::string> explainResult(const Scenario& sc, const Firmwares& fw, int id, int result) {
    const NandFaults faults = sc.faults();
    return Explainer(faults, fw, fw.of(sc.set).input, sc).explain(id, result);
}

std::vector<Finding> judgeReadBack(const Scenario& sc, const Firmwares& fw, const board::FlashVerify& v) {
    const NandFaults faults = sc.faults();
    std::vector<Finding> findings;
    judgePartitions(v, Explainer(faults, fw, fw.of(sc.set).input, sc), sc, findings);
    return findings;
}

RunOutcome runScenario(const Scenario& sc, const Firmwares& fw, const RunOptions& options) {
    const Firmware& image = fw.of(sc.set);
    board::VerifyInput input = image.input;
    BoardConfig config;
    config.nandFaults = sc.faults();
    config.liveConsole = options.liveConsole;
    config.maxModelledSeconds = 900;  // a clean default-set run takes about 21 s
    RunOutcome out;
    const auto start = std::chrono::steady_clock::now();
    Board board(image.elf, config);
    if (options.nandIn) board.flash().chip().loadDump(*options.nandIn);
    if (sc.damage) applyDamage(*sc.damage, board, input, fw);
    if (sc.foreignTable) writeForeignTable(board, fw, input.eccBits);

    const board::NandChip& chip = board.flash().chip();
    auto onWrite = [&](bool erase) {
        out.writes++;
        if (options.writeLog) {
            const uint32_t addr = board.reg(UC_ARM_REG_R2);
            options.writeLog->push_back({erase, addr / fw.blockBytes, board.console().size(), chipOperations(chip)});
        }
    };
    board.hookCode(board.symbol(kEraseStart), [&] { onWrite(true); });
    board.hookCode(board.symbol(kProgramStart), [&] { onWrite(false); });

    const board::RunResult r = board.run();
    out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.modelledSeconds = r.modelledSeconds;
    out.console = board.console();
    out.endDetail = (r.function.empty() ? "" : "in " + r.function + ": ") + r.detail;
    out.end = board::exitName(r.exit);
    out.operations = chipOperations(chip);
    if (options.nandOut) board.flash().chip().saveDump(*options.nandOut);

    const NandFaults& faults = chip.faults();
    const Explainer ex(faults, fw, input, sc);
    for (const board::GuestError& e : board.guestErrors())
        out.findings.push_back({FindingKind::GuestError, board::describe(e)});

    // A power cut the scenario holds ends the run once it comes: during the Nth chip operation,
    // or at its time.
    const board::NandPowerCut& cutAt = faults.powerCut;
    const bool cutDue = (cutAt.duringOperation && *cutAt.duringOperation <= out.operations) ||
                        (cutAt.atSeconds && *cutAt.atSeconds <= r.modelledSeconds);
    if (r.exit == Exit::PowerCut) {
        // Nothing to judge on flash: the run never reported anything. The cut must be the
        // scenario's, where the scenario puts it.
        const auto& event = chip.powerCutEvent();
        if (!cutAt.duringOperation && !cutAt.atSeconds)
            out.findings.push_back({FindingKind::BadEnd, "a power cut the scenario does not hold: " + out.endDetail});
        else if (cutAt.duringOperation && (!event || event->operation != *cutAt.duringOperation))
            out.findings.push_back({FindingKind::BadEnd, "the power cut did not come during chip operation " +
                                                             std::to_string(*cutAt.duringOperation) + ": " +
                                                             out.endDetail});
    } else if (cutDue && r.exit != Exit::Hang) {
        out.findings.push_back({FindingKind::BadEnd, "the scenario's power cut came and the run ended in " + out.end +
                                                         " (" + out.endDetail + "), not in power_cut"});
    } else if (r.exit == Exit::Hang) {
        if (!hangExplained(r, faults))
            out.findings.push_back({FindingKind::BadEnd, "hang that no stuck-busy fault explains: " + out.endDetail});
    } else if (r.exit != Exit::Handback) {
        out.findings.push_back({FindingKind::BadEnd, std::string("run ended in ") + out.end + ": " + out.endDetail});
    } else if (!board.readResult().valid()) {
        out.findings.push_back({FindingKind::BadEnd, "handed back without a result record"});
    } else {
        const board::FlashVerify v = board::verifyFlash(board.flash().chip(), input, board.readResult());
        out.partitions = judgePartitions(v, ex, sc, out.findings);
        checkTableCopies(board.flash().chip(), v, ex, out.findings);
    }
    // The erase pass reports each block whose erase failed: only a failing erase explains it.
    static const std::regex kEraseFailed(R"(Erase failed!! \((\d+)\))");
    for (const std::string& line : out.console) {
        std::smatch m;
        if (std::regex_search(line, m, kEraseFailed)) {
            const auto b = static_cast<uint32_t>(std::stoul(m[1]));
            if (!ex.global() && !ex.failsErase(b))
                out.findings.push_back(
                    {FindingKind::UnexplainedFailure,
                     "the erase pass reports block " + std::to_string(b) + " failed; it has no erase fault"});
        }
    }
    if (options.inspect) options.inspect(board);
    return out;
}

}  // namespace kesi::campaign
