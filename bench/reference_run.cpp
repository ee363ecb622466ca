// reference_run: the default carried set through main on the board, as `kesi-board run` runs
// it, reported per phase and in total. Reports figures; passes or fails nothing.
//   reference_run [--repeat R] [--json FILE] [--profile N] [--elf FILE]
// Phases: set-up (reset to the NAND initialisation), initialisation and table, erase pass, each
// image with its table and meta writes (from its announcement on the console), the hibernation
// erases, the report. Per phase and in total: modelled time; the chip's busy time; the bus time
// of every command, address and data cycle at the programmed timing; the firmware's own time
// (instructions at the Cortex clock); modelled / (busy + bus); wall time and wall / modelled;
// erases, programs, reads, instructions. Each run is a child process of its own, whose peak
// resident memory is the run's; wall figures are taken R times (default 3), minimum and median.
// --profile N adds one run that tallies the instructions and the stores (from each block's
// store instructions) by firmware function and lists the N largest (the tally slows that
// run; its wall time is not reported).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "Board.h"
#include "FwTest.h"
#include "models/FlashUnit.h"

using namespace kesi::board;
using kesi::bench::Spread;
using kesi::bench::spread;

namespace {

double wallNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The board's counters and clocks at one moment, or the difference of two such moments.
struct Figures {
    uint64_t ps = 0, firmwarePs = 0, instructions = 0, busyNs = 0, busPs = 0;
    uint64_t erases = 0, programs = 0, reads = 0, resets = 0;
    double wall = 0;

    Figures& operator+=(const Figures& o) {
        ps += o.ps, firmwarePs += o.firmwarePs, instructions += o.instructions, busyNs += o.busyNs, busPs += o.busPs;
        erases += o.erases, programs += o.programs, reads += o.reads, resets += o.resets;
        wall += o.wall;
        return *this;
    }
    Figures operator-(const Figures& o) const {
        Figures d;
        d.ps = ps - o.ps, d.firmwarePs = firmwarePs - o.firmwarePs, d.instructions = instructions - o.instructions;
        d.busyNs = busyNs - o.busyNs, d.busPs = busPs - o.busPs;
        d.erases = erases - o.erases, d.programs = programs - o.programs, d.reads = reads - o.reads;
        d.resets = resets - o.resets;
        d.wall = wall - o.wall;
        return d;
    }
    double modelled() const { return ps * 1e-12; }
    double busy() const { return busyNs * 1e-9; }
    double bus() const { return busPs * 1e-12; }
    double firmware() const { return firmwarePs * 1e-12; }
    double ratio() const { return busyNs || busPs ? modelled() / (busy() + bus()) : 0; }
};

Figures snapshot(Board& b) {
    const NandCounters c = b.flash().counters();
    Figures f;
    f.ps = b.clock().nowPs();
    f.firmwarePs = b.clock().firmwarePs();
    f.instructions = b.clock().instructions();
    f.busyNs = c.busyNs;
    f.busPs = c.busPs;
    f.erases = c.erases;
    f.programs = c.programs;
    f.reads = c.reads;
    f.resets = c.resets;
    f.wall = wallNow();
    return f;
}

// One phase of a run as it crosses the pipe from the child: a fixed-size record.
struct PhaseRecord {
    char name[64] = {};
    Figures figures;
};

struct RunOutcome {
    std::vector<PhaseRecord> phases;
    Figures total;
    double constructionWall = 0;
    double peakRssMb = 0;
};

// Charges the time between boundaries to the phase that was running; a phase entered again
// (an image's part after its hibernation erase) adds to its earlier share.
class PhaseTracker {
public:
    explicit PhaseTracker(Board& b) : board_(b), last_(snapshot(b)) { enter("set-up"); }

    void enter(const std::string& name) {
        charge();
        auto it = std::find_if(phases_.begin(), phases_.end(), [&](const PhaseRecord& p) { return name == p.name; });
        if (it == phases_.end()) {
            PhaseRecord p;
            std::snprintf(p.name, sizeof p.name, "%s", name.c_str());
            phases_.push_back(p);
            it = phases_.end() - 1;
        }
        current_ = static_cast<size_t>(it - phases_.begin());
    }
    size_t current() const { return current_; }
    void resume(size_t index) { enter(phases_[index].name); }
    void charge() {
        const Figures now = snapshot(board_);
        if (!phases_.empty()) phases_[current_].figures += now - last_;
        last_ = now;
    }
    const std::vector<PhaseRecord>& phases() const { return phases_; }

private:
    Board& board_;
    Figures last_;
    std::vector<PhaseRecord> phases_;
    size_t current_ = 0;
};

// The image's name in its announcement "\r\n Bootstrap code found in firmware!\n".
std::string announcedImage(const std::string& message) {
    const std::string tail = " code found in firmware!";
    const size_t end = message.find(tail);
    if (end == std::string::npos) return "";
    size_t begin = message.find_first_not_of("\r\n ");
    return message.substr(begin, end - begin);
}

struct FunctionCost {
    std::string name;
    uint64_t instructions = 0;
    uint64_t stores = 0;  // words and smaller stored, as the block's store instructions say
    uint64_t blocks = 0;  // translated blocks entered (the board hooks each)
};

struct Profile {
    std::vector<FunctionCost> functions;  // most instructions first
    uint64_t instructions = 0;
    uint64_t stores = 0;
    uint64_t blocks = 0;
};

// Store accesses of one ARM instruction: STR, STRB, STRH, STRD, STM/PUSH (a word per
// register), VSTR/VSTM/VPUSH (a word per single register).
unsigned armStores(uint32_t w) {
    if ((w >> 28) == 0xF) return 0;  // unconditional space: PLD and the like
    const uint32_t op = (w >> 25) & 7;
    const bool load = (w >> 20) & 1;
    if (op == 2 || op == 3) return (op == 3 && (w & 0x10)) ? 0 : !load;  // STR, STRB (op 3 with bit 4: media)
    if (op == 0 && (w & 0x90) == 0x90 && (w & 0x60) != 0) {              // extra load/store: STRH, STRD
        const uint32_t sh = (w >> 5) & 3;
        if (load) return 0;
        return sh == 1 ? 1 : sh == 3 ? 2 : 0;
    }
    if (op == 4) return load ? 0 : static_cast<unsigned>(__builtin_popcount(w & 0xFFFF));
    if (op == 6 && !load && ((w >> 8) & 0xE) == 0xA) return (w & 0xFF);  // VSTR/VSTM: imm8 words
    return 0;
}

// Store accesses of the Thumb instructions in `code` (16- and 32-bit encodings).
unsigned thumbStores(const uint8_t* code, uint32_t bytes) {
    unsigned n = 0;
    for (uint32_t i = 0; i + 1 < bytes;) {
        const uint16_t hw = static_cast<uint16_t>(code[i] | code[i + 1] << 8);
        const uint16_t top = hw >> 11;
        if (top == 0x1D || top == 0x1E || top == 0x1F) {
            if (i + 3 >= bytes) break;
            const uint16_t hw2 = static_cast<uint16_t>(code[i + 2] | code[i + 3] << 8);
            if ((hw & 0xFE50) == 0xE800)
                n += static_cast<unsigned>(__builtin_popcount(hw2));  // STM.W, PUSH.W
            else if ((hw & 0xFE50) == 0xE840)
                n += 2;  // STRD
            else if ((hw & 0xFF10) == 0xF800)
                n += 1;  // STR.W, STRB.W, STRH.W
            i += 4;
            continue;
        }
        if ((hw & 0xF800) == 0x6000 || (hw & 0xF800) == 0x7000 || (hw & 0xF800) == 0x8000 || (hw & 0xF800) == 0x9000 ||
            (hw & 0xFE00) == 0x5000 || (hw & 0xFE00) == 0x5200 || (hw & 0xFE00) == 0x5400)
            n += 1;  // STR, STRB, STRH
        else if ((hw & 0xFE00) == 0xB400)
            n += static_cast<unsigned>(__builtin_popcount(hw & 0x1FF));  // PUSH
        else if ((hw & 0xF800) == 0xC000)
            n += static_cast<unsigned>(__builtin_popcount(hw & 0xFF));  // STMIA
        i += 2;
    }
    return n;
}

// One run of the default set. With `profile`, the instructions are tallied by function too.
RunOutcome referenceRun(const std::string& elf, Profile* profile) {
    RunOutcome out;
    const double t0 = wallNow();
    BoardConfig config;
    PhaseTracker* tracker = nullptr;
    // Boundaries come from the console tap where a message marks them, so that the run has
    // few code hooks more than `kesi-board run` (each hook slows every hooked instruction).
    // The hibernation erase runs from its announcement to its "Done" (or to the image's
    // closing line when it fails) and goes back to the image's phase after it.
    size_t beforeHibernation = 0;
    bool inHibernation = false;
    config.consoleSink = [&](const std::string& m) {
        if (!tracker) return;
        if (std::string name = announcedImage(m); !name.empty()) {
            tracker->enter("image: " + name);
        } else if (m.find("------ Report ------") != std::string::npos) {
            tracker->enter("report");
        } else if (m.rfind("\r\nerase ", 0) == 0) {
            beforeHibernation = tracker->current();
            inHibernation = true;
            tracker->enter("hibernation erases");
        } else if (inHibernation && (m == "Done" || m == "\r\nprogram ok\n\n" || m == "\r\nfailed\n")) {
            inHibernation = false;
            tracker->resume(beforeHibernation);
        }
    };
    Board b(elf, config);
    b.flash().chip();
    out.constructionWall = wallNow() - t0;

    PhaseTracker phases(b);
    tracker = &phases;
    b.hookCode(b.symbol("KesiNonOS_NandInit"), [&] { phases.enter("initialisation and table"); });
    b.hookCode(b.symbol("KesiNonOS_NandForceEraseAll"), [&] { phases.enter("erase pass"); });
    // Per block start: the function it belongs to and the stores one pass through it makes.
    struct BlockCost {
        size_t function;
        unsigned stores;
    };
    std::unordered_map<uint64_t, BlockCost> blocks;
    std::vector<FunctionCost> tally;
    std::map<std::string, size_t> byName;
    if (profile) {
        b.observeBlocks([&](uint32_t address, uint32_t bytes, uint32_t count) {
            const uint64_t key = uint64_t{address} << 16 | bytes;
            auto it = blocks.find(key);
            if (it == blocks.end()) {
                std::string fn = b.elf().functionAt(address);
                if (fn.empty()) fn = "(outside the image's functions)";
                auto [named, fresh] = byName.emplace(fn, tally.size());
                if (fresh) tally.push_back({fn, 0, 0, 0});
                std::vector<uint8_t> code = b.readBytes(address, bytes);
                unsigned stores = 0;
                if (b.elf().isThumb(address)) {
                    stores = thumbStores(code.data(), bytes);
                } else {
                    for (uint32_t i = 0; i + 4 <= bytes; i += 4)
                        stores += armStores(static_cast<uint32_t>(code[i] | code[i + 1] << 8 | code[i + 2] << 16 |
                                                                  static_cast<uint32_t>(code[i + 3]) << 24));
                }
                it = blocks.emplace(key, BlockCost{named->second, stores}).first;
            }
            tally[it->second.function].instructions += count;
            tally[it->second.function].stores += it->second.stores;
            tally[it->second.function].blocks++;
        });
    }

    const Figures start = snapshot(b);
    RunResult r = b.run();
    phases.charge();
    out.total = snapshot(b) - start;
    if (r.exit != Exit::Handback) {
        std::fprintf(stderr, "reference_run: the run ended with %s in %s: %s\n", exitName(r.exit), r.function.c_str(),
                     r.detail.c_str());
        std::exit(1);
    }
    out.phases = phases.phases();
    if (profile) {
        std::sort(tally.begin(), tally.end(),
                  [](const auto& x, const auto& y) { return x.instructions > y.instructions; });
        profile->instructions = out.total.instructions;
        for (const FunctionCost& f : tally) profile->stores += f.stores, profile->blocks += f.blocks;
        profile->functions = std::move(tally);
    }
    return out;
}

// The run in a child process of its own: the figures come back through a pipe, the peak
// resident memory from the child's resource usage.
RunOutcome childRun(const std::string& elf) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunOutcome o = referenceRun(elf, nullptr);
        const uint32_t n = static_cast<uint32_t>(o.phases.size());
        auto put = [&](const void* p, size_t len) {
            if (write(fds[1], p, len) != static_cast<ssize_t>(len)) _exit(1);
        };
        put(&n, sizeof n);
        put(o.phases.data(), n * sizeof(PhaseRecord));
        put(&o.total, sizeof o.total);
        put(&o.constructionWall, sizeof o.constructionWall);
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    RunOutcome o;
    auto get = [&](void* p, size_t len) {
        size_t got = 0;
        while (got < len) {
            ssize_t k = read(fds[0], static_cast<char*>(p) + got, len - got);
            if (k <= 0) break;
            got += static_cast<size_t>(k);
        }
        return got == len;
    };
    uint32_t n = 0;
    bool ok = get(&n, sizeof n);
    o.phases.resize(n);
    ok = ok && get(o.phases.data(), n * sizeof(PhaseRecord)) && get(&o.total, sizeof o.total) &&
         get(&o.constructionWall, sizeof o.constructionWall);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "reference_run: the run's process failed (status %d)\n", status);
        std::exit(1);
    }
    o.peakRssMb = usage.ru_maxrss / 1024.0;
    return o;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string spreadJson(Spread s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{\"min\":%.9g,\"median\":%.9g}", s.min, s.median);
    return buf;
}

// The modelled figures and counts of a phase; the same in every run.
std::string figuresJson(const Figures& f) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "\"modelled_s\":%.9g,\"busy_s\":%.9g,\"bus_s\":%.9g,\"firmware_s\":%.9g,"
                  "\"modelled_per_busy_bus\":%.9g,\"erases\":%llu,\"programs\":%llu,\"reads\":%llu,"
                  "\"instructions\":%llu",
                  f.modelled(), f.busy(), f.bus(), f.firmware(), f.ratio(), static_cast<unsigned long long>(f.erases),
                  static_cast<unsigned long long>(f.programs), static_cast<unsigned long long>(f.reads),
                  static_cast<unsigned long long>(f.instructions));
    return buf;
}

void printRow(const char* name, const Figures& f, Spread wall) {
    std::printf("  %-28s %8.3f %8.3f %8.3f %8.3f %7.4f %8.3f %7.4f %7llu %8llu %8llu %9.2f\n", name, f.modelled(),
                f.busy(), f.bus(), f.firmware(), f.ratio(), wall.min, f.modelled() > 0 ? wall.min / f.modelled() : 0,
                static_cast<unsigned long long>(f.erases), static_cast<unsigned long long>(f.programs),
                static_cast<unsigned long long>(f.reads), f.instructions / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    int profileRows = 0;
    std::string jsonPath;
    std::string elf = kesi::test::fwElf();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--repeat" || a == "--json" || a == "--profile" || a == "--elf") && i + 1 == argc) {
            std::fprintf(stderr, "reference_run: %s needs a value\n", argv[i]);
            return 2;
        }
        if (a == "--repeat" && i + 1 < argc) {
            if (!kesi::bench::numberOption("reference_run", "--repeat", argv[++i], 1, 1000, repeat)) return 2;
        } else if (a == "--json" && i + 1 < argc) {
            jsonPath = argv[++i];
            if (!kesi::bench::JsonFigures("reference_run", jsonPath).usable()) return 2;
        } else if (a == "--profile" && i + 1 < argc) {
            if (!kesi::bench::numberOption("reference_run", "--profile", argv[++i], 1, 10000, profileRows)) return 2;
        } else if (a == "--elf" && i + 1 < argc) {
            elf = argv[++i];
        } else {
            std::fprintf(stderr,
                         "reference_run: '%s' is not an option: usage: reference_run [--repeat R (1 to 1000)] "
                         "[--json FILE] [--profile N (1 to 10000)] [--elf FILE]\n",
                         argv[i]);
            return 2;
        }
    }

    std::vector<RunOutcome> runs;
    for (int i = 0; i < repeat; i++) runs.push_back(childRun(elf));
    std::vector<double> boardWalls, boardRss;
    for (int i = 0; i < repeat; i++) {
        auto [wall, rss] = kesi::bench::kesiBoardRun(elf);
        boardWalls.push_back(wall);
        boardRss.push_back(rss);
    }

    const RunOutcome& first = runs.front();
    auto wallOf = [&](auto pick) {
        std::vector<double> v;
        for (const RunOutcome& r : runs) v.push_back(pick(r));
        return spread(v);
    };
    std::vector<Spread> phaseWalls;
    for (size_t p = 0; p < first.phases.size(); p++)
        phaseWalls.push_back(wallOf([p](const RunOutcome& r) { return r.phases.at(p).figures.wall; }));
    const Spread totalWall = wallOf([](const RunOutcome& r) { return r.total.wall; });
    const Spread construction = wallOf([](const RunOutcome& r) { return r.constructionWall; });
    const Spread rss = wallOf([](const RunOutcome& r) { return r.peakRssMb; });
    const Spread kbWall = spread(boardWalls), kbRss = spread(boardRss);

    std::printf("reference run of the default carried set, %d runs (wall: minimum; JSON: minimum and median)\n",
                repeat);
    std::printf("  %-28s %8s %8s %8s %8s %7s %8s %7s %7s %8s %8s %9s\n", "phase", "model s", "busy s", "bus s", "fw s",
                "m/(b+b)", "wall s", "w/m", "erases", "programs", "reads", "M instr");
    for (size_t p = 0; p < first.phases.size(); p++)
        printRow(first.phases[p].name, first.phases[p].figures, phaseWalls[p]);
    printRow("total", first.total, totalWall);
    std::printf("  wall / modelled %.4f (median %.4f)\n", totalWall.min / first.total.modelled(),
                totalWall.median / first.total.modelled());
    std::printf(
        "  board construction %.3f s (median %.3f); peak resident memory of the run's process %.1f MB"
        " (median %.1f)\n",
        construction.min, construction.median, rss.min, rss.median);
    std::printf("  kesi-board run --json: wall %.3f s (median %.3f), peak resident memory %.1f MB (median %.1f)\n",
                kbWall.min, kbWall.median, kbRss.min, kbRss.median);

    Profile profile;
    if (profileRows > 0) {
        referenceRun(elf, &profile);
        std::printf(
            "\ninstructions, stores and blocks by firmware function (%.1f M instructions, about %.1f M stores,"
            " %.1f M blocks; the board spends far more wall time on a store or a block than on another"
            " instruction)\n",
            profile.instructions / 1e6, profile.stores / 1e6, profile.blocks / 1e6);
        FunctionCost shown;
        for (size_t i = 0; i < profile.functions.size() && i < static_cast<size_t>(profileRows); i++) {
            const FunctionCost& f = profile.functions[i];
            shown.instructions += f.instructions;
            shown.stores += f.stores;
            shown.blocks += f.blocks;
            std::printf("  %-52s %10.3f M %6.2f %%  stores %7.3f M  blocks %7.3f M\n", f.name.c_str(),
                        f.instructions / 1e6, 100.0 * f.instructions / profile.instructions, f.stores / 1e6,
                        f.blocks / 1e6);
        }
        std::printf("  %-52s %10.3f M %6.2f %%  stores %7.3f M  blocks %7.3f M\n", "(the rest)",
                    (profile.instructions - shown.instructions) / 1e6,
                    100.0 * (profile.instructions - shown.instructions) / profile.instructions,
                    (profile.stores - shown.stores) / 1e6, (profile.blocks - shown.blocks) / 1e6);
    }

    if (!jsonPath.empty()) {
        kesi::bench::JsonFigures json("reference_run", jsonPath);
        FILE* out = json.file();
        if (!out) return 1;
        std::fprintf(out, "{\n  \"runs\": %d,\n  \"phases\": [", repeat);
        for (size_t p = 0; p < first.phases.size(); p++)
            std::fprintf(
                out, "%s\n    {\"name\":%s,%s,\"wall_s\":%s,\"wall_per_modelled\":%.9g}", p ? "," : "",
                jsonString(first.phases[p].name).c_str(), figuresJson(first.phases[p].figures).c_str(),
                spreadJson(phaseWalls[p]).c_str(),
                first.phases[p].figures.modelled() > 0 ? phaseWalls[p].min / first.phases[p].figures.modelled() : 0.0);
        std::fprintf(
            out,
            "\n  ],\n  \"total\": {%s,\"wall_s\":%s,\"wall_per_modelled\":%s,\"peak_rss_mb\":%s,"
            "\"board_construction_s\":%s},\n",
            figuresJson(first.total).c_str(), spreadJson(totalWall).c_str(),
            spreadJson({totalWall.min / first.total.modelled(), totalWall.median / first.total.modelled()}).c_str(),
            spreadJson(rss).c_str(), spreadJson(construction).c_str());
        std::fprintf(out, "  \"kesi_board_run\": {\"wall_s\":%s,\"peak_rss_mb\":%s}", spreadJson(kbWall).c_str(),
                     spreadJson(kbRss).c_str());
        if (profileRows > 0) {
            std::fprintf(out, ",\n  \"profile\": [");
            for (size_t i = 0; i < profile.functions.size() && i < static_cast<size_t>(profileRows); i++)
                std::fprintf(out, "%s\n    {\"function\":%s,\"instructions\":%llu,\"stores\":%llu,\"blocks\":%llu}",
                             i ? "," : "", jsonString(profile.functions[i].name).c_str(),
                             static_cast<unsigned long long>(profile.functions[i].instructions),
                             static_cast<unsigned long long>(profile.functions[i].stores),
                             static_cast<unsigned long long>(profile.functions[i].blocks));
            std::fprintf(out, "\n  ]");
        }
        std::fprintf(out, "\n}\n");
        if (!json.write()) return 1;
    }
    return 0;
}
